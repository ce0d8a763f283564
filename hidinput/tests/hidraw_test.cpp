// The shared library on the real hidraw backend: on a machine without the devices it
// finds none and stays uninitialised.
#include <gtest/gtest.h>

#include "orbello/OrbelloMedicalHID.h"

TEST(OrbelloOnHidraw, NoDevicePresent) {
  int count = -9;
  EXPECT_EQ(OLM_Init(count), OLM_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(OLM_Exit(), OLM_NOT_INITIALIZED);
}
