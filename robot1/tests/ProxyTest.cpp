/*
 * Checks the proxies that turn method calls into request packets and replies into results, by
 * comparing the frames a fake server records and by choosing what it answers. A test usually marks
 * the current frame count, makes a call and then inspects the request sent after the mark. Out
 * values come first in a reply and the return value last. Creating an effect or shape takes two
 * exchanges: a creation request that yields an index, then a lookup of the path ending in that
 * index.
 */
#include "CommunicationManager.h"
#include "RobotFixture.h"

#include <gmock/gmock.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <memory>
#include <thread>

using testsupport::WaitUntil;

namespace {

// Builds the expected payload for a run of doubles, in the same encoding the server reads and
// writes.
std::vector<uint8_t> Doubles(std::initializer_list<double> values) {
  fake::Writer writer;
  for (double value : values) {
    writer.F64(value);
  }
  return writer.bytes;
}

// Holds one connected robot proxy for each test. Opening it already sends frames, so a test that
// looks at requests should call Mark first.
class Talvex1ProxyTest : public RobotFixture {
 protected:
  void SetUp() override {
    RobotFixture::SetUp();
    robot.reset(ConnectToTalvex("lab"));
    ASSERT_NE(robot, nullptr);
  }
  void TearDown() override {
    // The proxy goes before the base fixture takes down what it was connected through.
    robot.reset();
    RobotFixture::TearDown();
  }

  // The request of that type sent after mark.
  fake::Frame Request(uint16_t type) {
    auto frame = server.WaitForType(type, mark);
    EXPECT_TRUE(frame) << "no request " << type;
    // Returns an empty frame after a failure, so the caller's comparisons fail too but nothing
    // dereferences a missing value.
    return frame ? *frame : fake::Frame{};
  }
  void Mark() { mark = server.Frames().size(); }
  void Reply(uint16_t type, std::vector<uint8_t> payload) {
    // The payload is captured by copy because the handler runs later, after the argument is gone,
    // and may answer more than once.
    server.OnRequest(type, [payload](const fake::Frame&) { return payload; });
  }

  std::unique_ptr<CKexTalvex> robot;
  size_t mark = 0;
};

}  // namespace

TEST_F(Talvex1ProxyTest, RequestsAreAddressedToTheRendererAndExpectAReply) {
  Mark();
  Reply(9025, fake::Writer().U32(42).bytes);
  EXPECT_EQ(robot->Call9025(), 42u);
  const fake::Frame request = Request(9025);
  EXPECT_EQ(request.target, fake::kRendererId);
  EXPECT_EQ(request.source, 0);
  // Flag 1 asks for a reply, and the key below 64 comes from the pool, so that the reply can find
  // its caller.
  EXPECT_EQ(request.flag, 1);
  EXPECT_LT(request.key, 64);
  EXPECT_EQ(request.version, 1);
  EXPECT_TRUE(request.payload.empty());
}

// Each call is made twice with different text. Had the first payload stayed in the packet, the
// second request would carry "first" as well as "second".
TEST_F(Talvex1ProxyTest, EveryRequestStartsFromAnEmptyPayload) {
  Reply(2082, fake::Writer().Str("value").U8(1).bytes);
  CStr value;
  EXPECT_EQ(robot->GetParameter(CStr("first"), value), 1);
  EXPECT_STREQ(value.GetText(), "value");
  Mark();
  EXPECT_EQ(robot->GetParameter(CStr("second"), value), 1);
  EXPECT_EQ(Request(2082).payload, fake::Writer().Str("second").bytes);

  Reply(2081, fake::Writer().U8(3).bytes);
  robot->SetParameter(CStr("a"), CStr("1"));
  Mark();
  EXPECT_EQ(robot->SetParameter(CStr("b"), CStr("2")), 3);
  EXPECT_EQ(Request(2081).payload, fake::Writer().Str("b").Str("2").bytes);
}

