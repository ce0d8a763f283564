/*
 * Tests the GLUT window node without a display, then its key handling by direct calls, and last
 * with real key presses under a virtual X server. For that last test a scene is built, loop_state
 * is pointed at the test's local state, and GLUT's main loop calls loopIdle(). This steps the
 * scene, starts xdotool once the window exists, and leaves the loop when the keys have arrived,
 * something failed or the deadline passed. KeyLog and ActionLog, routed from the KeySensor, record
 * what came through for the checks after the loop.
 */
#include <gtest/gtest.h>

#include <GL/freeglut.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "H3D/Bindable.h"
#include "H3D/Console.h"
#include "H3D/GeometryNodes.h"
#include "H3D/KeySensor.h"
#include "H3D/Scene.h"
#include "TavenoWindow/TavenoWindow.h"
#include "child_process.h"
#include "xvfb_server.h"

// The X, GL and GLUT libraries keep memory until exit.
extern "C" const char* __lsan_default_suppressions() {
  // The leak checker calls this function by name. Each "leak:" entry is matched against the
  // modules and functions in a leak's call stack, and a match drops it from the report.
  return "leak:libX11.so\nleak:libxcb.so\nleak:libGLX\nleak:libGL.so\nleak:libGLdispatch\nleak:libglapi\n"
         "leak:swrast_dri\nleak:libgallium\nleak:libLLVM\nleak:libglut.so\nleak:libdrm\n";
}

// Keeps the software GL driver loaded to the end, so that its memory can be
// told apart from ours in the leak report.
void pinGLDriver() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"})
    if (dlopen(path, RTLD_LAZY | RTLD_NODELETE) != nullptr) return;
}

using namespace H3D;
using Clock = std::chrono::steady_clock;

