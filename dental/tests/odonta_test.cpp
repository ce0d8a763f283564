// OdontaAPI driven through its exports against the fake simulator.
#include "OdontaAPI/OdontaAPI.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "fake_simulator.h"

namespace dental_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The action texts are compared byte for byte with what the fake receives, so a change in spacing
// or quoting fails the tests.
const std::string kSaveSnapshotAction = "<Action name=\"saveSnapshot\"/>";
const std::string kLoadSnapshotAction = "<Action name=\"loadSnapshot\"/>";
const std::string kGetLogAction = "<Action name=\"getLog\"/>";

std::string LastError() {
  // Uses EXPECT below because ASSERT needs a function that returns void.
  char text[OD_ERROR_BUFFER_SIZE];
  EXPECT_EQ(odGetError(text), 0);
  return text;
}

// A known error text that no network call gives.
void MarkLastError() {
  // Eight bytes are enough, because the call fails on the missing source file and writes no reply.
  char reply[8];
  EXPECT_EQ(odLoadSnapshot("127.0.0.1", "/nonexistent/dental/file", reply), -1);
  EXPECT_EQ(LastError(), "file handling");
}

// A file that cannot be opened reads as an empty string, so comparing it with non-empty content
// fails.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the file or replaces its whole content; the folder must already exist.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A reply buffer of exactly the documented size, so that AddressSanitizer sees any
// write past it.
struct ReplyBuffer {
  std::unique_ptr<char[]> bytes{new char[OD_REPLY_BUFFER_SIZE]};
  // The fill value is the one Untouched() looks for, so the two must change together.
  ReplyBuffer() { std::memset(bytes.get(), 'x', OD_REPLY_BUFFER_SIZE); }
  char* get() { return bytes.get(); }
  // Scans the whole buffer, so even a lone terminating NUL written by a failing call is noticed.
  bool Untouched() const {
    for (int i = 0; i < OD_REPLY_BUFFER_SIZE; ++i)
      if (bytes[i] != 'x') return false;
    return true;
  }
};

