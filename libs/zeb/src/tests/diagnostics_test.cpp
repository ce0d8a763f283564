/*
 * Checks the diagnostics calls from outside: assertion reports, the message log, time stamps,
 * message printing, the message queue, the overrun counter and socket error names. Much of this
 * depends on state shared by the whole process, so fixtures and guards change the working
 * directory, the TZ variable and the dispatcher's queue mode for one test and then put them back.
 * In the queued printing tests a call posts records to the dispatcher and Drain reads them back
 * for comparison. Table-driven tests run one body over many cases, and PrintTo names the failing
 * case.
 */
#include <zeb/zdiagnostics.h>
#include <zeb/zthread.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs each test in its own empty directory, where "message.log" lands.
class InTemporaryDirectory : public testing::Test {
 protected:
  void SetUp() override {
    // Saved before anything can fail, because TearDown runs even when an assertion stops SetUp.
    mPrevious = std::filesystem::current_path();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/zeb-diagnostics-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mDirectory = pattern;
    std::filesystem::current_path(mDirectory);
  }
  void TearDown() override {
    // Leave the directory before deleting it, or the process would be left with a working
    // directory that no longer exists.
    std::filesystem::current_path(mPrevious);
    std::filesystem::remove_all(mDirectory);
  }
  // A missing log file gives an empty list, so a test that expects lines fails on the count.
  std::vector<std::string> LogLines() {
    std::ifstream log(mDirectory / "message.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  std::filesystem::path mPrevious;
  std::filesystem::path mDirectory;
};

// Sets TZ for one test and puts the old value back.
class FixedTimeZone {
 public:
  explicit FixedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    mHadOld = old != nullptr;
    if (old) {
      // Copied, because the setenv below may invalidate the pointer that getenv returned.
      mOld = old;
    }
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again, so that local time conversions use the new zone.
    tzset();
  }
  ~FixedTimeZone() {
    if (mHadOld) {
      setenv("TZ", mOld.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // An unset TZ means the system's zone while an empty one means UTC, so an empty mOld alone could
  // not tell which to restore.
  bool mHadOld;
  std::string mOld;
};

// Takes the month as 1 to 12 and reads the fields as UTC whatever TZ says, since timegm ignores
// the zone. 3 March 2009 14:05:09 with 42 ms gives 1236089109 seconds, so 1236089109042000
// microseconds.
Timestamp MakeUtcTimestamp(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  Timestamp stamp;
  stamp.mMicroseconds = static_cast<std::int64_t>(timegm(&fields)) * 1000000 + millisecond * 1000;
  return stamp;
}

// ---------------------------------------------------------------- assertions and log

using AssertionTest = InTemporaryDirectory;

TEST_F(AssertionTest, ReportsOnStandardOutputAndInLogThenReturns) {
  testing::internal::CaptureStdout();
  AssertionFailed("zsocket", 42, "mSocket == -1");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "assertion \"mSocket == -1\" failed: file zsocket:42\n");
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the end is compared, because the log line starts with a time stamp that changes on each
  // run.
  EXPECT_TRUE(lines[0].ends_with(" : assertion \"mSocket == -1\" failed: file zsocket:42")) << lines[0];
}

TEST_F(AssertionTest, NullExpressionAndFilePrintAsEmptyText) {
  testing::internal::CaptureStdout();
  AssertionFailed(nullptr, 7, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "assertion \"\" failed: file :7\n");
}

TEST_F(AssertionTest, LongExpressionIsCutToTheBuffer) {
  std::string expression(3000, 'x');
  testing::internal::CaptureStdout();
  AssertionFailed("f", 1, expression.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  // 3000 characters do not fit: the text stops at 1023 characters and the newline makes 1024, so
  // the file and line after the expression are lost.
  EXPECT_EQ(out.size(), 1023u + 1u);
}

using LogTest = InTemporaryDirectory;

TEST_F(LogTest, AppendsTimeStampedLines) {
  // With local time equal to UTC, timegm below can turn the logged fields back into seconds.
  FixedTimeZone zone("UTC0");
  // Cut to whole seconds, as the logged time is compared without its milliseconds. A
  // full-precision start of 12.900 would wrongly exceed a line logged at 12.950 and read back as
  // 12.
  std::int64_t before = Timestamp::Now().mMicroseconds / 1000000;
  LogMessage("hello %d", 5);
  LogMessage("%s", "second");
  std::int64_t after = Timestamp::Now().mMicroseconds / 1000000;

  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  // The order is day, month, year, and a colon, not a dot, stands before the milliseconds.
  std::regex format(R"((\d\d)-(\d\d)-(\d{4}) (\d\d):(\d\d):(\d\d):(\d{3}) : hello 5)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, format)) << lines[0];
  tm fields{};
  fields.tm_mday = std::stoi(match[1]);
  fields.tm_mon = std::stoi(match[2]) - 1;
  fields.tm_year = std::stoi(match[3]) - 1900;
  fields.tm_hour = std::stoi(match[4]);
  fields.tm_min = std::stoi(match[5]);
  fields.tm_sec = std::stoi(match[6]);
  std::int64_t logged = timegm(&fields);
  EXPECT_GE(logged, before);
  EXPECT_LE(logged, after);
  EXPECT_TRUE(lines[1].ends_with(":") == false && lines[1].ends_with(" : second"));
}

// ---------------------------------------------------------------- time stamps

struct TimestampCase {
  // The date and time fields are UTC; text is the same moment as local time in zone.
  const char* zone;
  int year, month, day, hour, minute, second, millisecond;
  const char* text;
};

// GoogleTest finds this overload by argument type and uses it to show the parameter; without it
// the struct would be printed as raw bytes.
void PrintTo(const TimestampCase& c, std::ostream* out) { *out << c.zone << " " << c.text; }

class TimestampTextTest : public testing::TestWithParam<TimestampCase> {};

TEST_P(TimestampTextTest, FormatsLocalTime) {
  const TimestampCase& c = GetParam();
  FixedTimeZone zone(c.zone);
  Timestamp stamp = MakeUtcTimestamp(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond);
  EXPECT_EQ(stamp.ToString(), c.text);
}

// POSIX zone strings give the offset to add to local time to reach UTC, so the minus in XYZ-2
// means ahead of UTC: 23:59:59 on 31 December becomes 01:59:59 on 1 January.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimestampTextTest,
    testing::Values(TimestampCase{"UTC0", 2009, 3, 3, 14, 5, 9, 42, "03-03-2009 14:05:09:042"},
                    TimestampCase{"UTC0", 2010, 12, 31, 23, 59, 59, 999, "31-12-2010 23:59:59:999"},
                    // Two hours east of UTC: the local date moves on.
                    TimestampCase{"XYZ-2", 2010, 12, 31, 23, 59, 59, 999, "01-01-2011 01:59:59:999"},
                    TimestampCase{"UTC0", 1970, 1, 1, 0, 0, 0, 0, "01-01-1970 00:00:00:000"}));

TEST(TimestampTest, NowHasMillisecondResolution) {
  Timestamp now = Timestamp::Now();
  EXPECT_EQ(now.mMicroseconds % 1000, 0);
  // 1230768000 seconds is the start of 1 January 2009 UTC.
  EXPECT_GT(now.mMicroseconds, 1230768000LL * 1000000);  // after 2009
}

TEST(TimestampTest, MicrosecondsBelowAMillisecondAreCut) {
  FixedTimeZone zone("UTC0");
  Timestamp stamp = MakeUtcTimestamp(2009, 3, 3, 14, 5, 9, 42);
  // The stamp is now 42.999 ms past the second; rounding would print 043, cutting keeps 042.
  stamp.mMicroseconds += 999;
  EXPECT_EQ(stamp.ToString(), "03-03-2009 14:05:09:042");
}

// ---------------------------------------------------------------- printing

// Switches the dispatcher to its queue and reads back what a call posted.
class QueuedDispatcher : public testing::Test {
 protected:
  void SetUp() override {
    // The dispatcher is one shared object, so records left by an earlier test would otherwise show
    // up in Drain.
    MessageDispatcher::Instance().Queue().Flush();
    MessageDispatcher::Instance().SetQueued(true);
  }
  void TearDown() override {
    // PrintMessageConsoleTest has no fixture and counts on the dispatcher being back in direct
    // printing mode.
    MessageDispatcher::Instance().SetQueued(false);
    MessageDispatcher::Instance().Queue().Flush();
  }
  std::vector<MessageRecord> Drain() {
    std::vector<MessageRecord> records;
    MessageRecord record;
    while (MessageDispatcher::Instance().Queue().Get(&record)) {
      records.push_back(record);
    }
    return records;
  }
};

struct ChunkCase {
  // Characters passed in, then the expected length and index of each record. A message that fits
  // one record has index -1; a split one counts from 0.
  std::size_t length;
  std::vector<std::size_t> chunkLengths;
  std::vector<int> chunkIndices;
};

void PrintTo(const ChunkCase& c, std::ostream* out) { *out << c.length << " characters"; }

// TEST_P needs the parameter interface, which is added here to a fixture that is otherwise not
// parameterised.
class PrintMessageChunkTest : public QueuedDispatcher, public testing::WithParamInterface<ChunkCase> {};

TEST_P(PrintMessageChunkTest, SplitsInto255CharacterRecords) {
  const ChunkCase& c = GetParam();
  std::string text;
  for (std::size_t i = 0; i < c.length; ++i) {
    // 255 is not a multiple of 26, so each chunk starts on another letter (a, then v, then q), and
    // swapped or repeated chunks would spoil the joined text.
    text += static_cast<char>('a' + i % 26);
  }
  ASSERT_TRUE(PrintMessage(4, "%s", text.c_str()));
  auto records = Drain();
  ASSERT_EQ(records.size(), c.chunkLengths.size());
  std::string joined;
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(std::strlen(records[i].mText), c.chunkLengths[i]) << "record " << i;
    EXPECT_EQ(records[i].mChunkIndex, c.chunkIndices[i]) << "record " << i;
    // Only the final record carries mLast, which tells a reader that the message is complete.
    EXPECT_EQ(records[i].mLast, i + 1 == records.size()) << "record " << i;
    EXPECT_EQ(records[i].mLevel, 4);
    EXPECT_EQ(records[i].mThreadID, ZThread::GetCurrentThreadID());
    joined += records[i].mText;
  }
  // substr stops at the end of a shorter text, so the 2047 limit matters only in the 3000
  // character case.
  EXPECT_EQ(joined, text.substr(0, 2047));
}

// The lengths sit on the borders: 255 still fits one record, 256 spills a single character into a
// second, and 510 fills two without adding an empty third.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PrintMessageChunkTest,
    testing::Values(ChunkCase{1, {1}, {-1}}, ChunkCase{255, {255}, {-1}}, ChunkCase{256, {255, 1}, {0, 1}},
                    ChunkCase{510, {255, 255}, {0, 1}}, ChunkCase{600, {255, 255, 90}, {0, 1, 2}},
                    // Formatting stops at 2047 characters: eight full chunks and seven.
                    ChunkCase{3000, {255, 255, 255, 255, 255, 255, 255, 255, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8}}));

using PrintMessageTest = QueuedDispatcher;

TEST_F(PrintMessageTest, EmptyTextPostsNothingAndFails) {
  // Empty text counts as a failure, whereas the null format in the next test counts as success;
  // neither posts a record.
  EXPECT_FALSE(PrintMessage(0, "%s", ""));
  EXPECT_TRUE(Drain().empty());
}

TEST_F(PrintMessageTest, NullFormatSucceedsSilently) {
  EXPECT_TRUE(PrintMessage(0, nullptr));
  EXPECT_TRUE(Drain().empty());
}

TEST_F(PrintMessageTest, PostMessageTextKeepsCallerTextAndGivenTime) {
  // A text in read-only storage: writing into it would fault.
  static const char* const kText =
      "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567"
      "8901234567890123456789012345678901234567890123456789012345678901234567890123456789012345"
      "67890123456789012345678901234567890123456789012345678901234567890123456789012345678901234"
      "5678901234567890";
  std::string copy = kText;
  Timestamp given;
  // 3 March 2009 14:05:09.042 UTC, far from the present, so a record stamped with the current time
  // would be noticed.
  given.mMicroseconds = 1236089109042000;
  ASSERT_TRUE(PostMessageText(1, kText, &given));
  EXPECT_EQ(copy, kText);
  auto records = Drain();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].mTime.mMicroseconds, given.mMicroseconds);
  EXPECT_EQ(records[1].mTime.mMicroseconds, given.mMicroseconds);
  EXPECT_EQ(std::string(records[0].mText) + records[1].mText, copy);
}