namespace {

class ConsoleToString {
 public:
  explicit ConsoleToString(int level) {
    Console.setOutputStream(out_);
    Console.setOutputLevel(level);
  }
  // Runs before out_ is destroyed, so the console never writes to a dead stream. It sets fixed
  // values, not the ones found by the constructor.
  ~ConsoleToString() {
    Console.setOutputStream(std::cerr);
    Console.setOutputLevel(3);
  }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

TEST(WindowWithoutDisplay, SceneStepsWithoutTouchingGLUT) {
  ConsoleToString console(0);
  Scene scene;
  AutoRef<TavenoWindow> window(new TavenoWindow);
  scene.window->push_back(window.get());
  scene.idle();
  scene.idle();
  EXPECT_EQ(window->getWindowId(), 0);
  // Both values differ from the defaults, EXAMINE and 1.0, so the message looked for below can
  // only stem from this change, picked up by the third step.
  window->defaultNavType = "FLY";
  window->defaultNavSpeed = 1.5f;
  scene.idle();
  EXPECT_NE(console.text().find("Window navigation type FLY, speed 1.5"), std::string::npos) << console.text();
}

TEST(WindowWithoutDisplay, DefaultsOfTheWindow) {
  TavenoWindow w;
  EXPECT_EQ(w.renderMode->getValue(), "MONO");
  EXPECT_FALSE(w.fullscreen->getValue());
  EXPECT_FALSE(w.mirrored->getValue());
  EXPECT_EQ(w.defaultNavType, "EXAMINE");
  EXPECT_FLOAT_EQ(w.defaultNavSpeed, 1.0f);
  EXPECT_NE(w.getField("posX"), nullptr);
  EXPECT_NE(w.getField("antialiasing"), nullptr);
}

TEST(WindowWithoutDisplay, InitGLUTWithoutADisplayIsAnException) {
  const char* old = std::getenv("DISPLAY");
  // Copied because the pointer from getenv() may not be used after the environment changes.
  std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  try {
    TavenoWindow::initGLUT();
    FAIL() << "no exception";
  } catch (const Exception::H3DException& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open the X display"), std::string::npos);
  }
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

TEST(KeyboardNavigation, CursorKeysMoveTheBoundViewpointsOffsets) {
  AutoRef<Viewpoint> vp(new Viewpoint);
  vp->initialize();
  TavenoWindow window;
  window.defaultNavSpeed = 2.0f;
  window.navigateWithKey(KeySensor::UP);
  Vec3f p = vp->positionOffset->getValue();
  // The window is not handed the viewpoint; it has to find the bound one. UP moves 0.1 times the
  // speed towards negative z, here 0.1 * 2.0.
  EXPECT_NEAR(p.z, -0.2f, 1e-6);
  window.navigateWithKey(KeySensor::DOWN);
  EXPECT_NEAR(vp->positionOffset->getValue().z, 0.0f, 1e-6);
  window.navigateWithKey(KeySensor::LEFT);
  EXPECT_NEAR(vp->orientationOffset->getValue().angle, 0.05f, 1e-6);
  EXPECT_EQ(vp->position->getValue(), Vec3f(0, 0, 10));  // the viewpoint's own position stays
}

TEST(KeyboardNavigation, NoneTypeOrDisabledKeyboardDoesNothing) {
  AutoRef<Viewpoint> vp(new Viewpoint);
  vp->initialize();
  TavenoWindow window;
  window.defaultNavType = "NONE";
  window.navigateWithKey(KeySensor::UP);
  EXPECT_EQ(vp->positionOffset->getValue(), Vec3f());
  window.defaultNavType = "WALK";
  // With the type back to WALK, only the disabled device can stop the key. The setting is not the
  // window's own, so it is turned on again before the check, for the tests that follow.
  H3DNavigation::disableDevice(H3DNavigation::KEYBOARD);
  window.navigateWithKey(KeySensor::UP);
  H3DNavigation::enableDevice(H3DNavigation::KEYBOARD);
  EXPECT_EQ(vp->positionOffset->getValue(), Vec3f());
}

TEST(KeyboardNavigation, BoundNavigationInfoGivesTheSpeed) {
  AutoRef<Viewpoint> vp(new Viewpoint);
  vp->initialize();
  AutoRef<NavigationInfo> nav(new NavigationInfo);
  nav->speed->setValue(5.0f);
  nav->initialize();
  TavenoWindow window;
  window.navigateWithKey(KeySensor::UP);
  // 0.1 * 5.0 from the bound node; the window's own default speed of 1.0 would give -0.1.
  EXPECT_NEAR(vp->positionOffset->getValue().z, -0.5f, 1e-6);
}

TEST(GLUTActionKeys, MapToActionKeyCodes) {
  EXPECT_EQ(actionKeyFromGLUT(GLUT_KEY_F1), KeySensor::F1);
  EXPECT_EQ(actionKeyFromGLUT(GLUT_KEY_F12), KeySensor::F12);
  EXPECT_EQ(actionKeyFromGLUT(GLUT_KEY_HOME), KeySensor::HOME);
  EXPECT_EQ(actionKeyFromGLUT(GLUT_KEY_END), KeySensor::END);
  EXPECT_EQ(actionKeyFromGLUT(GLUT_KEY_PAGE_UP), KeySensor::PGUP);
  EXPECT_EQ(actionKeyFromGLUT(GLUT_KEY_PAGE_DOWN), KeySensor::PGDN);
  EXPECT_EQ(actionKeyFromGLUT(GLUT_KEY_LEFT), KeySensor::LEFT);
  EXPECT_EQ(actionKeyFromGLUT(GLUT_KEY_INSERT), 0);
}

// Collects what arrives at a KeySensor.
struct KeyLog : AutoUpdate<SFString> {
  std::string keys;
  // The cast is unchecked, so only an SFString may be routed here. Each key is appended, which
  // keeps the order of arrival.
  void update() override { keys += static_cast<SFString*>(routes_in.at(0))->getValue(); }
};
struct ActionLog : AutoUpdate<SFInt32> {
  std::vector<int> codes;
  void update() override {
    int c = static_cast<SFInt32*>(routes_in.at(0))->getValue();
    // Zero stands for no action key, as actionKeyFromGLUT() returns for Insert, and must not count
    // towards the three codes loopIdle() waits for.
    if (c != 0) codes.push_back(c);
  }
};

struct LoopState {
  Scene* scene = nullptr;
  TavenoWindow* window = nullptr;
  KeyLog* keys = nullptr;
  ActionLog* actions = nullptr;
  std::string display;
  testsupport::ChildProcess typist;
  bool typing = false;
  int frames = 0;
  Clock::time_point deadline;
  std::string failure;
};
// GLUT's idle callback takes no argument, so the state reaches it through this pointer. It must be
// set before the main loop starts, as loopIdle() does not check it.
LoopState* loop_state = nullptr;

void loopIdle() {
  LoopState& s = *loop_state;
  // An exception must not travel through GLUT's C code. Its text is kept and checked once the loop
  // has ended.
  try {
    s.scene->idle();
  } catch (const std::exception& e) {
    s.failure = e.what();
    glutLeaveMainLoop();
    return;
  }
  ++s.frames;
  // Typing starts at the fourth step at the earliest, and the flag is set before the start so that
  // xdotool is launched only once.
  if (!s.typing && s.window->getWindowId() != 0 && s.frames > 3) {
    s.typing = true;
    testsupport::ChildProcess::Options o;
    // The name must equal the one the test gives the browser, or the search goes on waiting.
    // "Next" is X's name for Page Down. Escape comes last and serves as the end mark.
    o.argv = {"xdotool",     "search", "--sync", "--onlyvisible", "--name", "KeySensorWindowTest",
              "windowfocus", "--sync", "key",    "--delay",       "20",     "a",
              "F1",          "Next",   "Home",   "Escape"};
    o.env = {{"DISPLAY", s.display}, {"PATH", "/usr/bin:/bin"}};
    if (!s.typist.start(o)) s.failure = "xdotool did not start";
  }
  // Characters and action keys come through two separate fields, so Escape alone does not prove
  // that F1, Next and Home have been recorded. On a time-out the loop just ends, and the
  // comparisons in the test show what is missing.
  bool all_there = s.keys->keys.find('\x1b') != std::string::npos && s.actions->codes.size() >= 3;
  if (all_there || Clock::now() > s.deadline || !s.failure.empty()) glutLeaveMainLoop();
}

TEST(WindowUnderXvfb, KeysTypedIntoTheWindowReachTheKeySensor) {
  if (!testsupport::haveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  // Declared first and so destroyed last: the server outlives the window and the scene that use
  // it.
  testsupport::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.start()) << xvfb.error();
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  pinGLDriver();
  ConsoleToString console(2);
  {
    KeySensor ks;
    KeyLog keys;
    ActionLog actions;
    // Routed without an event, so the logs start empty instead of taking the field's initial
    // value.
    ks.keyPress->routeNoEvent(&keys);
    ks.actionKeyPress->routeNoEvent(&actions);
    AutoRef<Scene> scene(new Scene);
    scene->getSAIBrowser()->setName("KeySensorWindowTest");
    AutoRef<Node> root(new Group);
    AutoRef<Node> vp(new Viewpoint);
    static_cast<Group*>(root.get())->children->push_back(vp.get());
    AutoRef<Node> shape(new Shape);
    static_cast<Shape*>(shape.get())->geometry->setValue(new Box);
    static_cast<Group*>(root.get())->children->push_back(shape.get());
    scene->setSceneRoot(root.get());
    AutoRef<TavenoWindow> window(new TavenoWindow(320, 240));
    // A stereo mode that Xvfb cannot give, and mirroring and antialiasing on.
    window->renderMode->setValue("QUAD_BUFFERED_STEREO");
    window->mirrored->setValue(true);
    window->antialiasing->setValue(true);
    scene->window->push_back(window.get());

    TavenoWindow::initGLUT();
    ASSERT_TRUE(TavenoWindowNode::isGLUTReady());
    LoopState state;
    state.scene = scene.get();
    state.window = window.get();
    state.keys = &keys;
    state.actions = &actions;
    state.display = xvfb.display();
    state.deadline = Clock::now() + std::chrono::seconds(60);
    loop_state = &state;
    glutIdleFunc(loopIdle);
    glutMainLoop();  // returns instead of ending the process
    loop_state = nullptr;
    // Reaps xdotool, or gives up after 30 seconds and leaves the rest to kill(). If it never
    // started, both return at once.
    state.typist.wait(std::chrono::seconds(30));
    state.typist.kill();

    EXPECT_EQ(state.failure, "");
    EXPECT_EQ(keys.keys, "a\x1b");
    EXPECT_EQ(actions.codes, (std::vector<int>{KeySensor::F1, KeySensor::PGDN, KeySensor::HOME}));
    // The stereo request falls back to MONO with a console message, and the keys above still had
    // to arrive.
    EXPECT_EQ(window->getUsedRenderMode(), "MONO");
    EXPECT_NE(console.text().find("cannot give a stereo window"), std::string::npos) << console.text();
    EXPECT_FALSE(TavenoWindowNode::isGLUTReady());
    // Steps and the window's release after GLUT has shut down call no GLUT function.
    scene->idle();
  }
}

}  // namespace
