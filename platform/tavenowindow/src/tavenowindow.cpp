/*
 * Opens freeglut windows for window nodes, draws the scene into them with fixed-function OpenGL
 * and turns key presses into sensor events and viewpoint moves. Nodes enter a list when
 * constructed and a map by window id once open; the callbacks, which receive no node, find theirs
 * through that map. initGLUTOnce must run before a window can open. After that each render call
 * opens the window if needed, applies fields that changed, draws and swaps buffers. A generation
 * counter tells window ids of the present GLUT run from those of an earlier one.
 */
#include "TavenoWindow/TavenoWindow.h"

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <vector>

#include "H3D/Bindable.h"
#include "H3D/Console.h"
#include "H3D/GeometryNodes.h"
#include "H3D/KeySensor.h"
#include "H3D/PythonScript.h"

namespace H3D {

namespace {

// Each node remembers the value its window was opened under; a different value means that its
// window id belongs to a GLUT run that has ended.
unsigned glut_generation = 0;  // counts initGLUT calls that initialised GLUT

// The nodes whose windows are open, by GLUT window id. A static inside a function exists from its
// first use, whatever the order of static initialisation.
std::map<int, TavenoWindowNode*>& windows() {
  static std::map<int, TavenoWindowNode*> by_id;
  return by_id;
}

// All living window nodes, open or not: the constructor adds a node and the destructor removes it.
std::vector<TavenoWindowNode*>& allWindowNodes() {
  static std::vector<TavenoWindowNode*> nodes;
  return nodes;
}

void glutWarning(const char* fmt, va_list ap) {
  char buf[512];
  // Messages beyond 511 characters are cut, not overrun.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  Console(2) << "Warning: freeglut: " << buf << std::endl;
}

// Runs a callback's work; nothing may unwind through freeglut's C frames.
template <class Work>
void guarded(Work work) {
  // The exception is handed to H3DWindowNode instead of passing through C code, which is not built
  // to be unwound.
  try {
    work();
  } catch (...) {
    H3DWindowNode::storeCallbackException(std::current_exception());
  }
}

void updateModifiers() {
  // GLUT knows the modifiers only while an input callback runs, so they are read here and not
  // later.
  int m = glutGetModifiers();
  KeySensor::modifiers(m & GLUT_ACTIVE_SHIFT, m & GLUT_ACTIVE_CTRL, m & GLUT_ACTIVE_ALT);
}

}  // namespace

// The functions given to freeglut, which makes the window concerned current before calling them;
// glutGetWindow therefore names the right one. A window that is no longer in the map is ignored.
struct WindowCallbacks {
  // freeglut demands a display callback, but drawing is left to render.
  static void display() {}
  static void reshape(int w, int h) {
    auto it = windows().find(glutGetWindow());
    if (it == windows().end()) return;
    // Keeps the size the window really got, from which draw takes its viewport and aspect ratio.
    it->second->applied_width_ = w;
    it->second->applied_height_ = h;
    glViewport(0, 0, w, h);
  }
  static void close() {
    auto it = windows().find(glutGetWindow());
    if (it == windows().end()) return;
    // closed_ stays set, so render does not open the window again. Clearing the id keeps the
    // destructor from destroying a window that is already gone.
    it->second->closed_ = true;
    it->second->window_id_ = 0;
    windows().erase(it);
  }
  static void keyboard(unsigned char key, int, int) {
    guarded([key] {
      updateModifiers();
      KeySensor::keyboardDown(key);
    });
  }
  static void keyboardUp(unsigned char key, int, int) {
    guarded([key] {
      updateModifiers();
      KeySensor::keyboardUp(key);
    });
  }
  static void special(int key, int, int) {
    guarded([key] {
      // The modifiers go first, so that the sensors already have them when the key event arrives.
      updateModifiers();
      int code = actionKeyFromGLUT(key);
      // Keys without an action code reach neither the sensors nor the navigation.
      if (code == 0) return;
      KeySensor::actionKeyDown(code);
      auto it = windows().find(glutGetWindow());
      if (it != windows().end()) it->second->navigateWithKey(code);
    });
  }
  static void specialUp(int key, int, int) {
    guarded([key] {
      updateModifiers();
      if (int code = actionKeyFromGLUT(key)) KeySensor::actionKeyUp(code);
    });
  }
};

int actionKeyFromGLUT(int glut_key) {
  // Relies on the F keys being consecutive on both sides: GLUT_KEY_F3 gives KeySensor::F1 + 2.
  if (glut_key >= GLUT_KEY_F1 && glut_key <= GLUT_KEY_F12) return KeySensor::F1 + (glut_key - GLUT_KEY_F1);
  switch (glut_key) {
    case GLUT_KEY_HOME: return KeySensor::HOME;
    case GLUT_KEY_END: return KeySensor::END;
    case GLUT_KEY_PAGE_UP: return KeySensor::PGUP;
    case GLUT_KEY_PAGE_DOWN: return KeySensor::PGDN;
    case GLUT_KEY_UP: return KeySensor::UP;
    case GLUT_KEY_DOWN: return KeySensor::DOWN;
    case GLUT_KEY_LEFT: return KeySensor::LEFT;
    case GLUT_KEY_RIGHT: return KeySensor::RIGHT;
    default: return 0;
  }
}

TavenoWindowNode::TavenoWindowNode(int width_, int height_, bool fullscreen_, bool mirrored_,
                                   const std::string& render_mode, int pos_x, int pos_y, bool antialiasing_,
                                   const std::string& default_nav_type, float default_nav_speed)
    : H3DWindowNode(width_, height_, fullscreen_, mirrored_, render_mode),
      posX(std::make_unique<SFInt32>(pos_x)),
      posY(std::make_unique<SFInt32>(pos_y)),
      antialiasing(std::make_unique<SFBool>(antialiasing_)),
      defaultNavType(default_nav_type),
      defaultNavSpeed(default_nav_speed) {
  // Registers the fields under their names; the node still owns them through its unique pointers.
  addField("posX", posX.get());
  addField("posY", posY.get());
  addField("antialiasing", antialiasing.get());
  // Only noted here, without any GLUT call, so a node can be built before GLUT starts;
  // initGLUTOnce opens it from this list.
  allWindowNodes().push_back(this);
}

TavenoWindowNode::~TavenoWindowNode() {
  auto& all = allWindowNodes();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  if (window_id_ != 0) {
    // Removed from the map before the window is destroyed, so that a close callback set off by
    // that finds no node to write to.
    windows().erase(window_id_);
    // After the main loop has ended GLUT has shut down and destroyed the window.
    if (isGLUTReady() && glut_generation_ == glut_generation) glutDestroyWindow(window_id_);
  }
}

// The counter is not reset, so it is GLUT's own state that makes this false again after the main
// loop has ended.
bool TavenoWindowNode::isGLUTReady() { return glut_generation != 0 && glutGet(GLUT_INIT_STATE) != 0; }

void TavenoWindowNode::initGLUTOnce() {
  if (isGLUTReady()) return;
  // Tried first because glutInit ends the whole process when it cannot open the display, while an
  // exception leaves the decision to the caller.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    throw Exception::H3DException("Cannot open the X display \"" + std::string(name ? name : "") +
                                  "\": there is no display to open the window on");
  }
  XCloseDisplay(display);
  const auto& args = PythonScript::getargv();
  std::string program = args.empty() ? "TavenoWindow" : args.front();
  // GLUT gets the program name alone, so it does not take any of the script's arguments for its
  // own options.
  int argc = 1;
  char* argv[] = {program.data(), nullptr};
  glutInitWarningFunc(glutWarning);
  glutInit(&argc, argv);
  // Without this, closing a window would end the process instead of returning from glutMainLoop.
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
  // Raised before the windows are opened, because openWindow stores this number in each node.
  ++glut_generation;
  // The main loop wants its windows to exist when it starts.
  for (TavenoWindowNode* w : std::vector<TavenoWindowNode*>(allWindowNodes()))
    if (!w->closed_ && w->window_id_ == 0) w->openWindow("TavenoWindow");
}