TEST_F(PrintMessageTest, FullQueueStopsTheRestOfTheMessage) {
  ZMessageQImplementation& queue = MessageDispatcher::Instance().Queue();
  MessageRecord filler{};
  // The queue holds 149 records, so filling it to 148 leaves room for just one.
  while (queue.Count() < 148) {
    ASSERT_TRUE(queue.Put(&filler));
  }
  // One free place: the first chunk goes in, the second fails, the third is never tried.
  EXPECT_FALSE(PrintMessage(0, "%s", std::string(600, 'q').c_str()));
  EXPECT_EQ(queue.Count(), 149);
  auto records = Drain();
  ASSERT_EQ(records.size(), 149u);
  // The lone chunk has index 0 and no mLast mark: what was already posted stays in the queue and
  // is not taken back.
  EXPECT_EQ(records.back().mChunkIndex, 0);
  EXPECT_FALSE(records.back().mLast);
}

TEST(PrintMessageConsoleTest, PrintsEachRecordWithItsTime) {
  FixedTimeZone zone("UTC0");
  Timestamp given = MakeUtcTimestamp(2009, 3, 3, 14, 5, 9, 42);
  testing::internal::CaptureStdout();
  // 256 characters make two records, so the given time is printed twice, once before each piece.
  ASSERT_TRUE(PostMessageText(0, std::string(256, 'z').c_str(), &given));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "- 03-03-2009 14:05:09:042: " + std::string(255, 'z') + "\n- 03-03-2009 14:05:09:042: z\n");
}