// Makes a new folder for each object and removes it with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern must end in them and be
    // writable.
    std::string pattern = (fs::temp_directory_path() / "odonta-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code form of remove_all reports failure through its argument, which keeps a failed
    // removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs a call on its own thread so that a hang shows up as a failure. Declare it before
// the fake simulator: the fake closes its connections when it goes, which ends a hung
// call before this waits for it.
class PendingCall {
 public:
  // launch::async forces a separate thread; a deferred call would not start until get(), and
  // wait_for would never report it ready. The future's destructor also waits for the call to
  // return, which is why the order of declaration matters.
  void Start(std::function<int()> call) { result_ = std::async(std::launch::async, std::move(call)); }
  // The call's result, or 99 when it has not returned within the time-out.
  int Wait(std::chrono::seconds timeout = 20s) {
    // 99 differs from both results the tests expect, 0 and -1. After a 99 Wait may be called
    // again, but get() empties the future, so a result can be fetched once per Start.
    if (result_.wait_for(timeout) != std::future_status::ready) return 99;
    return result_.get();
  }

 private:
  std::future<int> result_;
};

// ---------------------------------------------------------------------------------
// odSendXML

TEST(OdontaSendXML, SendsOneFrameAndCopiesReply) {
  FakeSimulator fake("127.0.0.70");
  fake.Script({ReadFrame(), SendFrame("hello")});
  ReplyBuffer reply;
  EXPECT_EQ(odSendXML("127.0.0.70", "<a/>", reply.get()), 0);
  EXPECT_STREQ(reply.get(), "hello");
  // The fake fills in the session on its own thread, and clientClosed only after the script, so
  // the session is read once it has ended.
  ASSERT_TRUE(fake.WaitSessions(1));
  const Session session = fake.Sessions().at(0);
  // The bytes are spelled out instead of built with EncodeFrame: the length is 4, so the text's
  // terminating NUL is neither counted nor sent.
  EXPECT_EQ(session.received, std::string("\x04\x00\x00\x00<a/>", 8));
  EXPECT_TRUE(session.clientClosed) << "each call closes its connection";
}

TEST(OdontaSendXML, EmptyReplyIsEmptyText) {
  FakeSimulator fake("127.0.0.71");
  // A length of 0 is a complete reply, not a failure; the caller gets just the NUL.
  fake.Script({ReadFrame(), SendFrame("")});
  ReplyBuffer reply;
  EXPECT_EQ(odSendXML("127.0.0.71", "<query/>", reply.get()), 0);
  EXPECT_STREQ(reply.get(), "");
}

TEST(OdontaSendXML, EachCallUsesItsOwnConnection) {
  FakeSimulator fake("127.0.0.72");
  // Each script serves one connection. A client that kept the first one open would never get
  // "two", and WaitSessions(2) would not be met.
  fake.Script({ReadFrame(), SendFrame("one")});
  fake.Script({ReadFrame(), SendFrame("two")});
  ReplyBuffer reply;
  EXPECT_EQ(odSendXML("127.0.0.72", "<first/>", reply.get()), 0);
  EXPECT_STREQ(reply.get(), "one");
  EXPECT_EQ(odSendXML("127.0.0.72", "<second/>", reply.get()), 0);
  EXPECT_STREQ(reply.get(), "two");
  ASSERT_TRUE(fake.WaitSessions(2));
  EXPECT_EQ(fake.Sessions().at(1).frames, std::vector<std::string>{"<second/>"});
}

TEST(OdontaSendXML, LocalhostNamesLoopback) {
  FakeSimulator fake("127.0.0.1");
  fake.Script({ReadFrame(), SendFrame("here")});
  ReplyBuffer reply;
  EXPECT_EQ(odSendXML("localhost", "<ping/>", reply.get()), 0);
  EXPECT_STREQ(reply.get(), "here");
}

TEST(OdontaSendXML, LongestReplyFillsBuffer) {
  // One byte less than the buffer, which leaves room for just the terminating NUL.
  const std::string text = PatternBytes(3, OD_REPLY_BUFFER_SIZE - 1);
  std::string printable = text;
  // Maps each byte to a letter, for example 27 % 26 = 1 to 'b', so that no NUL inside the text
  // cuts the comparison short. The unsigned cast keeps bytes above 127 from giving a negative
  // remainder.
  for (char& c : printable) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
  FakeSimulator fake("127.0.0.73");
  fake.Script({ReadFrame(), SendFrame(printable)});
  ReplyBuffer reply;
  EXPECT_EQ(odSendXML("127.0.0.73", "<big/>", reply.get()), 0);
  EXPECT_EQ(std::string(reply.get()), printable);
}

TEST(OdontaSendXML, ReplyLongerThanBufferIsDrainedAndFails) {
  // Sets a known text first, so the check at the end can tell that this failure left it alone.
  MarkLastError();
  FakeSimulator fake("127.0.0.74");
  // Far more than the socket buffers hold: the fake finishes only when it is read.
  constexpr std::uint32_t kLength = 32u << 20;
  // The pattern is generated while sending, so the fake does not hold the 32 MiB in memory.
  fake.Script({ReadFrame(), SendGeneratedFrame(kLength, 4)});
  ReplyBuffer reply;
  EXPECT_EQ(odSendXML("127.0.0.74", "<big/>", reply.get()), -1);
  EXPECT_TRUE(reply.Untouched());
  ASSERT_TRUE(fake.WaitSessions(1));
  const Session session = fake.Sessions().at(0);
  EXPECT_TRUE(session.scriptDone) << "the whole oversized frame was taken";
  // The 4 length bytes plus 33,554,432 data bytes.
  EXPECT_EQ(session.sent, 4u + kLength);
  EXPECT_EQ(LastError(), "file handling") << "the last-error text is unchanged";
}

TEST(OdontaSendXML, LengthWithTopBitIsRefusedAtOnce) {
  PendingCall call;
  FakeSimulator fake("127.0.0.75");
  // The fake announces 2 GiB and then sends nothing: a client that tried to read it
  // would wait for ever.
  fake.Script({ReadFrame(), SendRaw(EncodeLength(0x80000000u)), Stall()});
  ReplyBuffer reply;
  call.Start([&] { return odSendXML("127.0.0.75", "<a/>", reply.get()); });
  // Refusal gives -1; a client still waiting for the announced data would give 99.
  EXPECT_EQ(call.Wait(), -1);
  EXPECT_TRUE(reply.Untouched());
}

// One way for a reply to break off, with the address its fake listens on.
struct BrokenReply {
  const char* name;
  const char* ip;
  std::vector<Step> tail;  // what the fake does after reading the request
};
// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of a dump of the object's bytes.
void PrintTo(const BrokenReply& c, std::ostream* os) { *os << c.name; }

class OdontaBrokenReply : public ::testing::TestWithParam<BrokenReply> {};

TEST_P(OdontaBrokenReply, FailsWithoutTouchingReplyOrError) {
  MarkLastError();
  FakeSimulator fake(GetParam().ip);
  // The request is read before any close: closing a TCP socket with unread data sends a reset
  // instead of an orderly end of stream.
  std::vector<Step> steps{ReadFrame()};
  steps.insert(steps.end(), GetParam().tail.begin(), GetParam().tail.end());
  fake.Script(steps);
  ReplyBuffer reply;
  EXPECT_EQ(odSendXML(GetParam().ip, "<a/>", reply.get()), -1);
  EXPECT_TRUE(reply.Untouched());
  EXPECT_EQ(LastError(), "file handling");
}

// The cases stop after 0 bytes, after 2 of the 4 length bytes, and after 3 of 10 announced data
// bytes. The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, OdontaBrokenReply,
    ::testing::Values(BrokenReply{"ClosedBeforeReply", "127.0.0.76", {CloseNow()}},
                      BrokenReply{
                          "ClosedInsideLength", "127.0.0.77", {SendRaw(std::string("\x05\x00", 2)), CloseNow()}},
                      BrokenReply{"ClosedInsideData", "127.0.0.78", {SendRaw(EncodeLength(10) + "abc"), CloseNow()}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Saving a snapshot or the log

struct SaveCase {
  const char* name;
  // Both save exports share this signature, so one set of test bodies covers them.
  int (*save)(const char*, const char*, char*);
  // The exact text the export must send as its only frame.
  std::string action;
  const char* ip;
};
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class OdontaSave : public ::testing::TestWithParam<SaveCase> {
 protected:
  // GoogleTest builds a new fixture for each test, so no output file is carried over from one test
  // to the next.
  TempDir dir_;
};

TEST_P(OdontaSave, WritesFileBytesAndCopiesReply) {
  const SaveCase& c = GetParam();
  // Larger than one chunk, with every byte value, NULs included.
  const std::string content = PatternBytes(11, 3 * 65536 + 17);
  FakeSimulator fake(c.ip);
  // The order on the wire is fixed: the file's frame comes first, then the reply text.
  fake.Script({ReadFrame(), SendFrame(content), SendFrame("saved")});
  const fs::path target = dir_.path() / "out.bin";
  // The old file has 1,048,576 bytes and the new content 196,625, so a missing truncation would
  // leave a tail of 'z' and fail the comparison.
  WriteFile(target, std::string(1 << 20, 'z'));  // longer than the new file: truncated
  ReplyBuffer reply;
  EXPECT_EQ(c.save(c.ip, target.c_str(), reply.get()), 0);
  EXPECT_STREQ(reply.get(), "saved");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary strings.
  EXPECT_TRUE(ReadFile(target) == content);
  ASSERT_TRUE(fake.WaitSessions(1));
  EXPECT_EQ(fake.Sessions().at(0).received, EncodeFrame(c.action)) << "only the action is sent";
}

TEST_P(OdontaSave, MissingFolderSetsFileHandlingAndStillReplies) {
  const SaveCase& c = GetParam();
  FakeSimulator fake(c.ip);
  fake.Script({ReadFrame(), SendFrame(PatternBytes(2, 200000)), SendFrame("saved")});
  const fs::path target = dir_.path() / "no-such-folder" / "out.bin";
  ReplyBuffer reply;
  // A file that cannot be written does not fail the call: the result is 0 and the reply arrives,
  // and only the last-error text tells of it. A caller that needs the file has to look at that
  // text too.
  EXPECT_EQ(c.save(c.ip, target.c_str(), reply.get()), 0);
  EXPECT_STREQ(reply.get(), "saved") << "the file bytes were read past";
  EXPECT_EQ(LastError(), "file handling");
  EXPECT_FALSE(fs::exists(target));
}

// A file frame of length 0 means there is no file: the target is not even created, while the reply
// is still delivered and the call succeeds.
TEST_P(OdontaSave, EmptyFileFrameWritesNothing) {
  const SaveCase& c = GetParam();
  MarkLastError();
  FakeSimulator fake(c.ip);
  fake.Script({ReadFrame(), SendFrame(""), SendFrame("nothing")});
  const fs::path target = dir_.path() / "out.bin";
  ReplyBuffer reply;
  EXPECT_EQ(c.save(c.ip, target.c_str(), reply.get()), 0);
  EXPECT_STREQ(reply.get(), "nothing");
  EXPECT_FALSE(fs::exists(target));
}

TEST_P(OdontaSave, FileFrameCutShortSetsFileHandlingAndFails) {
  const SaveCase& c = GetParam();
  FakeSimulator fake(c.ip);
  // Announces 100,000 bytes, sends 5,000 and closes, so neither the rest of the file nor a reply
  // can follow.
  fake.Script({ReadFrame(), SendRaw(EncodeLength(100000) + std::string(5000, 'f')), CloseNow()});
  const fs::path target = dir_.path() / "out.bin";
  ReplyBuffer reply;
  // Unlike a target that cannot be opened, a cut stream fails the call, since no reply can be read
  // after it.
  EXPECT_EQ(c.save(c.ip, target.c_str(), reply.get()), -1);
  EXPECT_TRUE(reply.Untouched());
  EXPECT_EQ(LastError(), "file handling");
}

TEST_P(OdontaSave, LargeFileIsStreamedWhole) {
  const SaveCase& c = GetParam();
  // 4,194,304 bytes, or 64 pieces of 65,536.
  constexpr std::uint32_t kSize = 4u << 20;
  FakeSimulator fake(c.ip);
  fake.Script({ReadFrame(), SendGeneratedFrame(kSize, 9), SendFrame("big")});
  const fs::path target = dir_.path() / "big.bin";
  ReplyBuffer reply;
  EXPECT_EQ(c.save(c.ip, target.c_str(), reply.get()), 0);
  EXPECT_STREQ(reply.get(), "big");
  EXPECT_TRUE(ReadFile(target) == PatternBytes(9, kSize));
}

// Each export runs through all the OdontaSave tests with its own action and address.
INSTANTIATE_TEST_SUITE_P(Exports, OdontaSave,
                         ::testing::Values(SaveCase{"Snapshot", odSaveSnapshot, kSaveSnapshotAction, "127.0.0.80"},
                                           SaveCase{"LogFile", odSaveLogFile, kGetLogAction, "127.0.0.81"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Loading a snapshot

class OdontaLoad : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(OdontaLoad, SendsActionThenWholeFile) {
  // 327,683 bytes, five times 65,536 and 3 more, so the size is not a multiple of that block.
  const std::string content = PatternBytes(21, 5 * 65536 + 3);
  const fs::path source = dir_.path() / "snapshot.bin";
  WriteFile(source, content);
  FakeSimulator fake("127.0.0.83");
  // Two reads, because the action and the file arrive as separate frames before the reply is due.
  fake.Script({ReadFrame(), ReadFrame(), SendFrame("loaded")});
  ReplyBuffer reply;
  EXPECT_EQ(odLoadSnapshot("127.0.0.83", source.c_str(), reply.get()), 0);
  EXPECT_STREQ(reply.get(), "loaded");
  ASSERT_TRUE(fake.WaitSessions(1));
  const Session session = fake.Sessions().at(0);
  // Comparing the raw stream checks the order of the frames and their lengths, and that nothing
  // else is sent.
  EXPECT_TRUE(session.received == EncodeFrame(kLoadSnapshotAction) + EncodeFrame(content));
  EXPECT_EQ(ReadFile(source), content) << "the source file is left as it was";
}

struct UnreadableSource {
  const char* name;
  const char* ip;
  // Prepares the path before the call; the lambdas in the case list capture nothing, so they
  // convert to this plain function pointer.
  void (*make)(const fs::path& path);
};
void PrintTo(const UnreadableSource& c, std::ostream* os) { *os << c.name; }

class OdontaLoadUnreadable : public ::testing::TestWithParam<UnreadableSource> {
 protected:
  TempDir dir_;
};

TEST_P(OdontaLoadUnreadable, FailsWithFileHandlingBeforeConnecting) {
  const fs::path source = dir_.path() / "snapshot.bin";
  GetParam().make(source);
  FakeSimulator fake(GetParam().ip);
  // Waits for the first connection, whichever call makes it. That should be the later odSendXML,
  // as the count of 1 and the single "<after/>" frame confirm.
  fake.Script({ReadFrame(), SendFrame("marker")});
  ReplyBuffer reply;
  EXPECT_EQ(odLoadSnapshot(GetParam().ip, source.c_str(), reply.get()), -1);
  // Has to be checked before odSendXML, which writes its reply into the same buffer.
  EXPECT_TRUE(reply.Untouched());
  EXPECT_EQ(LastError(), "file handling");
  // Had the failed call connected, its connection would have been taken first.
  EXPECT_EQ(odSendXML(GetParam().ip, "<after/>", reply.get()), 0);
  ASSERT_TRUE(fake.WaitSessions(1));
  EXPECT_EQ(fake.ConnectionCount(), 1u);
  EXPECT_EQ(fake.Sessions().at(0).frames, std::vector<std::string>{"<after/>"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OdontaLoadUnreadable,
    ::testing::Values(UnreadableSource{"Missing", "127.0.0.84", [](const fs::path&) {}},
                      UnreadableSource{"Empty", "127.0.0.85", [](const fs::path& p) { WriteFile(p, ""); }},
                      UnreadableSource{"Folder", "127.0.0.86", [](const fs::path& p) { fs::create_directory(p); }},
                      UnreadableSource{"FourGiB", "127.0.0.87",
                                       [](const fs::path& p) {
                                         // Sparse: takes no room on disk.
                                         WriteFile(p, "");
                                         // 4,294,967,296 bytes, one more than the largest value a
                                         // 4-byte frame length can hold. The shift is done in
                                         // off_t because it would overflow an int.
                                         ASSERT_EQ(truncate(p.c_str(), off_t{1} << 32), 0);
                                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Connection failures

// A listener whose accept queue is full drops further connection requests, so the
// connect attempt runs into its time-out.
TEST(OdontaConnect, SilentHostTimesOut) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  // Lets bind succeed while connections of an earlier run on this address are still in TIME_WAIT.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kFakeSimulatorPort);
  inet_pton(AF_INET, "127.0.0.93", &address.sin_addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // With a backlog of 0 Linux still queues one connection. The filler takes that place and nothing
  // calls accept, so the queue stays full.
  ASSERT_EQ(listen(listener, 0), 0);
  const int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  PendingCall call;
  ReplyBuffer reply;
  call.Start([&] { return odSendXML("127.0.0.93", "<a/>", reply.get()); });
  // Waits longer than the default 20 seconds, to leave room for the library's own connect
  // time-out; a 99 here would mean that it never gave up.
  EXPECT_EQ(call.Wait(60s), -1);
  EXPECT_EQ(LastError(), "unable to connect");
  // Both sockets stay open until the call has returned: closing the listener earlier would turn
  // the silence into a refused connection, which is a different case.
  close(filler);
  close(listener);
}

struct ExchangeCase {
  const char* name;
  // The second argument is the XML text for odSendXML and a file path for the other exports.
  int (*call)(const char* host, const char* path, char* reply);
};
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class OdontaUnreachable : public ::testing::TestWithParam<ExchangeCase> {
 protected:
  TempDir dir_;
};

TEST_P(OdontaUnreachable, NothingListeningGivesUnableToConnect) {
  const fs::path file = dir_.path() / "snapshot.bin";
  WriteFile(file, "snapshot");  // readable, so that loading gets as far as connecting
  // Leaves "file handling" behind, so that "unable to connect" below can only come from the call
  // under test.
  MarkLastError();
  ReplyBuffer reply;
  // Comparing with a std::string compares the characters; two char pointers would compare
  // addresses.
  const std::string argument = GetParam().name == std::string("SendXML") ? "<a/>" : file.string();
  EXPECT_EQ(GetParam().call("127.0.0.90", argument.c_str(), reply.get()), -1);
  EXPECT_EQ(LastError(), "unable to connect");
  EXPECT_TRUE(reply.Untouched());
  // The save exports get this existing file as their target, so one that opened it for writing
  // before connecting would have emptied it.
  EXPECT_EQ(ReadFile(file), "snapshot");
}

TEST_P(OdontaUnreachable, UnparsableHostGivesUnableToConnect) {
  const fs::path file = dir_.path() / "snapshot.bin";
  WriteFile(file, "snapshot");
  MarkLastError();
  ReplyBuffer reply;
  const std::string argument = GetParam().name == std::string("SendXML") ? "<a/>" : file.string();
  // With only three parts this is no valid dotted address for inet_pton, though inet_aton would
  // read it as 1.2.0.3.
  EXPECT_EQ(GetParam().call("1.2.3", argument.c_str(), reply.get()), -1);
  EXPECT_EQ(LastError(), "unable to connect");
}

// The case names are also used by the tests: "SendXML" selects the XML argument, so renaming it
// would pass a file path as XML.
INSTANTIATE_TEST_SUITE_P(Exports, OdontaUnreachable,
                         ::testing::Values(ExchangeCase{"SendXML", odSendXML},
                                           ExchangeCase{"SaveSnapshot", odSaveSnapshot},
                                           ExchangeCase{"SaveLogFile", odSaveLogFile},
                                           ExchangeCase{"LoadSnapshot", odLoadSnapshot}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Arguments and the last-error text

TEST(OdontaArguments, NullPointersFail) {
  char reply[16];
  // One pointer is null in each call, and each call must answer -1 instead of crashing.
  EXPECT_EQ(odSendXML(nullptr, "<a/>", reply), -1);
  EXPECT_EQ(odSendXML("127.0.0.91", nullptr, reply), -1);
  EXPECT_EQ(odSendXML("127.0.0.91", "<a/>", nullptr), -1);
  EXPECT_EQ(odSaveSnapshot("127.0.0.91", nullptr, reply), -1);
  EXPECT_EQ(odSaveLogFile(nullptr, "/tmp/x", reply), -1);
  EXPECT_EQ(odLoadSnapshot("127.0.0.91", nullptr, reply), -1);
  EXPECT_EQ(odGetError(nullptr), -1);
}

// Four threads make failing calls while a fifth keeps reading the shared last-error text and looks
// for a mixture of two messages.
TEST(OdontaLastError, ConcurrentFailuresNeverTearTheText) {
  std::atomic<bool> torn{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; the other
    // variables outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      char reply[16];
      for (int i = 0; i < 300; ++i) {
        // Threads with an odd and an even t make opposite calls at the same i: at i = 0, t = 0
        // sends XML and t = 1 loads a file. Both error texts are therefore written side by side.
        if ((i + t) % 2) odLoadSnapshot("127.0.0.92", "/nonexistent/dental/file", reply);
        else odSendXML("127.0.0.92", "<a/>", reply);
      }
      ++finished;
    });
  }
  threads.emplace_back([&] {
    // The 4 must match the number of writing threads, or the reader stops too early or never.
    while (finished.load() < 4) {
      char text[OD_ERROR_BUFFER_SIZE];
      odGetError(text);
      const std::string s = text;
      // The empty text is allowed because the reader may run before the first failure. torn is
      // only ever set, so one bad read is enough to fail the test.
      if (s != "" && s != "file handling" && s != "unable to connect") torn = true;
    }
  });
  // All threads must end before the results are read and the shared variables go out of scope.
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn.load());
  const std::string last = LastError();
  // Which thread fails last is not fixed, so either message is right, but after this many failures
  // the text can no longer be empty.
  EXPECT_TRUE(last == "file handling" || last == "unable to connect") << last;
}

}  // namespace
}  // namespace dental_test
