// Desktop input: screen size, cursor and mouse buttons, for the arm's mouse
// emulation. Backends: X11 (with XTest and XFixes) and a null one (no screen).
#pragma once

#include <memory>

namespace desktop {

struct ScreenSize {
  int width = 0;
  int height = 0;
};

enum class MouseButton { Left, Right };

class DesktopInput {
 public:
  virtual ~DesktopInput() = default;
  // Size of the screen in pixels; 0 x 0 without a screen.
  virtual ScreenSize screen_size() = 0;
  // Current cursor position; false when there is no cursor.
  virtual bool cursor_position(int& x, int& y) = 0;
  virtual void move_cursor(int x, int y) = 0;
  virtual void press(MouseButton button, bool down) = 0;
  // Shows or hides the cursor once; returns the display counter afterwards
  // (shown while it is 0 or more).
  virtual int show_cursor(bool show) = 0;
};

// A backend with no screen: size 0 x 0, every action does nothing.
std::unique_ptr<DesktopInput> make_null_desktop_input();

// The X11 backend on the named display (null: $DISPLAY); null when the
// display cannot be opened or the build has no X11.
std::unique_ptr<DesktopInput> make_x11_desktop_input(const char* display_name = nullptr);

// The backend the library uses: until one is installed, X11 when a display
// opens, else the null one.
DesktopInput& desktop_input();
// Installs a backend (tests use their own); null restores the default.
void set_desktop_input(std::unique_ptr<DesktopInput> backend);

}  // namespace desktop