// ---------------------------------------------------------------- message queue

class MessageQueueTest : public testing::Test {
 protected:
  static constexpr int kSize = 16;
  std::unique_ptr<ZMessageQImplementation> MakeQueue(int count) {
    return std::unique_ptr<ZMessageQImplementation>(CreateMessageQ(count, kSize));
  }
  // Fills all 16 bytes with one value, so a partly copied message would differ. Values have to
  // stay below 256 to remain distinct.
  static std::vector<unsigned char> Message(int value) {
    return std::vector<unsigned char>(kSize, static_cast<unsigned char>(value));
  }
};

TEST_F(MessageQueueTest, HoldsOneLessThanItsSlots) {
  auto queue = MakeQueue(150);
  ASSERT_TRUE(queue);
  // 150 slots take 149 messages. The next Put is refused and leaves the count alone, and one Get
  // makes room for exactly one more.
  for (int i = 0; i < 149; ++i) {
    ASSERT_TRUE(queue->Put(Message(i).data())) << "put " << i;
  }
  EXPECT_FALSE(queue->Put(Message(200).data()));
  EXPECT_EQ(queue->Count(), 149);
  auto out = Message(0);
  ASSERT_TRUE(queue->Get(out.data()));
  EXPECT_EQ(out, Message(0));
  EXPECT_TRUE(queue->Put(Message(201).data()));
  EXPECT_EQ(queue->Count(), 149);
}