TEST_F(Talvex1ProxyTest, GenericCallsIgnoreTheirArgument) {
  Reply(2056, fake::Writer().U8(9).bytes);
  Mark();
  // The arguments 5 and 7 differ, yet both requests go out with an empty payload. Call2059 further
  // down sends its text but drops the 3.
  EXPECT_EQ(robot->Call2056(5), 9);
  const fake::Frame first = Request(2056);
  Mark();
  EXPECT_EQ(robot->Call2056(7), 9);
  const fake::Frame second = Request(2056);
  EXPECT_EQ(first.payload, second.payload);
  EXPECT_TRUE(first.payload.empty());
  EXPECT_EQ(first.target, second.target);
  Mark();
  robot->Call2059(CStr("text"), 3);
  EXPECT_EQ(Request(2059).payload, fake::Writer().Str("text").bytes);
}

TEST_F(Talvex1ProxyTest, LocalOperationsSendNothing) {
  const size_t before = server.Frames().size();
  EXPECT_TRUE(robot->IsSupported(1));
  EXPECT_TRUE(robot->IsAccessible(1));
  const double v[3] = {1, 2, 3};
  CKexSpring* spring = robot->CreateSpring(v, 4, 5, 6);
  ASSERT_NE(spring, nullptr);
  // Creating the spring does send requests, so the baseline for the local calls is taken after it.
  const size_t afterCreate = server.Frames().size();
  EXPECT_EQ(spring->SetIndex(7), 7);
  EXPECT_EQ(spring->GetIndex(), 7);
  delete spring;
  // With the connection gone, the answers that follow can come from the proxy alone.
  server.CloseConnections();
  ASSERT_TRUE(server.WaitForLiveConnections(0));
  EXPECT_TRUE(robot->IsSupported(0));
  EXPECT_TRUE(robot->IsAccessible(0));
  EXPECT_EQ(server.Frames().size(), afterCreate);
  EXPECT_GT(afterCreate, before);
}

