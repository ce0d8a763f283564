// The X11 backend against a private Xvfb (skipped without one).
#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>

#include "desktop/desktop_input.h"
#include "xvfb_server.h"

namespace {

TEST(X11DesktopInput, DrivesTheCursorAndButtonsOfAPrivateServer) {
  if (!testsupport::haveProgram("Xvfb")) GTEST_SKIP() << "no Xvfb";
  testsupport::XvfbServer server;
  ASSERT_TRUE(server.start()) << server.error();
  EXPECT_EQ(desktop::make_x11_desktop_input(":65000"), nullptr);
  auto input = desktop::make_x11_desktop_input(server.display().c_str());
  ASSERT_NE(input, nullptr);

  const desktop::ScreenSize screen = input->screen_size();
  EXPECT_GT(screen.width, 0);
  EXPECT_GT(screen.height, 0);

  input->move_cursor(100, 50);
  int x = -1;
  int y = -1;
  ASSERT_TRUE(input->cursor_position(x, y));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);

  // The press reaches the server: an observer sees the button held.
  Display* observer = XOpenDisplay(server.display().c_str());
  ASSERT_NE(observer, nullptr);
  auto held = [&](unsigned int mask) {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned int state = 0;
    XQueryPointer(observer, DefaultRootWindow(observer), &root, &child, &rx, &ry, &wx, &wy, &state);
    return (state & mask) != 0;
  };
  input->press(desktop::MouseButton::Left, true);
  input->cursor_position(x, y);  // a round trip: the press has been handled
  EXPECT_TRUE(held(Button1Mask));
  input->press(desktop::MouseButton::Left, false);
  input->press(desktop::MouseButton::Right, true);
  input->cursor_position(x, y);
  EXPECT_FALSE(held(Button1Mask));
  EXPECT_TRUE(held(Button3Mask));
  input->press(desktop::MouseButton::Right, false);
  XCloseDisplay(observer);

  EXPECT_EQ(input->show_cursor(false), -1);
  EXPECT_EQ(input->show_cursor(true), 0);
  input.reset();
  server.stop();
}

}  // namespace