TEST_F(MessageQueueTest, IsFirstInFirstOutAcrossTheWrap) {
  // Four slots hold three messages; ten messages pass through in pairs, so the positions wrap
  // round more than once.
  auto queue = MakeQueue(4);
  auto out = Message(0);
  int next = 0;
  int expected = 0;
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(queue->Put(Message(next++).data()));
    ASSERT_TRUE(queue->Put(Message(next++).data()));
    ASSERT_TRUE(queue->Get(out.data()));
    EXPECT_EQ(out, Message(expected++));
    ASSERT_TRUE(queue->Get(out.data()));
    EXPECT_EQ(out, Message(expected++));
  }
  EXPECT_FALSE(queue->Get(out.data()));
}

TEST_F(MessageQueueTest, CountAfterWriteWrappedBelowRead) {
  auto queue = MakeQueue(5);
  auto out = Message(0);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(queue->Put(Message(i).data()));
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(queue->Get(out.data()));
  }
  // read 3, write 4: two more puts wrap write to 1.
  ASSERT_TRUE(queue->Put(Message(4).data()));
  ASSERT_TRUE(queue->Put(Message(5).data()));
  // Six puts less three gets leave 3 messages, the same as 5 - (3 - 1). Plain write minus read
  // would give 1 - 3 = -2.
  EXPECT_EQ(queue->Count(), 5 - (3 - 1));
}