TavenoWindow::TavenoWindow(int width_, int height_, bool fullscreen_, bool mirrored_, const std::string& render_mode,
                           int pos_x, int pos_y, bool antialiasing_, const std::string& default_nav_type,
                           float default_nav_speed)
    : TavenoWindowNode(width_, height_, fullscreen_, mirrored_, render_mode, pos_x, pos_y, antialiasing_,
                       default_nav_type, default_nav_speed) {}

void TavenoWindowNode::navigateWithKey(int action_key) {
  if (!H3DNavigation::isEnabled(H3DNavigation::KEYBOARD)) return;
  X3DViewpointNode* vp = X3DViewpointNode::getActive();
  if (vp == nullptr) return;
  NavigationInfo* nav = NavigationInfo::getActive();
  // A bound NavigationInfo overrides both window defaults together, type and speed.
  std::string type = nav ? nav->getUsedNavType() : defaultNavType;
  float speed = nav ? nav->speed->getValue() : defaultNavSpeed;
  if (type == "NONE") return;
  Rotation total = vp->orientation->getValue() * vp->orientationOffset->getValue();
  // The viewer looks along the negative z axis, so that axis turned by the whole orientation is
  // forward. At speed 1 a key press moves 0.1 units.
  Vec3f forward = total.rotate(Vec3f(0, 0, -1)) * (0.1f * speed);
  switch (action_key) {
    case KeySensor::UP: vp->positionOffset->setValue(vp->positionOffset->getValue() + forward); break;
    case KeySensor::DOWN: vp->positionOffset->setValue(vp->positionOffset->getValue() - forward); break;
    case KeySensor::LEFT:
      // 0.05 radians is about 2.9 degrees; a positive angle about the upward y axis turns to the
      // left.
      vp->orientationOffset->setValue(vp->orientationOffset->getValue() * Rotation(0, 1, 0, 0.05f));
      break;
    case KeySensor::RIGHT:
      vp->orientationOffset->setValue(vp->orientationOffset->getValue() * Rotation(0, 1, 0, -0.05f));
      break;
    default: break;
  }
}

