/*
 * Supplies a desktop backend that has no screen, and holds the one backend shared by the whole
 * process. The first request picks it under a mutex, trying X11 and falling back to the null
 * backend, and later requests reuse it. Callers get a reference while ownership stays here.
 */
#include <mutex>

#include "desktop/desktop_input.h"

namespace desktop {
namespace {

class NullDesktopInput final : public DesktopInput {
 public:
  ScreenSize screen_size() override { return {}; }
  bool cursor_position(int& x, int& y) override {
    x = 0;
    y = 0;
    return false;
  }
  void move_cursor(int, int) override {}
  void press(MouseButton, bool) override {}
  // The counter starts at 0, so one hide gives -1 and a matching show returns to 0.
  int show_cursor(bool show) override {
    counter_ += show ? 1 : -1;
    return counter_;
  }

 private:
  int counter_ = 0;
};

std::mutex backend_mutex;
std::unique_ptr<DesktopInput> backend;

}  // namespace

#ifndef DESKTOP_HAVE_X11
std::unique_ptr<DesktopInput> make_x11_desktop_input(const char*) { return nullptr; }
#endif

std::unique_ptr<DesktopInput> make_null_desktop_input() { return std::make_unique<NullDesktopInput>(); }

DesktopInput& desktop_input() {
  std::lock_guard lock(backend_mutex);
  if (!backend) backend = make_x11_desktop_input();
  if (!backend) backend = make_null_desktop_input();
  return *backend;
}

void set_desktop_input(std::unique_ptr<DesktopInput> replacement) {
  std::lock_guard lock(backend_mutex);
  backend = replacement ? std::move(replacement) : make_null_desktop_input();
}

}  // namespace desktop
