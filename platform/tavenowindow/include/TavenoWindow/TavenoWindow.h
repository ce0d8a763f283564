// The Taveno window library: a freeglut window node that shows the scene from the
// bound viewpoint. Nothing here calls GLUT before TavenoWindow::initGLUT, so scenes
// with windows can be built and stepped without a display.
#pragma once

#include <memory>
#include <string>

#include "H3D/H3DWindowNode.h"

namespace H3D {

// The freeglut window: position, antialiasing and the navigation defaults that
// apply while no NavigationInfo is bound.
class TavenoWindowNode : public H3DWindowNode {
 public:
  TavenoWindowNode(int width, int height, bool fullscreen, bool mirrored, const std::string& render_mode, int pos_x,
                   int pos_y, bool antialiasing, const std::string& default_nav_type, float default_nav_speed);
  ~TavenoWindowNode() override;
  std::string getTypeName() const override { return "TavenoWindowNode"; }

  std::unique_ptr<SFInt32> posX;  // -1: where the window system puts it
  std::unique_ptr<SFInt32> posY;
  std::unique_ptr<SFBool> antialiasing;

  // Navigation used while no NavigationInfo is bound.
  std::string defaultNavType;
  float defaultNavSpeed;

  // Opens the window on first use (only once GLUT is ready), applies changed
  // fields and draws. Does nothing before initGLUT, after GLUT has shut down, or
  // after the user closed the window.
  void render(Node* scene_root, const std::string& title) override;

  // Keyboard navigation by the cursor keys (KeySensor action codes UP, DOWN,
  // LEFT, RIGHT): moves the bound viewpoint's offsets, forward and back by a tenth
  // of the navigation speed, turning by 0.05 radians. Does nothing for type
  // "NONE", without a bound viewpoint, or while the keyboard navigation device is
  // disabled. The navigation info used is the bound one, else the window defaults.
  void navigateWithKey(int action_key);

  // The GLUT window id, 0 while not open.
  int getWindowId() const { return window_id_; }
  // The render mode actually used (a stereo mode the display lacks falls back to "MONO").
  const std::string& getUsedRenderMode() const { return used_render_mode_; }

  // True between initGLUT and the end of the GLUT main loop.
  static bool isGLUTReady();

 protected:
  // Prepares freeglut: checks that a display can be opened (else throws an
  // H3DException), initialises GLUT once, makes glutMainLoop return to its
  // caller when it is left or the window is closed, and opens the windows of
  // every window node that exists (the first scene step gives them their titles).
  static void initGLUTOnce();

 private:
  void openWindow(const std::string& title);
  void applyFieldChanges();
  void draw(Node* scene_root);
  void logNavigationDefaults();

  int window_id_ = 0;
  unsigned glut_generation_ = 0;
  bool closed_ = false;
  std::string used_render_mode_;
  std::string title_;
  int applied_width_ = 0, applied_height_ = 0, applied_x_ = 0, applied_y_ = 0;
  bool applied_fullscreen_ = false;
  std::string logged_nav_type_;
  float logged_nav_speed_ = -1;

  friend struct WindowCallbacks;
};

// The window the scene loader creates with default arguments and then configures.
class TavenoWindow : public TavenoWindowNode {
 public:
  explicit TavenoWindow(int width = 800, int height = 600, bool fullscreen = false, bool mirrored = false,
                        const std::string& render_mode = "MONO", int pos_x = -1, int pos_y = -1,
                        bool antialiasing = false, const std::string& default_nav_type = "EXAMINE",
                        float default_nav_speed = 1.0f);
  std::string getTypeName() const override { return "TavenoWindow"; }

  static void initGLUT() { initGLUTOnce(); }
};

// Action-key code of a GLUT special key (GLUT_KEY_F1 ... GLUT_KEY_RIGHT), 0 for others.
int actionKeyFromGLUT(int glut_key);

}  // namespace H3D