void TavenoWindowNode::logNavigationDefaults() {
  // render calls this for each frame, so a line is written only on a change. The starting speed of
  // -1 makes the first call log a window with the usual defaults.
  if (defaultNavType == logged_nav_type_ && defaultNavSpeed == logged_nav_speed_) return;
  logged_nav_type_ = defaultNavType;
  logged_nav_speed_ = defaultNavSpeed;
  Console(1) << "Window navigation type " << defaultNavType << ", speed " << defaultNavSpeed << std::endl;
}

// Finds a display mode by asking for each extra and keeping only what the display grants, then
// creates the window and sets up its callbacks and OpenGL state. Stereo and antialiasing are
// optional and give way with a warning; a missing double buffer or depth buffer is an error.
void TavenoWindowNode::openWindow(const std::string& title) {
  std::string mode_name = renderMode->getValue();
  unsigned mode = GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH;
  used_render_mode_ = mode_name;
  if (mode_name == "QUAD_BUFFERED_STEREO") {
    // This only sets the mode for the next window, so asking whether it is possible opens nothing.
    glutInitDisplayMode(mode | GLUT_STEREO);
    if (glutGet(GLUT_DISPLAY_MODE_POSSIBLE)) {
      mode |= GLUT_STEREO;
    } else {
      Console(4) << "Warning: the display cannot give a stereo window; render mode " << mode_name
                 << " falls back to MONO" << std::endl;
      used_render_mode_ = "MONO";
    }
  } else if (mode_name != "MONO" && mode_name != "RED_BLUE_STEREO" && mode_name != "RED_CYAN_STEREO") {
    Console(4) << "Warning: render mode " << mode_name << " is not supported; using MONO" << std::endl;
    used_render_mode_ = "MONO";
  }
  if (antialiasing->getValue()) {
    // Asked for on top of what stereo left in mode, so each extra can be refused without losing
    // the other.
    glutInitDisplayMode(mode | GLUT_MULTISAMPLE);
    if (glutGet(GLUT_DISPLAY_MODE_POSSIBLE)) mode |= GLUT_MULTISAMPLE;
    else Console(2) << "Warning: the display cannot give an antialiased window; drawing without" << std::endl;
  }
  // Set once more, because a refused attempt above leaves its own mode behind.
  glutInitDisplayMode(mode);
  if (!glutGet(GLUT_DISPLAY_MODE_POSSIBLE))
    throw Exception::H3DException("The display cannot give a double-buffered RGBA window with depth buffer");
  // A width or height of zero or less is replaced by 800 or 600, each on its own.
  applied_width_ = width->getValue() > 0 ? width->getValue() : 800;
  applied_height_ = height->getValue() > 0 ? height->getValue() : 600;
  applied_x_ = posX->getValue();
  applied_y_ = posY->getValue();
  glutInitWindowSize(applied_width_, applied_height_);
  glutInitWindowPosition(applied_x_, applied_y_);
  title_ = title;
  // The new window becomes current, and the callbacks and OpenGL settings below apply to the
  // current window.
  window_id_ = glutCreateWindow(title.c_str());
  glut_generation_ = glut_generation;
  windows()[window_id_] = this;
  glutDisplayFunc(WindowCallbacks::display);
  glutReshapeFunc(WindowCallbacks::reshape);
  glutCloseFunc(WindowCallbacks::close);
  glutKeyboardFunc(WindowCallbacks::keyboard);
  glutKeyboardUpFunc(WindowCallbacks::keyboardUp);
  glutSpecialFunc(WindowCallbacks::special);
  glutSpecialUpFunc(WindowCallbacks::specialUp);
  applied_fullscreen_ = fullscreen->getValue();
  if (applied_fullscreen_) glutFullScreen();
  glEnable(GL_DEPTH_TEST);
  // Transforms may scale, which would also stretch the normals and change the brightness; this
  // brings them back to unit length.
  glEnable(GL_NORMALIZE);
  if (mode & GLUT_MULTISAMPLE) glEnable(GL_MULTISAMPLE);
}