TEST_F(MessageQueueTest, FlushEmptiesTheQueue) {
  auto queue = MakeQueue(8);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(queue->Put(Message(i).data()));
  }
  queue->Flush();
  EXPECT_EQ(queue->Count(), 0);
  auto out = Message(0);
  EXPECT_FALSE(queue->Get(out.data()));
}

TEST_F(MessageQueueTest, RefusesCountOrSizeOfZeroOrLess) {
  EXPECT_EQ(CreateMessageQ(0, 16), nullptr);
  EXPECT_EQ(CreateMessageQ(-3, 16), nullptr);
  EXPECT_EQ(CreateMessageQ(4, 0), nullptr);
}

TEST_F(MessageQueueTest, SingleSlotQueueHoldsNothing) {
  // One slot less the one that stays free leaves room for nothing, yet creating such a queue
  // succeeds.
  auto queue = MakeQueue(1);
  EXPECT_FALSE(queue->Put(Message(1).data()));
  EXPECT_EQ(queue->Count(), 0);
}

// ---------------------------------------------------------------- overrun counter

TEST(OverrunCounterTest, AnswersInstalledCounter) {
  // The call returns the value of the counter being replaced, or 0 if there was none. The value is
  // read at the time of the call, which is why 9 comes back and not the 7 seen at installation.
  EXPECT_EQ(SetOverrunCounter(nullptr), 0);
  int counter = 7;
  EXPECT_EQ(SetOverrunCounter(&counter), 7);
  counter = 9;
  // Also uninstalls the counter before the local variable goes out of scope.
  EXPECT_EQ(SetOverrunCounter(nullptr), 9);
}

// ---------------------------------------------------------------- socket error names

struct ErrorNameCase {
  int code;
  const char* name;
};

void PrintTo(const ErrorNameCase& c, std::ostream* out) { *out << c.code; }

class SocketErrorNameTest : public testing::TestWithParam<ErrorNameCase> {};

TEST_P(SocketErrorNameTest, NamesTheCode) {
  SetLastSocketError(GetParam().code);
  // Without an argument the function names the calling thread's last error; with one it names the
  // given code, and both must agree.
  EXPECT_STREQ(GetSocketErrorName(), GetParam().name);
  EXPECT_STREQ(GetSocketErrorName(GetParam().code), GetParam().name);
}

