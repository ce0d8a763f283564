/*
 * Checks the backend that does nothing and the switching of the shared one. The first test works
 * on its own instance, while the second goes through set_desktop_input and reads the result back
 * through desktop_input, with screen size telling which backend answers.
 */
#include <gtest/gtest.h>

#include "desktop/desktop_input.h"

namespace {

TEST(NullDesktopInput, HasNoScreenAndCountsCursorDisplay) {
  auto input = desktop::make_null_desktop_input();
  EXPECT_EQ(input->screen_size().width, 0);
  EXPECT_EQ(input->screen_size().height, 0);
  // Nonzero start values show that a failed query overwrites x.
  int x = 5, y = 5;
  EXPECT_FALSE(input->cursor_position(x, y));
  EXPECT_EQ(x, 0);
  input->move_cursor(10, 10);
  input->press(desktop::MouseButton::Left, true);
  EXPECT_EQ(input->show_cursor(true), 1);
  EXPECT_EQ(input->show_cursor(false), 0);
  EXPECT_EQ(input->show_cursor(false), -1);
}

struct Recording final : desktop::DesktopInput {
  desktop::ScreenSize screen_size() override { return {1280, 1024}; }
  bool cursor_position(int& x, int& y) override {
    x = y = 1;
    return true;
  }
  void move_cursor(int, int) override {}
  void press(desktop::MouseButton, bool) override {}
  int show_cursor(bool) override { return 0; }
};

TEST(DesktopInputBackend, CanBeReplacedAndRestored) {
  desktop::set_desktop_input(nullptr);
  EXPECT_EQ(desktop::desktop_input().screen_size().width, 0);
  desktop::set_desktop_input(std::make_unique<Recording>());
  EXPECT_EQ(desktop::desktop_input().screen_size().width, 1280);
  // Passing null again also keeps Recording from staying installed for later tests.
  desktop::set_desktop_input(nullptr);
  EXPECT_EQ(desktop::desktop_input().screen_size().height, 0);
}

}  // namespace