// Compares each field with the value last applied, so that the window system gets a request only
// on a change and not in each frame.
void TavenoWindowNode::applyFieldChanges() {
  if (fullscreen->getValue() != applied_fullscreen_) {
    applied_fullscreen_ = fullscreen->getValue();
    if (applied_fullscreen_) glutFullScreen();
    else glutLeaveFullScreen();
  }
  // Size and position are left alone in full screen; the comparisons pick them up once the window
  // has left it.
  if (!applied_fullscreen_) {
    int w = width->getValue(), h = height->getValue();
    if (w > 0 && h > 0 && (w != applied_width_ || h != applied_height_)) {
      applied_width_ = w;
      applied_height_ = h;
      glutReshapeWindow(w, h);
    }
    int x = posX->getValue(), y = posY->getValue();
    // Both coordinates must be zero or more, so the -1 that leaves placement to the window system
    // moves nothing.
    if (x >= 0 && y >= 0 && (x != applied_x_ || y != applied_y_)) {
      applied_x_ = x;
      applied_y_ = y;
      glutPositionWindow(x, y);
    }
  }
}

void TavenoWindowNode::render(Node* scene_root, const std::string& title) {
  // Comes before the checks below, so the defaults are logged even when no window can open.
  logNavigationDefaults();
  if (closed_ || !isGLUTReady()) return;
  if (window_id_ != 0 && glut_generation_ != glut_generation) window_id_ = 0;  // GLUT was started again
  if (window_id_ == 0) openWindow(title);
  // Several windows may exist; the title, the field changes and all drawing go to the current one.
  glutSetWindow(window_id_);
  if (title != title_) {
    title_ = title;
    glutSetWindowTitle(title.c_str());
  }
  applyFieldChanges();
  draw(scene_root);
  // The frame was drawn into the back buffer and becomes visible only here.
  glutSwapBuffers();
}

// Drawing: fixed-function OpenGL.