// Besides named codes, the table holds unnamed neighbours such as 10003, 10005, 10072 and 10090,
// which must give an empty string, not null.
INSTANTIATE_TEST_SUITE_P(Table, SocketErrorNameTest,
                         testing::Values(ErrorNameCase{10004, "WSAEINTR"}, ErrorNameCase{10009, "WSAEBADF"},
                                         ErrorNameCase{10035, "WSAEWOULDBLOCK"}, ErrorNameCase{10048, "WSAEADDRINUSE"},
                                         ErrorNameCase{10061, "WSAECONNREFUSED"}, ErrorNameCase{10071, "WSAEREMOTE"},
                                         ErrorNameCase{10091, "WSASYSNOTREADY"},
                                         ErrorNameCase{10092, "WSAVERNOTSUPPORTED"},
                                         ErrorNameCase{10093, "WSANOTINITIALISED"}, ErrorNameCase{10101, "WSAEDISCON"},
                                         ErrorNameCase{0, ""}, ErrorNameCase{10003, ""}, ErrorNameCase{10005, ""},
                                         ErrorNameCase{10072, ""}, ErrorNameCase{10090, ""}, ErrorNameCase{10094, ""},
                                         ErrorNameCase{10100, ""}, ErrorNameCase{10102, ""}, ErrorNameCase{-1, ""}));

TEST(SocketErrorNamesTest, ExactlyFortySevenCodesHaveTheirOwnNames) {
  int named = 0;
  // The range is much wider than the table, so a name given to a stray code breaks the count just
  // as a missing one does.
  for (int code = 9000; code < 12000; ++code) {
    std::string name = GetSocketErrorName(code);
    if (!name.empty()) {
      ++named;
      EXPECT_TRUE(name.starts_with("WSA")) << code;
    }
  }
  EXPECT_EQ(named, 47);
}

TEST(SocketErrorNamesTest, IsPerThread) {
  SetLastSocketError(WSAECONNRESET);
  std::string other;
  // The new thread has set no error and so sees an empty name. The join comes before other is
  // read, so the two threads never use it at once.
  std::thread([&] { other = GetSocketErrorName(); }).join();
  EXPECT_EQ(other, "");
  EXPECT_STREQ(GetSocketErrorName(), "WSAECONNRESET");
}

struct ErrnoCase {
  int errnoValue;
  int code;
};

void PrintTo(const ErrnoCase& c, std::ostream* out) { *out << "errno " << c.errnoValue; }

class ErrnoTranslationTest : public testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoTranslationTest, MapsToSocketNumbering) {
  EXPECT_EQ(SocketErrorFromErrno(GetParam().errnoValue), GetParam().code);
}

// EPIPE and ECONNRESET share one socket code, so the translation cannot be reversed.
INSTANTIATE_TEST_SUITE_P(Table, ErrnoTranslationTest,
                         testing::Values(ErrnoCase{0, 0}, ErrnoCase{EINTR, WSAEINTR}, ErrnoCase{EBADF, WSAEBADF},
                                         ErrnoCase{EAGAIN, WSAEWOULDBLOCK}, ErrnoCase{EINPROGRESS, WSAEINPROGRESS},
                                         ErrnoCase{EADDRINUSE, WSAEADDRINUSE}, ErrnoCase{ECONNREFUSED, WSAECONNREFUSED},
                                         ErrnoCase{ECONNRESET, WSAECONNRESET}, ErrnoCase{EPIPE, WSAECONNRESET},
                                         ErrnoCase{ETIMEDOUT, WSAETIMEDOUT}, ErrnoCase{EHOSTUNREACH, WSAEHOSTUNREACH},
                                         ErrnoCase{ENOTCONN, WSAENOTCONN}, ErrnoCase{EMSGSIZE, WSAEMSGSIZE}));

}  // namespace
