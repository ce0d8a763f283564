// X11 backend: screen of the default screen, cursor through the pointer,
// button events through XTest, cursor display through XFixes.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <mutex>

#include "desktop/desktop_input.h"

namespace desktop {
namespace {

// Each method locks mutex_ for its whole body, so calls from several threads take turns on the one
// Display connection and on counter_. The object owns that connection and closes it on
// destruction.
class X11DesktopInput final : public DesktopInput {
 public:
  X11DesktopInput(Display* display, bool have_test, bool have_fixes)
      : display_(display), root_(DefaultRootWindow(display)), have_test_(have_test), have_fixes_(have_fixes) {}
  ~X11DesktopInput() override {
    std::lock_guard lock(mutex_);
    // Leave the cursor as we found it.
    if (have_fixes_ && counter_ < 0) XFixesShowCursor(display_, root_);
    XCloseDisplay(display_);
  }

  ScreenSize screen_size() override {
    std::lock_guard lock(mutex_);
    const int screen = DefaultScreen(display_);
    return {DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
  }

  bool cursor_position(int& x, int& y) override {
    std::lock_guard lock(mutex_);
    Window root = 0;
    Window child = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    // XQueryPointer returns False when the pointer is on another screen than root_'s, and x and y
    // then don't refer to root_, so they are zeroed.
    if (!XQueryPointer(display_, root_, &root, &child, &x, &y, &window_x, &window_y, &mask)) {
      x = y = 0;
      return false;
    }
    return true;
  }

  void move_cursor(int x, int y) override {
    std::lock_guard lock(mutex_);
    // With None as the source window the move is unconditional, and x and y count from the root
    // window's origin.
    XWarpPointer(display_, None, root_, 0, 0, 0, 0, x, y);
    // Xlib buffers requests, so without the flush the move could wait for a later call.
    XFlush(display_);
  }

  void press(MouseButton button, bool down) override {
    std::lock_guard lock(mutex_);
    if (!have_test_) return;
    // X numbers the buttons 1 left, 2 middle, 3 right; any value other than Left is sent as 3.
    XTestFakeButtonEvent(display_, button == MouseButton::Left ? 1 : 3, down ? True : False, CurrentTime);
    XFlush(display_);
  }

  int show_cursor(bool show) override {
    std::lock_guard lock(mutex_);
    // Only a crossing between 0 and -1 sends a request: hiding twice from 0 gives -1 (hide sent),
    // then -2 (nothing sent), and two shows give -1, then 0 (show sent).
    const int before = counter_;
    counter_ += show ? 1 : -1;
    if (have_fixes_) {
      // The cursor is shown while the counter is 0 or more.
      if (before < 0 && counter_ >= 0) XFixesShowCursor(display_, root_);
      if (before >= 0 && counter_ < 0) XFixesHideCursor(display_, root_);
      XFlush(display_);
    }
    return counter_;
  }

 private:
  std::mutex mutex_;
  Display* display_;
  Window root_;
  bool have_test_;
  bool have_fixes_;
  int counter_ = 0;
};

}  // namespace

std::unique_ptr<DesktopInput> make_x11_desktop_input(const char* display_name) {
  static std::once_flag threads_once;
  // XInitThreads has to come before the other Xlib calls for a Display to be usable from several
  // threads.
  std::call_once(threads_once, [] { XInitThreads(); });
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return nullptr;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  const bool have_test = XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != 0;
  const bool have_fixes = XFixesQueryExtension(display, &event_base, &error_base) != 0;
  return std::make_unique<X11DesktopInput>(display, have_test, have_fixes);
}

}  // namespace desktop