namespace {

// Scene angles are in radians, while glRotated and gluPerspective take degrees.
constexpr double rad_to_deg = 57.29577951308232;

// Draws a box centred on the origin, hence the halved sizes. Each face has one normal, and its
// corners run counterclockwise as seen from outside.
void drawBox(const Vec3f& size) {
  float x = size.x / 2, y = size.y / 2, z = size.z / 2;
  glBegin(GL_QUADS);
  glNormal3f(0, 0, 1);
  glVertex3f(-x, -y, z);
  glVertex3f(x, -y, z);
  glVertex3f(x, y, z);
  glVertex3f(-x, y, z);
  glNormal3f(0, 0, -1);
  glVertex3f(-x, -y, -z);
  glVertex3f(-x, y, -z);
  glVertex3f(x, y, -z);
  glVertex3f(x, -y, -z);
  glNormal3f(1, 0, 0);
  glVertex3f(x, -y, -z);
  glVertex3f(x, y, -z);
  glVertex3f(x, y, z);
  glVertex3f(x, -y, z);
  glNormal3f(-1, 0, 0);
  glVertex3f(-x, -y, -z);
  glVertex3f(-x, -y, z);
  glVertex3f(-x, y, z);
  glVertex3f(-x, y, -z);
  glNormal3f(0, 1, 0);
  glVertex3f(-x, y, -z);
  glVertex3f(-x, y, z);
  glVertex3f(x, y, z);
  glVertex3f(x, y, -z);
  glNormal3f(0, -1, 0);
  glVertex3f(-x, -y, -z);
  glVertex3f(x, -y, -z);
  glVertex3f(x, -y, z);
  glVertex3f(-x, -y, z);
  glEnd();
}

void drawSphere(float radius) {
  constexpr int stacks = 16, slices = 24;
  for (int i = 0; i < stacks; ++i) {
    // Latitudes run from -90 to 90 degrees in 16 bands of 11.25: band 0 lies between -90 and
    // -78.75.
    double a0 = M_PI * (double(i) / stacks - 0.5), a1 = M_PI * (double(i + 1) / stacks - 0.5);
    glBegin(GL_QUAD_STRIP);
    // Goes one step past the last slice, back to the first meridian, to close the band.
    for (int j = 0; j <= slices; ++j) {
      double b = 2 * M_PI * j / slices;
      for (double a : {a1, a0}) {
        // A point on the unit sphere is its own normal; multiplied by the radius it is also the
        // vertex.
        float nx = float(std::cos(a) * std::cos(b)), ny = float(std::sin(a)), nz = float(std::cos(a) * std::sin(b));
        glNormal3f(nx, ny, nz);
        glVertex3f(nx * radius, ny * radius, nz * radius);
      }
    }
    glEnd();
  }
}

void drawNode(Node* n, int depth) {
  // The depth limit ends the recursion when a node is, directly or not, its own child.
  if (n == nullptr || depth > 200) return;
  // Tested before Group, so that a node which is both still has its transformation applied.
  if (auto* t = dynamic_cast<Transform*>(n)) {
    glPushMatrix();
    Vec3f tr = t->translation->getValue();
    Rotation r = t->rotation->getValue();
    Vec3f s = t->scale->getValue();
    // OpenGL applies the last call to the vertices first: they are scaled, then rotated, then
    // moved.
    glTranslatef(tr.x, tr.y, tr.z);
    glRotated(r.angle * rad_to_deg, r.axis.x, r.axis.y, r.axis.z);
    glScalef(s.x, s.y, s.z);
    for (Node* c : t->children->getValue()) drawNode(c, depth + 1);
    glPopMatrix();
  } else if (auto* g = dynamic_cast<Group*>(n)) {
    for (Node* c : g->children->getValue()) drawNode(c, depth + 1);
  } else if (auto* shape = dynamic_cast<Shape*>(n)) {
    auto* app = dynamic_cast<Appearance*>(shape->appearance->getValue());
    // A missing appearance or material gives a null pointer here and leads to the unlit branch.
    auto* mat = app ? dynamic_cast<Material*>(app->material->getValue()) : nullptr;
    if (mat) {
      // Switched on again for each lit shape, since one without a material may have switched it
      // off.
      glEnable(GL_LIGHTING);
      Vec3f d = mat->diffuseColor->getValue(), e = mat->emissiveColor->getValue();
      float alpha = 1.0f - mat->transparency->getValue();
      GLfloat diffuse[] = {d.x, d.y, d.z, alpha}, emissive[] = {e.x, e.y, e.z, 1};
      glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, diffuse);
      glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, emissive);
    } else {
      glDisable(GL_LIGHTING);  // no material: unlit white
      glColor3f(1, 1, 1);
    }
    Node* geometry = shape->geometry->getValue();
    if (auto* box = dynamic_cast<Box*>(geometry)) drawBox(box->size->getValue());
    else if (auto* sphere = dynamic_cast<Sphere*>(geometry)) drawSphere(sphere->radius->getValue());
  }
}

