// What the scope, bubble-sheet and voxel-grid tests share: a fake robot on a channel's
// port that answers each command with an empty reply, a handle open to it, and the table
// row of a request on the wire.
#pragma once

#include "TalvexAPI2/TalvexAPI2.h"

#include "fake_robot/FakeChannel.h"
#include "fake_robot/FakeRobot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace channeltest {

using namespace fake;

// Each test listens on its own loopback address; the ports are fixed by the protocol.
inline std::string Address(int n) { return "127.0.14." + std::to_string(n); }

enum class Kind { Scope, BubbleSheet, Grid3D };

class ChannelTest : public testing::Test {
 protected:
  void Open(Kind kind, int n) {
    switch (kind) {
      case Kind::Scope: robot = std::make_unique<FakeRobot>(Address(n), kScopePort, ChannelFrameFormat()); break;
      case Kind::BubbleSheet:
        robot = std::make_unique<FakeRobot>(Address(n), kBubbleSheetPort, ChannelFrameFormat());
        break;
      case Kind::Grid3D: robot = std::make_unique<FakeRobot>(Address(n), kGrid3DPort, Grid3DFrameFormat()); break;
    }
    ASSERT_TRUE(robot->Listening()) << Address(n);
    robot->SetDefaultResponder(EchoReply);
    switch (kind) {
      case Kind::Scope: handle = taOpenScope(Address(n).c_str()); break;
      case Kind::BubbleSheet: handle = taOpenBubbleSheet(Address(n).c_str()); break;
      case Kind::Grid3D: handle = taOpenGrid3D(Address(n).c_str()); break;
    }
    ASSERT_NE(handle, -1);
    ASSERT_NE(handle, 0);
  }
  void TearDown() override {
    if (handle > 0) taCloseScope(handle);
  }
  ChannelRequest Request(std::size_t index) const { return Decode(robot->Requests().at(index)); }

  std::unique_ptr<FakeRobot> robot;
  int handle = -1;
};

// A call and the request it sends; each channel's tests list their own.
struct RequestCase {
  int address;
  const char* name;
  Kind kind;
  std::function<int(int)> call;
  std::uint32_t command;
  std::string payload;
  std::uint32_t value;
};

inline void PrintTo(const RequestCase& value, std::ostream* out) { *out << value.name; }

class RequestTest : public ChannelTest, public testing::WithParamInterface<RequestCase> {};

inline std::string SixFloats(float base) {
  std::string out;
  for (int i = 0; i < 6; ++i) out += BigEndianFloat(base + i);
  return out;
}

}  // namespace channeltest
