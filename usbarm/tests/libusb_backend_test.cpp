// The shared library on the real libusb backend: without any arm on the bus, opening
// finds nothing, and the library still closes cleanly.
#include <gtest/gtest.h>

#include "varnex/VarnexAPI.h"

TEST(VarnexOnLibusb, NoArmPresent) {
  int count = -1;
  EXPECT_EQ(openVAPI(&count, 2), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(enableDeviceVAPI(0), -1);
  int serial = -1;
  EXPECT_EQ(getSerialNoVAPI(0, &serial), 1);
  EXPECT_EQ(serial, 0);
  EXPECT_EQ(freeVAPI(), 1);
}
