/*
 * Checks the keyboard fields by setting values on a real KeySensor and looking at the nodes,
 * window and devices they change. The shared fixture makes the routes, and derived fixtures add
 * viewpoints or parameter tables. Navigation and viewpoint effects are expected as soon as the key
 * is set, while the quit exception appears only when the scene is stepped. Bound nodes and enabled
 * devices are looked up through static functions, so tests that need a given state set it up or
 * put it back themselves.
 */
#include <gtest/gtest.h>

#include "H3D/Bindable.h"
#include "H3D/KeySensor.h"
#include "H3D/Scene.h"
#include "TavenoLoad/KeyboardFields.h"

using namespace H3D;
using namespace TavenoLoad;

namespace {

// A key sensor routed into the three fields as the loader routes it.
class KeyboardFields : public ::testing::Test {
 protected:
  // The window is set before the first route, as in the loader, because making a route already
  // delivers an event.
  void SetUp() override {
    nav_type.setWindow(window.get());
    ks->keyPress->route(&nav_type);
    ks->keyPress->route(&quit);
    ks->actionKeyPress->route(&viewport);
  }
  // Setting the sensor's field sends the text through both keyPress routes, so every key reaches
  // the navigation field and the quit field.
  void key(const std::string& text) { ks->keyPress->setValue(text); }
  void action(int code) { ks->actionKeyPress->setValue(code); }
  // The tests rely on initialize making this node the active NavigationInfo. The caller has to
  // keep the returned reference, as it is what holds the node here.
  AutoRef<NavigationInfo> bindNavigationInfo(float speed) {
    AutoRef<NavigationInfo> nav(new NavigationInfo);
    nav->speed->setValue(speed);
    nav->initialize();
    return nav;
  }

