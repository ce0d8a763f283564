/*
 * Checks the last-error text before any failure is recorded, so an earlier failing call in the
 * same process would break it.
 */
#include "OdontaAPI/OdontaAPI.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(OdontaInitialError, EmptyBeforeAnyFailure) {
  char text[OD_ERROR_BUFFER_SIZE];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(odGetError(text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(odLoadLogFile(), -1);
  EXPECT_EQ(odGetError(text), 0);
  EXPECT_STREQ(text, "") << "odLoadLogFile touches nothing";
}
