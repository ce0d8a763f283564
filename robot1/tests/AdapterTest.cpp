/*
 * Drives the process-wide adapter against a fake server and checks the frames sent, the errors
 * logged and the keys handed back. Resolve starts the connected tests: it looks up the server name
 * "lab", opens a channel if none is open, asks for the alias and returns a proxy. That proxy's
 * manager and channel then go into hand-built requests for Invoke. The adapter is static, so its
 * key pool outlives a single test, and many tests end by checking that 64 keys are free again. The
 * object table and factory tests near the end build their own instances and need no server.
 */
#include "CommunicationManager.h"
#include "Exports.h"
#include "RobotFixture.h"

#include <gmock/gmock.h>

using namespace std::chrono_literals;
using testing::HasSubstr;
using testsupport::WaitUntil;

namespace {

CSkywayInternalObjectAdapter& Adapter() { return CSkywayInternalObjectAdapter::staticAdapter; }

class Talvex1AdapterTest : public RobotFixture {};

// Gives a local object a known type name, so the answer to an alias query about it can be
// predicted byte for byte.
class NamedObject : public CImplementation {
 public:
  NamedObject() { typeName_ = "CTestObject"; }
};

}  // namespace

TEST_F(Talvex1AdapterTest, EmptyPathGivesNullWithoutAMessage) {
  // Mode 1 makes errors appear on stderr, as UnknownServerIsReported shows. Without it the empty
  // capture below would prove nothing.
  SetErrorLogMode(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Adapter().Resolve("", "lab"), nullptr);
  EXPECT_EQ(Adapter().Resolve(nullptr, "lab"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

// Opening the channel costs one empty 513 frame, and the alias query follows as 514 with the path
// as its payload. The query carries key 0, and the free count of 64 afterwards shows that this key
// was returned once the answer arrived.
TEST_F(Talvex1AdapterTest, FirstResolveOpensAChannelAndAsksForTheAlias) {
  IAddressableObject* object = Adapter().Resolve(fake::kRendererPath, "lab");
  auto* robot = dynamic_cast<CKexTalvex*>(object);
  ASSERT_NE(robot, nullptr);
  EXPECT_EQ(robot->GetObjectId(), fake::kRendererId);
  const auto frames = server.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, 513);
  EXPECT_TRUE(frames[0].payload.empty());
  EXPECT_EQ(frames[1].type, 514);
  EXPECT_EQ(frames[1].key, 0);
  EXPECT_EQ(frames[1].flag, 0);
  EXPECT_EQ(frames[1].payload, fake::Writer().Str(fake::kRendererPath).bytes);
  EXPECT_EQ(Adapter().GetKeys().GetFreeCount(), 64);
  // The proxy belongs to the caller of Resolve, so each test deletes what it resolved.
  delete robot;
}

TEST_F(Talvex1AdapterTest, UnknownServerIsReported) {
  SetErrorLogMode(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Adapter().Resolve("a.path", "nobody"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: CORBA Error: Server 'nobody' not found in database\n"
            "ERROR: returnObject = 0 : \"a.path\"\n");
}

TEST_F(Talvex1AdapterTest, NoServerListMeansNoServer) {
  // Closing the API takes away the server list, so the lookup of "lab" fails before any connection
  // is tried.
  CloseTalvexAPI();
  EXPECT_EQ(Adapter().Resolve(fake::kRendererPath, "lab"), nullptr);
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST_F(Talvex1AdapterTest, TwoResolvesShareOneManagerAndChannel) {
  IAddressableObject* robot = Adapter().Resolve(fake::kRendererPath, "lab");
  IAddressableObject* button = Adapter().Resolve(fake::kButtonPath, "lab");
  ASSERT_NE(robot, nullptr);
  ASSERT_NE(dynamic_cast<CKexButton*>(button), nullptr);
  EXPECT_EQ(robot->GetManager(), button->GetManager());
  EXPECT_EQ(robot->GetChannel(), button->GetChannel());
  EXPECT_EQ(server.ConnectionCount(), 1u);
  const auto frames = server.Frames();
  // Three frames are 513, 514 and 514: the second Resolve sends its query on the existing channel
  // without a second 513.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].type, 514);
  EXPECT_EQ(frames[2].payload, fake::Writer().Str(fake::kButtonPath).bytes);
  delete robot;
  delete button;
}

// The server's answer for an unknown path is a type name too, '_SWM_UNDEFINED_TYPE'. It passes
// through the normal path to the proxy factory, which has no such class, so Resolve returns null
// and logs both the failed type and the path.
TEST_F(Talvex1AdapterTest, UndefinedTypeFindsNoProxyClass) {
  SetErrorLogMode(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Adapter().Resolve("no.such.object", "lab"), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("CORBA Error: SWM_QUERY_ALIAS: '_SWM_UNDEFINED_TYPE' not found\n"));
  EXPECT_THAT(err, HasSubstr("returnObject = 0 : \"no.such.object\"\n"));
}

TEST_F(Talvex1AdapterTest, AliasTimeoutDropsAChannelThatWasOpenBefore) {
  // The first value limits the wait for an alias answer, the second is the length of one wait in
  // Invoke. A short alias wait keeps this test quick.
  CSkywayInternalObjectAdapter::SetWaits(300, 1000);
  IAddressableObject* robot = Adapter().Resolve(fake::kRendererPath, "lab");
  ASSERT_NE(robot, nullptr);
  server.SetAliasSilent(true);
  EXPECT_EQ(Adapter().Resolve(fake::kButtonPath, "lab"), nullptr);
  // The channel had already served an earlier Resolve, so the timeout closes it. The next test
  // shows the other case, where the channel was opened by the very call that timed out and stays
  // up.
  EXPECT_TRUE(server.WaitForLiveConnections(0));
  EXPECT_EQ(Adapter().GetKeys().GetFreeCount(), 64);
  delete robot;
}

TEST_F(Talvex1AdapterTest, AliasTimeoutKeepsTheChannelItOpened) {
  CSkywayInternalObjectAdapter::SetWaits(300, 1000);
  // The server goes silent before the first Resolve, so that one call both opens the channel and
  // times out on it. One live connection must remain, and the key must still come back.
  server.SetAliasSilent(true);
  EXPECT_EQ(Adapter().Resolve(fake::kButtonPath, "lab"), nullptr);
  EXPECT_EQ(server.LiveConnections(), 1u);
  EXPECT_EQ(Adapter().GetKeys().GetFreeCount(), 64);
}

TEST_F(Talvex1AdapterTest, InvokeOnAClosedChannelFailsAndFreesTheKey) {
  IAddressableObject* robot = Adapter().Resolve(fake::kRendererPath, "lab");
  ASSERT_NE(robot, nullptr);
  auto* manager = robot->GetManager();
  server.CloseConnections();
  // The close is noticed asynchronously. Without this wait Invoke could still find the channel
  // open and the test would take another path.
  ASSERT_TRUE(WaitUntil([&] { return manager->GetOpenChannelCount() == 0; }));
  CDataPacket request(2048, false);
  CDataPacket reply(2048, false);
  request.SetType(9025);
  request.SetManager(manager);
  request.SetChannel(robot->GetChannel());
  // The failed call must leave the reply empty and return its key; a key lost on each failure
  // would drain the pool of 64.
  EXPECT_FALSE(Adapter().Invoke(request, &reply));
  EXPECT_EQ(reply.GetPayloadLength(), 0u);
  EXPECT_EQ(Adapter().GetKeys().GetFreeCount(), 64);
  delete robot;
}

TEST_F(Talvex1AdapterTest, SilentServerIsGivenUpAfterThirteenWaits) {
  // The alias wait stays long so that the first Resolve succeeds, while each Invoke wait is cut to
  // 20 ms. Thirteen of them give the lower bound of 13 * 20 = 260 ms checked below. No upper bound
  // is set, so a slow machine does not fail the test.
  CSkywayInternalObjectAdapter::SetWaits(10000, 20);
  IAddressableObject* robot = Adapter().Resolve(fake::kRendererPath, "lab");
  ASSERT_NE(robot, nullptr);
  auto* manager = robot->GetManager();
  server.SetSilent(true);
  CDataPacket request(2048, false);
  request.SetType(9025);
  request.SetManager(manager);
  request.SetChannel(robot->GetChannel());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Adapter().Invoke(request, nullptr));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 13 * 20ms);
  // Giving up also closes the channel: the manager counts it as gone as soon as Invoke returns,
  // while the server side may notice a little later and is waited for.
  EXPECT_EQ(manager->GetOpenChannelCount(), 0u);
  EXPECT_TRUE(server.WaitForLiveConnections(0));
  EXPECT_EQ(Adapter().GetKeys().GetFreeCount(), 64);
  delete robot;
}

// Both calls fail on a request that has no manager. The key still reads -2 afterwards, so neither
// call assigned one from the pool.
TEST_F(Talvex1AdapterTest, InvokeWithoutManagerFails) {
  CDataPacket request(2048, false);
  EXPECT_FALSE(Adapter().Invoke(request, nullptr));
  EXPECT_FALSE(Adapter().SendOneway(request));
  EXPECT_EQ(request.GetKey(), -2);
}

// Keys run from 0 to 63. Key 5 is valid but nobody waits on it, 64 lies just past the end and -1
// lies before the start. All three replies must be dropped without changing a key's state, or the
// free count would no longer be 64.
TEST_F(Talvex1AdapterTest, RepliesForKeysNotWaitingAreDropped) {
  CDataPacket late(16, false);
  late.SetType(9000);
  late.SetKey(5);
  late.PutU32(77);
  Adapter().HandleReply(late);
  EXPECT_EQ(Adapter().GetKeys().GetKeyState(5), CSemaphoredKeyGenerator::kFree);
  late.SetKey(64);
  Adapter().HandleReply(late);
  late.SetKey(-1);
  Adapter().HandleReply(late);
  EXPECT_EQ(Adapter().GetKeys().GetFreeCount(), 64);
}

TEST_F(Talvex1AdapterTest, ServingSideAnswersAliasQueries) {
  IAddressableObject* robot = Adapter().Resolve(fake::kRendererPath, "lab");
  ASSERT_NE(robot, nullptr);
  NamedObject named;
  ASSERT_TRUE(named.SetAlias(CStr("robot1.test.object")));
  // Counting the frames sent so far lets the waits below skip the 513 and 514 frames that Resolve
  // produced.
  const size_t before = server.Frames().size();

  CDataPacket query(64, false);
  query.SetType(514);
  query.SetKey(9);
  query.PutString("robot1.test.object");
  // Rebuilding the query from its sent bytes gives a packet in the state of one that came off the
  // network, ready to be read from the start of its payload.
  CDataPacket received(query.PrepareForSend(), query.GetSendSize());
  received.SetChannel(robot->GetChannel());
  // The handler is called directly, but its answer travels over the proxy's real channel to the
  // fake server. It repeats the key of the query, here 9, and carries the type name followed by
  // the object id.
  Adapter().HandleAliasPacket(received);
  auto answer = server.WaitForType(515, before);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->key, 9);
  EXPECT_EQ(answer->payload, fake::Writer().Str("CTestObject").U32(named.GetObjectId()).bytes);

  // The empty path names the first object whose alias was never set.
  IAddressableObject* unaliased = Adapter().GetObjectTable().FindByAlias("");
  ASSERT_NE(unaliased, nullptr);
  // The named object has an alias, so the empty path must pass over it.
  ASSERT_NE(unaliased, &named);
  CDataPacket empty(64, false);
  empty.SetType(514);
  empty.SetKey(10);
  empty.PutString("");
  CDataPacket receivedEmpty(empty.PrepareForSend(), empty.GetSendSize());
  receivedEmpty.SetChannel(robot->GetChannel());
  Adapter().HandleAliasPacket(receivedEmpty);
  // Two answers are expected since the count was taken, one for key 9 and one for key 10, so the
  // last frame is the second answer.
  ASSERT_TRUE(server.WaitForFrames(before + 2));
  const auto frames = server.Frames();
  EXPECT_EQ(frames.back().key, 10);
  EXPECT_EQ(frames.back().payload,
            fake::Writer().Str(unaliased->GetTypeName().GetText()).U32(unaliased->GetObjectId()).bytes);
  delete robot;
}

TEST(Talvex1ObjectTableTest, FullTableRegistersNothingMore) {
  ObjectTable table;
  IAddressableObject object;
  // The same pointer may be registered repeatedly; each call takes a new slot and returns its
  // index, counting up from 0.
  for (uint32_t i = 0; i < ObjectTable::kSize; ++i) {
    ASSERT_EQ(table.Register(&object), i);
  }
  // A full table answers with an id of kSize or more. Such an id is harmless to pass on: lookup
  // gives null, Unregister leaves the count alone and SetAlias returns false.
  const uint32_t overflow = table.Register(&object);
  EXPECT_GE(overflow, ObjectTable::kSize);
  EXPECT_EQ(table.FindById(overflow), nullptr);
  table.Unregister(overflow);
  EXPECT_EQ(table.GetCount(), ObjectTable::kSize);
  // Slot 17 is now the one free place, so the next registration must reuse it.
  table.Unregister(17);
  EXPECT_EQ(table.Register(&object), 17u);
  EXPECT_FALSE(table.SetAlias(overflow, "x"));
}

TEST(Talvex1ObjectTableTest, AliasLookupTakesTheLowestMatch) {
  ObjectTable table;
  IAddressableObject a;
  IAddressableObject b;
  table.Register(&a);
  table.Register(&b);
  // Ids follow registration order, so a is 0 and b is 1. While b alone is "twin" it is found, and
  // the empty alias matches a, which has none set. Once both are "twin", id 0 wins. The comparison
  // is case-sensitive.
  EXPECT_TRUE(table.SetAlias(1, "twin"));
  EXPECT_EQ(table.FindByAlias("twin"), &b);
  EXPECT_EQ(table.FindByAlias(""), &a);
  EXPECT_TRUE(table.SetAlias(0, "twin"));
  EXPECT_EQ(table.FindByAlias("twin"), &a);
  EXPECT_EQ(table.FindByAlias("Twin"), nullptr);
}

// Pairs a type name with a check held as a plain function pointer, so one value list can cover
// unrelated proxy classes.
struct FactoryCase {
  const char* typeName;
  bool (*isExpected)(IAddressableObject*);
};

// Each instantiation has the signature FactoryCase expects. The cast also accepts classes derived
// from T, and gives false for null.
template <typename T>
bool Is(IAddressableObject* object) {
  return dynamic_cast<T*>(object) != nullptr;
}

class Talvex1FactoryTest : public testing::TestWithParam<FactoryCase> {};

TEST_P(Talvex1FactoryTest, TypeNamesBuildTheirProxyClass) {
  CObjectFactory factory;
  IAddressableObject* proxy = factory.CreateProxy(CStr(GetParam().typeName), true);
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(GetParam().isExpected(proxy));
  delete proxy;
  // With false as the second argument even a known name builds nothing.
  EXPECT_EQ(factory.CreateProxy(CStr(GetParam().typeName), false), nullptr);
}

// Both renderer names lead to the same class, CKexTalvex. The type name doubles as the test name,
// which works because these names hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    AllClasses, Talvex1FactoryTest,
    testing::Values(FactoryCase{"CZEL3DOFHapticRenderer", Is<CKexTalvex>},
                    FactoryCase{"CZEL4DOFHapticRenderer", Is<CKexTalvex>}, FactoryCase{"CKexSpring", Is<CKexSpring>},
                    FactoryCase{"CKexDamper", Is<CKexDamper>}, FactoryCase{"CKexConstantForce", Is<CKexConstantForce>},
                    FactoryCase{"CKexBlock", Is<CKexBlock>}, FactoryCase{"CKexCylinder", Is<CKexCylinder>},
                    FactoryCase{"CKexCone", Is<CKexCone>}, FactoryCase{"CKexTorus", Is<CKexTorus>},
                    FactoryCase{"CKexSphere", Is<CKexSphere>}, FactoryCase{"CKexButton", Is<CKexButton>},
                    FactoryCase{"CKexRingSpring", Is<CKexRingSpring>},
                    FactoryCase{"CKexRingDamper", Is<CKexRingDamper>},
                    FactoryCase{"CKexRingConstantForce", Is<CKexRingConstantForce>}),
    [](const testing::TestParamInfo<FactoryCase>& info) { return std::string(info.param.typeName); });

TEST(Talvex1FactoryUnknownTest, UnknownTypeNamesBuildNothing) {
  CObjectFactory factory;
  // A known name followed by one more letter must not match, so the whole name is compared and not
  // a prefix.
  EXPECT_EQ(factory.CreateProxy(CStr("CKexSpringy"), true), nullptr);
  EXPECT_EQ(factory.CreateProxy(CStr("ckexspring"), true), nullptr);
  EXPECT_EQ(factory.CreateProxy(CStr(""), true), nullptr);
}

TEST_F(Talvex1AdapterTest, RendererOfAnotherClassIsRefused) {
  // The path and id stay as they were and the type alone changes. Resolving would then give a
  // spring proxy, which ConnectToTalvex must turn down as it is no renderer.
  server.AddObject(fake::kRendererPath, "CKexSpring", fake::kRendererId);
  EXPECT_EQ(ConnectToTalvex("lab"), nullptr);
}