  // The sensor and the window come before the fields, so they are destroyed after them and the
  // routes and the window pointer stay valid until then.
  AutoRef<KeySensor> ks{new KeySensor};
  AutoRef<TavenoWindow> window{new TavenoWindow};
  ChangeNavType nav_type;
  QuitAPIField quit;
  ChangeViewport viewport;
  Scene scene;
};

TEST_F(KeyboardFields, ConstructionDefaults) {
  ChangeNavType fresh;
  EXPECT_EQ(fresh.window, nullptr);
  EXPECT_FLOAT_EQ(fresh.speedStep, 0.1f);
  // Interval 0 and one step are what let the escape key take effect in the very next scene step.
  EXPECT_FLOAT_EQ(quit.getInterval(), 0.0f);
  EXPECT_EQ(quit.getSteps(), 1);
}

struct NavTypeCase {
  const char* key;
  const char* expected;  // the window's default navigation type afterwards
};

class NavTypeKeys : public KeyboardFields, public ::testing::WithParamInterface<NavTypeCase> {};

TEST_P(NavTypeKeys, WithoutNavigationInfoSetTheWindowDefault) {
  // "START" is a type that no key sets, so finding it afterwards proves that the key left the
  // default alone.
  window->defaultNavType = "START";
  key(GetParam().key);
  EXPECT_EQ(window->defaultNavType, GetParam().expected);
}

// "walk" gives WALK because only the first character counts, while "W" is rejected by case. "+" is
// a speed key and must leave the type alone.
INSTANTIATE_TEST_SUITE_P(Cases, NavTypeKeys,
                         ::testing::Values(NavTypeCase{"w", "WALK"}, NavTypeCase{"f", "FLY"},
                                           NavTypeCase{"e", "EXAMINE"}, NavTypeCase{"l", "LOOKAT"},
                                           NavTypeCase{"n", "NONE"}, NavTypeCase{"walk", "WALK"},
                                           NavTypeCase{"W", "START"}, NavTypeCase{"", "START"},
                                           NavTypeCase{"x", "START"}, NavTypeCase{"+", "START"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The bound node takes precedence: it receives the type, and the window's default must keep its
// old value.
TEST_F(KeyboardFields, WithNavigationInfoTheNodeGetsTheTypeAndTheWindowStays) {
  auto nav = bindNavigationInfo(1.0f);
  window->defaultNavType = "START";
  key("w");
  EXPECT_EQ(nav->getUsedNavType(), "WALK");
  EXPECT_EQ(window->defaultNavType, "START");
}

struct SpeedCase {
  bool bound;  // a NavigationInfo is bound
  float start;
  const char* keys;  // one key per character
  float expected;
};

class SpeedKeys : public KeyboardFields, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedKeys, StepByATenthAndStopAtZero) {
  const SpeedCase& c = GetParam();
  AutoRef<NavigationInfo> nav;
  if (c.bound) nav = bindNavigationInfo(c.start);
  // The window starts at the same speed even in the bound cases, so a key that wrongly changed
  // both would be noticed.
  window->defaultNavSpeed = c.start;
  // Each character is sent as its own event; "+++" as one text would match no speed key.
  for (const char* k = c.keys; *k; ++k) key(std::string(1, *k));
  if (c.bound) {
    EXPECT_FLOAT_EQ(nav->speed->getValue(), c.expected);
    EXPECT_FLOAT_EQ(window->defaultNavSpeed, c.start);
  } else {
    EXPECT_FLOAT_EQ(window->defaultNavSpeed, c.expected);
  }
}

// Three steps from 1.0 give 1.3, and 0.05 less one step is held at 0. The float comparison allows
// for the small rounding differences of repeated 0.1 steps.
INSTANTIATE_TEST_SUITE_P(Cases, SpeedKeys,
                         ::testing::Values(SpeedCase{false, 1.0f, "+++", 1.3f}, SpeedCase{false, 0.05f, "-", 0.0f},
                                           SpeedCase{false, 0.0f, "-", 0.0f}, SpeedCase{false, 100.0f, "+", 100.1f},
                                           SpeedCase{true, 1.0f, "-", 0.9f}, SpeedCase{true, 1.0f, "+", 1.1f},
                                           SpeedCase{true, 0.05f, "-", 0.0f}, SpeedCase{true, 0.0f, "--", 0.0f}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The speed keys compare the full text, so neither a doubled sign nor "-+" is taken as its first
// character.
TEST_F(KeyboardFields, DoublePlusMatchesNeitherSpeedKey) {
  window->defaultNavSpeed = 1.0f;
  key("++");
  key("-+");
  EXPECT_FLOAT_EQ(window->defaultNavSpeed, 1.0f);
}

TEST_F(KeyboardFields, WithoutWindowOrNavigationInfoKeysDoNothing) {
  // Both events, "w" from the route and "+" from setValue, must return early, since neither a
  // window nor a NavigationInfo exists. The source is declared later and so is destroyed before
  // the field.
  ChangeNavType lonely;
  SFString source("w");
  source.route(&lonely);  // the route's event arrives before any window is set
  source.setValue("+");
  EXPECT_EQ(lonely.window, nullptr);
}

TEST_F(KeyboardFields, EscapeQuitsOnTheNextSceneStep) {
  key("\x1b");
  // Nothing happens at the key itself; the scene step throws.
  EXPECT_THROW(scene.idle(), Exception::QuitAPI);
  // One key press quits once: the throwing step used up the event, so a second step runs normally.
  EXPECT_NO_THROW(scene.idle());
}

class QuitKeys : public KeyboardFields, public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(QuitKeys, OnlyATextStartingWithEscapeQuits) {
  key(GetParam().first);
  if (GetParam().second) EXPECT_THROW(scene.idle(), Exception::QuitAPI);
  else EXPECT_NO_THROW(scene.idle());
}

// In "\x1bxyz" the hex escape ends after 1b because x is no hex digit, so the text is the escape
// character followed by xyz. An escape in second place does not quit.
INSTANTIATE_TEST_SUITE_P(Cases, QuitKeys,
                         ::testing::Values(std::pair{"\x1b", true}, std::pair{"\x1bxyz", true},
                                           std::pair{"a\x1b", false}, std::pair{"", false}, std::pair{"q", false}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(KeyboardFields, FunctionKeysToggleNavigationDevices) {
  for (int code = KeySensor::F1; code <= KeySensor::F4; ++code) {
    // F1 to F4 have consecutive codes starting at 1 here, so code 1 belongs to device 2 and code 4
    // to device 5.
    int device = code + 1;
    bool before = H3DNavigation::isEnabled(device);
    action(code);
    EXPECT_EQ(H3DNavigation::isEnabled(device), !before) << "F" << code;
    // The second press checks the other direction of the toggle and also returns the shared device
    // state to what it was before the test.
    action(code);
    EXPECT_EQ(H3DNavigation::isEnabled(device), before) << "F" << code;
  }
}

// Viewpoints for the action-key table.
class ViewpointKeys : public KeyboardFields {
 protected:
  // The vector keeps a reference to each node for the whole test, and creation order gives the
  // index that the tables use.
  void make(int n) {
    for (int i = 0; i < n; ++i) {
      AutoRef<Viewpoint> vp(new Viewpoint);
      vp->setName("vp" + std::to_string(i));
      vp->initialize();
      viewpoints.push_back(vp);
    }
  }
  // Gives -1 both when no viewpoint is bound and when the bound one was not made by this fixture.
  int activeIndex() const {
    for (std::size_t i = 0; i < viewpoints.size(); ++i)
      if (X3DViewpointNode::getActive() == viewpoints[i].get()) return int(i);
    return -1;
  }
  std::vector<AutoRef<Viewpoint>> viewpoints;
};

struct ViewpointCase {
  int count;   // viewpoints made
  int active;  // index bound before the key, -1: none bound
  int code;
  int expected;  // index bound afterwards, -1: none
};

class ViewpointKeyTable : public ViewpointKeys, public ::testing::WithParamInterface<ViewpointCase> {};

TEST_P(ViewpointKeyTable, BindsTheExpectedViewpoint) {
  const ViewpointCase& c = GetParam();
  make(c.count);
  if (c.active < 0) {
    // Making viewpoints can leave one bound, so each is unbound to reach a state with no active
    // viewpoint.
    for (auto& vp : viewpoints) vp->set_bind->setValue(false);
  } else {
    viewpoints[std::size_t(c.active)]->set_bind->setValue(true);
  }
  action(c.code);
  EXPECT_EQ(activeIndex(), c.expected);
}

// With three viewpoints, PGDN from 2 wraps to 0 and PGUP from 0 wraps to 2; a single viewpoint
// stays bound. Without an active viewpoint PGUP and PGDN do nothing, but HOME still binds the
// first. The last rows use codes without a viewpoint action and expect index 1 to stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewpointKeyTable,
    ::testing::Values(ViewpointCase{3, 1, KeySensor::HOME, 0}, ViewpointCase{3, 0, KeySensor::END, 2},
                      ViewpointCase{3, 0, KeySensor::PGDN, 1}, ViewpointCase{3, 2, KeySensor::PGDN, 0},
                      ViewpointCase{3, 2, KeySensor::PGUP, 1}, ViewpointCase{3, 0, KeySensor::PGUP, 2},
                      ViewpointCase{1, 0, KeySensor::PGUP, 0}, ViewpointCase{1, 0, KeySensor::PGDN, 0},
                      ViewpointCase{3, -1, KeySensor::PGDN, -1}, ViewpointCase{3, -1, KeySensor::PGUP, -1},
                      ViewpointCase{3, -1, KeySensor::HOME, 0}, ViewpointCase{0, -1, KeySensor::HOME, -1},
                      ViewpointCase{0, -1, KeySensor::END, -1}, ViewpointCase{3, 1, 0, 1},
                      ViewpointCase{3, 1, KeySensor::F6, 1}, ViewpointCase{3, 1, KeySensor::F12, 1},
                      ViewpointCase{3, 1, KeySensor::UP, 1}, ViewpointCase{3, 1, 99, 1}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ViewpointKeys, F5ResetsTheOffsetsOfTheActiveViewpointRotationFirst) {
  make(2);
  // Relies on the first viewpoint being the active one after make.
  auto& vp = viewpoints[0];
  vp->position->setValue(Vec3f(1, 2, 3));
  vp->positionOffset->setValue(Vec3f(4, 5, 6));
  vp->orientationOffset->setValue(Rotation(0, 1, 0, 1));
  std::vector<std::string> order;
  // Notes its name whenever an event reaches it, so two recorders writing to one vector show the
  // order in which the offsets change.
  struct Recorder : Field {
    std::vector<std::string>* order;
    std::string name;
    void propagateEvent(Event) override { order->push_back(name); }
  } rot, pos;
  rot.order = pos.order = &order;
  rot.name = "rotation";
  pos.name = "position";
  // Connected without an event, so that the list holds only what the F5 key causes.
  vp->orientationOffset->routeNoEvent(&rot);
  vp->positionOffset->routeNoEvent(&pos);
  action(KeySensor::F5);
  EXPECT_EQ(vp->positionOffset->getValue(), Vec3f());
  EXPECT_EQ(vp->orientationOffset->getValue(), Rotation());
  // F5 clears the offsets only; the viewpoint's own position has to survive.
  EXPECT_EQ(vp->position->getValue(), Vec3f(1, 2, 3));
  EXPECT_EQ(order, (std::vector<std::string>{"rotation", "position"}));
}

TEST_F(ViewpointKeys, F5WithoutActiveViewpointDoesNothing) {
  make(1);
  viewpoints[0]->set_bind->setValue(false);
  // A non-zero offset is needed here, or a reset would go unnoticed.
  viewpoints[0]->positionOffset->setValue(Vec3f(1, 1, 1));
  action(KeySensor::F5);
  EXPECT_EQ(viewpoints[0]->positionOffset->getValue(), Vec3f(1, 1, 1));
}

}  // namespace