void drawScene(Node* root, float eye_shift) {
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  NavigationInfo* nav = NavigationInfo::getActive();
  if (nav == nullptr || nav->headlight->getValue()) {
    // The last component, 0, makes this a direction and not a place. It is set while the matrix is
    // still the identity, so the light stays with the viewer however the viewpoint turns.
    GLfloat dir[] = {0, 0, 1, 0}, white[] = {1, 1, 1, 1};
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_POSITION, dir);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  } else {
    glDisable(GL_LIGHT0);
  }
  // Issued before the viewpoint's own transformation, so it shifts the finished view sideways: a
  // positive value moves the scene right, as the left eye sees it.
  glTranslatef(eye_shift, 0, 0);
  X3DViewpointNode* vp = X3DViewpointNode::getActive();
  // Used when no viewpoint is bound: ten units in front of the origin, unturned.
  Vec3f pos(0, 0, 10);
  Rotation orn(0, 0, 1, 0);
  if (vp) {
    pos = vp->position->getValue() + vp->positionOffset->getValue();
    orn = vp->orientation->getValue() * vp->orientationOffset->getValue();
  }
  // The camera is placed by moving the world the opposite way, so angle and position are negated.
  // A viewpoint at z = 10 puts the origin ten units ahead.
  glRotated(-orn.angle * rad_to_deg, orn.axis.x, orn.axis.y, orn.axis.z);
  glTranslatef(-pos.x, -pos.y, -pos.z);
  drawNode(root, 0);
  // The stylus of each device of the bound DeviceInfo, at the device's position.
  if (DeviceInfo* di = DeviceInfo::getActive()) {
    for (Node* d : di->device->getValue()) {
      auto* dev = dynamic_cast<H3DHapticsDevice*>(d);
      // Nodes that are not haptics devices, and devices without a stylus, are passed over.
      if (dev == nullptr || dev->stylus->getValue() == nullptr) continue;
      Vec3f p = dev->devicePosition->getValue();
      glPushMatrix();
      glTranslatef(p.x, p.y, p.z);
      drawNode(dev->stylus->getValue(), 1);
      glPopMatrix();
    }
  }
}

}  // namespace

void TavenoWindowNode::draw(Node* scene_root) {
  // At least one pixel each way, so the aspect ratio below does not divide by zero.
  int w = applied_width_ > 0 ? applied_width_ : 1, h = applied_height_ > 0 ? applied_height_ : 1;
  glViewport(0, 0, w, h);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Issued before the perspective, so it flips the finished image from left to right. The flip
  // also reverses the winding of each face, which glFrontFace makes up for.
  if (mirrored->getValue()) glScalef(-1, 1, 1);
  glFrontFace(mirrored->getValue() ? GL_CW : GL_CCW);
  X3DViewpointNode* vp = X3DViewpointNode::getActive();
  double fov = vp ? vp->fieldOfView->getValue() : 0.785398;
  // Written as a negated range so that a value that is not a number is replaced too. 0.785398
  // radians is 45 degrees.
  if (!(fov > 0.01 && fov < 3.1)) fov = 0.785398;
  gluPerspective(fov * rad_to_deg, double(w) / h, 0.05, 1000.0);
  glClearColor(0, 0, 0, 1);
  // Each eye is shifted by this much in opposite directions, which puts them 0.06 units apart.
  const float half_eye = 0.03f;
  if (used_render_mode_ == "QUAD_BUFFERED_STEREO") {
    glDrawBuffer(GL_BACK_LEFT);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawScene(scene_root, half_eye);
    glDrawBuffer(GL_BACK_RIGHT);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawScene(scene_root, -half_eye);
    // The draw buffer is lasting state, so it is set back for whatever draws next.
    glDrawBuffer(GL_BACK);
  } else if (used_render_mode_ == "RED_BLUE_STEREO" || used_render_mode_ == "RED_CYAN_STEREO") {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The first eye writes red only. The clear above comes before the mask, because glClear obeys
    // it too.
    glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE);
    drawScene(scene_root, half_eye);
    // Only the depth is cleared: the red image must stay, but its depths would hide parts of the
    // second eye's view.
    glClear(GL_DEPTH_BUFFER_BIT);
    bool cyan = used_render_mode_ == "RED_CYAN_STEREO";
    // The second eye writes blue, and green as well for cyan, so the red of the first is
    // untouched.
    glColorMask(GL_FALSE, cyan ? GL_TRUE : GL_FALSE, GL_TRUE, GL_TRUE);
    drawScene(scene_root, -half_eye);
    // Restored because the next frame's clear would otherwise leave red uncleared.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  } else {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawScene(scene_root, 0);
  }
}

}  // namespace H3D