TEST_F(Talvex1ProxyTest, CreateSpringResolvesTheIndexedPath) {
  // The creation reply yields index 12, which is appended to the class name to form the path for
  // request 514. The object id comes from that lookup and is separate from the index.
  server.SetNextIndex(12);
  const double v[3] = {1, 2, 3};
  Mark();
  std::unique_ptr<CKexSpring> spring(robot->CreateSpring(v, 4, 5, 6));
  ASSERT_NE(spring, nullptr);
  EXPECT_EQ(Request(9005).payload, Doubles({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Request(514).payload, fake::Writer().Str("ZEL0.ZELMachine.ZEL3DOFModel.HapticRenderer.KexSpring12").bytes);
  EXPECT_EQ(spring->GetIndex(), 12);
  EXPECT_GE(spring->GetObjectId(), 100u);
}

// The index is treated as signed: -1 is written into the path as it is and does not count as a
// failed creation.
TEST_F(Talvex1ProxyTest, NegativeIndexEndsThePathInMinusOne) {
  server.SetNextIndex(-1);
  Mark();
  std::unique_ptr<CKexDamper> damper(robot->CreateDamper(std::array<double, 3>{0, 0, 1}.data()));
  ASSERT_NE(damper, nullptr);
  EXPECT_EQ(Request(514).payload, fake::Writer().Str("ZEL0.ZELMachine.ZEL3DOFModel.HapticRenderer.KexDamper-1").bytes);
  EXPECT_EQ(damper->GetIndex(), -1);
}

TEST_F(Talvex1ProxyTest, CreatorOfAnotherClassGivesNull) {
  Reply(9005, fake::Writer().U32(3).bytes);
  // The path for index 3 resolves, but to an object of another class. The creator then has to give
  // null and not a proxy of the wrong type.
  server.AddObject("ZEL0.ZELMachine.ZEL3DOFModel.HapticRenderer.KexSpring3", "CKexBlock", 300);
  const double v[3] = {1, 2, 3};
  EXPECT_EQ(robot->CreateSpring(v, 1, 1, 1), nullptr);
}

TEST_F(Talvex1ProxyTest, ShapeGeometryTravelsInWireOrder) {
  const double p[3] = {1, 2, 3};
  const double q[3] = {4, 5, 6};
  const double r[3] = {7, 8, 9};
  Mark();
  std::unique_ptr<CKexBlock> block(robot->CreateBlock(p, q, r, 10, 11, 12, 13, 14, 15));
  ASSERT_NE(block, nullptr);
  // The points keep their order, while the three pairs after them go out last pair first: 10, 11,
  // 12, 13, 14, 15 becomes 14, 15, 12, 13, 10, 11. Creation and SetGeometry must agree on this.
  const auto blockOrder = Doubles({1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15, 12, 13, 10, 11});
  EXPECT_EQ(Request(9013).payload, blockOrder);
  Mark();
  block->SetGeometry(p, q, r, 10, 11, 12, 13, 14, 15);
  fake::Frame geometry = Request(9100);
  EXPECT_EQ(geometry.payload, blockOrder);
  EXPECT_EQ(geometry.target, block->GetObjectId());

  Mark();
  std::unique_ptr<CKexCylinder> cylinder(robot->CreateCylinder(p, q, 1, 2, 3, 4, 5, 6, 7, 8));
  ASSERT_NE(cylinder, nullptr);
  // Here the first two numbers stay in front and the other three pairs are reversed: 3 to 8
  // becomes 7, 8, 5, 6, 3, 4. The torus uses the same order.
  const auto roundOrder = Doubles({1, 2, 3, 4, 5, 6, 1, 2, 7, 8, 5, 6, 3, 4});
  EXPECT_EQ(Request(9017).payload, roundOrder);
  Mark();
  cylinder->SetGeometry(p, q, 1, 2, 3, 4, 5, 6, 7, 8);
  EXPECT_EQ(Request(9100).payload, roundOrder);

  Mark();
  std::unique_ptr<CKexTorus> torus(robot->CreateTorus(p, q, 1, 2, 3, 4, 5, 6, 7, 8));
  ASSERT_NE(torus, nullptr);
  EXPECT_EQ(Request(9023).payload, roundOrder);

  Mark();
  std::unique_ptr<CKexSphere> sphere(robot->CreateSphere(p, 1, 2, 3, 4, 5, 6, 7));
  ASSERT_NE(sphere, nullptr);
  // One number stays behind the centre, then 2 to 7 goes out as 6, 7, 4, 5, 2, 3.
  const auto sphereOrder = Doubles({1, 2, 3, 1, 6, 7, 4, 5, 2, 3});
  EXPECT_EQ(Request(9021).payload, sphereOrder);
  Mark();
  sphere->SetGeometry(p, 1, 2, 3, 4, 5, 6, 7);
  EXPECT_EQ(Request(9100).payload, sphereOrder);
}

TEST_F(Talvex1ProxyTest, RemovingAConstantForceDeletesItOnSuccessOnly) {
  const double v[3] = {0, 0, 1};
  CKexConstantForce* force = robot->CreateConstantForce(v);
  ASSERT_NE(force, nullptr);
  // A status other than 0 is a refusal, so the proxy must survive and the pointer stay valid for a
  // second try.
  Reply(9010, fake::Writer().U32(1).bytes);
  EXPECT_EQ(robot->RemoveConstantForce(&force), 1u);
  EXPECT_NE(force, nullptr);
  Reply(9010, fake::Writer().U32(0).bytes);
  Mark();
  EXPECT_EQ(robot->RemoveConstantForce(&force), 0u);
  EXPECT_EQ(force, nullptr);
  // The pointer was set to null by the successful removal, so a repeated call gives 0xFFFFFFFF, as
  // does a null argument.
  EXPECT_EQ(robot->RemoveConstantForce(&force), 0xFFFFFFFFu);
  EXPECT_EQ(robot->RemoveConstantForce(nullptr), 0xFFFFFFFFu);

  CKexRingConstantForce* ring = robot->CreateRingConstantForce(2.5);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(robot->RemoveRingConstantForce(&ring), 0u);
  EXPECT_EQ(ring, nullptr);
}

// Unlike a constant force, a spring proxy outlives its removal. The caller still owns it and has
// to delete it.
TEST_F(Talvex1ProxyTest, RemovingASpringSendsItsIndexAndKeepsIt) {
  server.SetNextIndex(4);
  const double v[3] = {1, 2, 3};
  CKexSpring* spring = robot->CreateSpring(v, 1, 1, 1);
  ASSERT_NE(spring, nullptr);
  Mark();
  EXPECT_EQ(robot->RemoveSpring(&spring), 0u);
  // The request carries the spring's index and not its object id.
  EXPECT_EQ(Request(9006).payload, fake::Writer().U32(4).bytes);
  ASSERT_NE(spring, nullptr);
  EXPECT_EQ(spring->GetIndex(), 4);
  delete spring;
}

TEST_F(Talvex1ProxyTest, OutValuesComeFromTheReplyInOrder) {
  Reply(9001, fake::Writer().U32(7).U32(0).bytes);
  unsigned int word = 99;
  EXPECT_EQ(robot->Call9001(&word), 0u);
  EXPECT_EQ(word, 7u);

  // The first three doubles fill w and the next three fill z, so w[2] is 3 and z[0] is 4. The
  // closing 8 is the return value.
  Reply(9030, fake::Writer().F64(1).F64(2).F64(3).F64(4).F64(5).F64(6).U32(8).bytes);
  const double v[3] = {0.5, 0.25, 0.125};
  double w[3] = {};
  double z[3] = {};
  Mark();
  EXPECT_EQ(robot->Call9030(v, w, z), 8u);
  EXPECT_EQ(Request(9030).payload, Doubles({0.5, 0.25, 0.125}));
  EXPECT_EQ(w[2], 3);
  EXPECT_EQ(z[0], 4);
  EXPECT_EQ(z[2], 6);

  fake::Writer words;
  for (uint32_t i = 0; i < 16; ++i) {
    words.U32(100 + i);
  }
  // The status follows the sixteen words, so reading one too few would return a word of the array
  // in place of 5.
  words.U32(5);
  Reply(9044, words.bytes);
  unsigned int array[16] = {};
  EXPECT_EQ(robot->Call9044(array), 5u);
  EXPECT_EQ(array[0], 100u);
  EXPECT_EQ(array[15], 115u);

  // The byte is one wide on the wire, and the status starts right behind it.
  Reply(9039, fake::Writer().U8(0xAA).U32(2).bytes);
  unsigned char flag = 0;
  Mark();
  EXPECT_EQ(robot->Call9039(3, 1, &flag), 2u);
  EXPECT_EQ(flag, 0xAA);
  EXPECT_EQ(Request(9039).payload, fake::Writer().U32(3).U8(1).bytes);

  Mark();
  robot->Call9002(1.5, 6);
  EXPECT_EQ(Request(9002).payload, fake::Writer().F64(1.5).U32(6).bytes);
}

TEST_F(Talvex1ProxyTest, SpringValuesComeBackBeforeTheStatus) {
  std::unique_ptr<CKexSpring> spring(robot->CreateSpring(std::array<double, 3>{1, 2, 3}.data(), 1, 1, 1));
  ASSERT_NE(spring, nullptr);
  // The three values are read before the status of 3. The request holds just the 2, as v is an
  // output.
  Reply(9105, fake::Writer().F64(-1).F64(0.5).F64(8).U32(3).bytes);
  double v[3] = {};
  Mark();
  EXPECT_EQ(spring->Call9105(2, v), 3u);
  EXPECT_EQ(Request(9105).payload, fake::Writer().U32(2).bytes);
  EXPECT_EQ(v[0], -1);
  EXPECT_EQ(v[1], 0.5);
  EXPECT_EQ(v[2], 8);
  Mark();
  const double w[3] = {7, 8, 9};
  spring->SetParametersFull(std::array<double, 3>{1, 2, 3}.data(), 4, 5, 6, w);
  EXPECT_EQ(Request(9103).payload, Doubles({1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// A reply holds a count, that many points of three doubles and a tag, then a double, a byte, a
// word and the status. The record has room for 16 points.
TEST_F(Talvex1ProxyTest, PointListsAreBoundedToTheRecord) {
  const double v[3] = {1, 2, 3};
  Call9041Record record{};
  // A marker that shows whether a shorter list writes past its own points.
  record.points[2].x = 42;
  Reply(9041, fake::Writer().U32(0).F64(9.5).U8(1).U32(4).U32(6).bytes);
  EXPECT_EQ(robot->Call9041(v, &record), 6u);
  EXPECT_EQ(record.count, 0);
  EXPECT_EQ(record.value, 9.5);
  EXPECT_EQ(record.flag, 1);
  EXPECT_EQ(record.word, 4u);

  fake::Writer two;
  two.U32(2).F64(1).F64(2).F64(3).U32(10).F64(4).F64(5).F64(6).U32(11).F64(0.5).U8(0).U32(7).U32(8);
  Reply(9041, two.bytes);
  EXPECT_EQ(robot->Call9041(v, &record), 8u);
  EXPECT_EQ(record.count, 2);
  EXPECT_EQ(record.points[1].z, 6);
  EXPECT_EQ(record.points[1].tag, 11u);
  EXPECT_EQ(record.points[2].x, 42);  // untouched
  EXPECT_EQ(record.word, 7u);

  fake::Writer many;
  // Twenty points are announced and 16 are kept, but the other four must still be read. Otherwise
  // the double behind them, 2.5, would be taken from point 16.
  many.U32(20);
  for (int i = 0; i < 20; ++i) {
    many.F64(i).F64(0).F64(0).U32(static_cast<uint32_t>(i));
  }
  many.F64(2.5).U8(1).U32(9).U32(1);
  Reply(9041, many.bytes);
  EXPECT_EQ(robot->Call9041(v, &record), 1u);
  EXPECT_EQ(record.count, 16);
  EXPECT_EQ(record.points[15].tag, 15u);
  EXPECT_EQ(record.value, 2.5);
  EXPECT_EQ(record.word, 9u);

  Reply(9041, fake::Writer().U32(0x7FFFFFFF).bytes);  // announces far more than it holds
  // The payload ends right after the count, so the status reads as 0 and the count is still held
  // to 16.
  EXPECT_EQ(robot->Call9041(v, &record), 0u);
  EXPECT_EQ(record.count, 16);
}

TEST_F(Talvex1ProxyTest, InfoRecordDeliversWordsAndTexts) {
  Reply(9032, fake::Writer().U32(1).U32(2).U32(3).U32(4).Str("alpha").Str("").Str("gamma").U32(99).U32(5).bytes);
  Call9032Record record{};
  EXPECT_EQ(robot->Call9032(&record), 5u);
  EXPECT_EQ(record.word0, 1u);
  EXPECT_EQ(record.word3, 4u);
  ASSERT_NE(record.text0, nullptr);
  EXPECT_STREQ(record.text0, "alpha");
  EXPECT_STREQ(record.text1, "");
  EXPECT_STREQ(record.text2, "gamma");
  // The texts are allocated for the caller, who releases them with free and not delete. An empty
  // text is a string of its own and not null.
  std::free(record.text0);
  std::free(record.text1);
  std::free(record.text2);
}

TEST_F(Talvex1ProxyTest, ButtonSendsItsOneWayMessageWithoutWaiting) {
  std::unique_ptr<CKexButton> button(robot->GetButton());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->GetObjectId(), fake::kButtonId);
  server.SetSilent(true);  // a reply would never come
  Mark();
  button->Call5102(1);
  const fake::Frame message = Request(5102);
  EXPECT_EQ(message.payload, std::vector<uint8_t>{1});
  // This key is outside the pool and the flag is 0, so no key is held for a reply that nobody
  // expects.
  EXPECT_EQ(message.key, 0xFFFE);
  EXPECT_EQ(message.flag, 0);
  EXPECT_EQ(message.target, fake::kButtonId);
  // Request 5100 does wait for an answer, so the server has to speak again first.
  server.SetSilent(false);
  Reply(5100, fake::Writer().U8(1).bytes);
  EXPECT_EQ(button->Call5100(), 1);
}

TEST_F(Talvex1ProxyTest, DestroyingAProxySendsNothing) {
  CKexButton* button = robot->GetButton();
  ASSERT_NE(button, nullptr);
  const size_t before = server.Frames().size();
  delete button;
  robot.reset();
  std::unique_ptr<CKexTalvex> again(ConnectToTalvex("lab"));
  ASSERT_NE(again, nullptr);
  // Reconnecting uses the channel that is still open, so no new announcing packet is sent. The
  // deleted proxies add no frame either.
  EXPECT_EQ(server.Frames().size(), before + 1);  // only the new alias query
}

TEST_F(Talvex1ProxyTest, FailedExchangeReadsEmptyResults) {
  server.CloseConnections();
  ASSERT_TRUE(server.WaitForLiveConnections(0));
  // The server's side is closed first, and the manager learns of it a little later. Calling before
  // that would test a different failure.
  ASSERT_TRUE(WaitUntil([&] { return robot->GetManager()->GetOpenChannelCount() == 0; }));
  unsigned int word = 5;
  EXPECT_EQ(robot->Call9001(&word), 0u);
  // A failed exchange still writes the out values: 5 becomes 0 and "old" becomes an empty text.
  EXPECT_EQ(word, 0u);
  CStr value("old");
  EXPECT_EQ(robot->GetParameter(CStr("x"), value), 0);
  EXPECT_STREQ(value.GetText(), "");
}

TEST_F(Talvex1ProxyTest, OverlongRequestIsNotSent) {
  const size_t before = server.Frames().size();
  // Too long for one request packet, so the call gives 0 without sending anything.
  const std::string name(3000, 'n');
  EXPECT_EQ(robot->SetParameter(CStr(name.c_str()), CStr("v")), 0);
  Reply(2081, fake::Writer().U8(1).bytes);
  EXPECT_EQ(robot->SetParameter(CStr("short"), CStr("v")), 1);
  // Just the short request arrived, which shows that the failed one left nothing behind to spoil
  // it.
  EXPECT_EQ(server.Frames().size(), before + 1);
}

TEST_F(Talvex1ProxyTest, RingEffectsCarryTheirValues) {
  Mark();
  std::unique_ptr<CKexRingSpring> ring(robot->CreateRingSpringFull(1, 2, 3, 4, 5));
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(Request(9046).payload, Doubles({1, 2, 3, 4, 5}));
  Reply(9102, fake::Writer().F64(0.75).U32(2).bytes);
  double value = 0;
  Mark();
  EXPECT_EQ(ring->Call9102(6, &value), 2u);
  EXPECT_EQ(value, 0.75);
  EXPECT_EQ(Request(9102).payload, fake::Writer().U32(6).bytes);
  Mark();
  ring->Call9101(3, 1.25);
  EXPECT_EQ(Request(9101).payload, fake::Writer().U32(3).F64(1.25).bytes);
  // A second pointer to the proxy that the smart pointer owns. This works because removal neither
  // deletes the ring spring nor clears the pointer; otherwise it would be deleted twice.
  CKexRingSpring* pointer = ring.get();
  Mark();
  EXPECT_EQ(robot->RemoveRingSpring(&pointer), 0u);
  EXPECT_EQ(pointer, ring.get());
  EXPECT_EQ(Request(9047).payload, fake::Writer().U32(static_cast<uint32_t>(ring->GetIndex())).bytes);
}

TEST_F(Talvex1ProxyTest, ConcurrentRequestsEachGetTheirOwnReply) {
  // The reply carries the request's own argument back, so a mixed-up key shows.
  server.OnRequest(9042, [](const fake::Frame& frame) {
    fake::Reader reader(frame.payload);
    return std::optional<std::vector<uint8_t>>(fake::Writer().U32(reader.U32() + 1).bytes);
  });
  constexpr int kThreads = 4;
  constexpr unsigned kCalls = 40;
  std::vector<std::unique_ptr<CKexTalvex>> robots;
  for (int i = 0; i < kThreads; ++i) {
    robots.emplace_back(ConnectToTalvex("lab"));
    ASSERT_NE(robots.back(), nullptr);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (unsigned i = 0; i < kCalls; ++i) {
        // The ranges of the threads don't overlap, as 40 calls stay well below 1000. Thread 2 at
        // call 5 sends 2005 and must get 2006, so another thread's reply can't pass for its own.
        const unsigned argument = static_cast<unsigned>(t) * 1000 + i;
        // Two threads share the first proxy; its lock serialises them.
        CKexTalvex& proxy = t == 1 ? *robots[0] : *robots[t];
        // Mismatches are counted in an atomic and checked once after the threads have joined.
        if (proxy.Call9042(argument) != argument + 1) {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  // Each finished request must have given its key back; a lost one would leave fewer than 64 free.
  EXPECT_EQ(CSkywayInternalObjectAdapter::staticAdapter.GetKeys().GetFreeCount(), 64);
}
