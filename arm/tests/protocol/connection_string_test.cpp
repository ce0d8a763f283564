// The connection string grammar.
#include <gtest/gtest.h>

#include "protocol/connection_string.h"

namespace {

// One row of the grammar table. The host and ports are compared only for valid strings, so rows
// that must fail carry placeholders there.
struct Case {
  const char* text;
  bool valid;
  const char* host;
  int local_port;
  int controller_port;
};

class ConnectionString : public ::testing::TestWithParam<Case> {};

TEST_P(ConnectionString, Parses) {
  const Case& c = GetParam();
  sarvon::ConnectionTarget target;
  ASSERT_EQ(sarvon::parse_connection_string(c.text, target), c.valid) << c.text;
  // A rejected string promises nothing about the target, so its fields are not looked at.
  if (!c.valid) return;
  EXPECT_EQ(target.host, c.host);
  EXPECT_EQ(target.local_port, c.local_port);
  EXPECT_EQ(target.controller_port, c.controller_port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionString,
    ::testing::Values(
        Case{"192.0.2.5", true, "192.0.2.5", 0, 5000}, Case{"url:UDPXDR://arm:4000#6000", true, "arm", 4000, 6000},
        Case{"URL:udpxdr://arm", true, "arm", 0, 5000}, Case{"Url:arm#7", true, "arm", 0, 7},
        Case{"udpxdr://arm#6000", true, "arm", 0, 6000}, Case{"UdpXdr://arm:3200", true, "arm", 3200, 5000},
        Case{"udpxdr://arm:#", true, "arm", 0, 0}, Case{"udpxdr://arm:65535#65535", true, "arm", 65535, 65535},
        Case{"udpxdr://arm:00080#0005000", true, "arm", 80, 5000}, Case{"udpxdr://arm#6000:12", false, "", 0, 0},
        Case{"udpxdr://arm:12a", false, "", 0, 0}, Case{"tcp://arm", false, "", 0, 0},
        Case{"url:tcp://arm", false, "", 0, 0}, Case{"udpxdr://arm:65536", false, "", 0, 0},
        Case{"udpxdr://arm#70000", false, "", 0, 0}, Case{"udpxdr://arm#99999999999999999999", false, "", 0, 0},
        Case{"udpxdr://arm#-1", false, "", 0, 0}, Case{"udpxdr://arm# 1", false, "", 0, 0},
        Case{"udpxdr://", false, "", 0, 0}, Case{"udpxdr://:4000", false, "", 0, 0}, Case{"#5000", false, "", 0, 0},
        Case{"", false, "", 0, 0}, Case{"url:", false, "", 0, 0}));

// A null pointer must be refused as bad syntax, without being read.
TEST(ConnectionStringNull, IsASyntaxError) {
  sarvon::ConnectionTarget target;
  EXPECT_FALSE(sarvon::parse_connection_string(nullptr, target));
}

}  // namespace
