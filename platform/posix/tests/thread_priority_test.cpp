#include "posix/thread_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

#include "forked.h"

namespace {

int niceOfThisThread() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

// Root, or a process with CAP_SYS_NICE or a high enough RLIMIT_NICE: -20 is granted.
bool mayRaiseFreely() {
  bool granted = false;
  std::thread probe([&] { granted = setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -20) == 0; });
  probe.join();
  return granted;
}

TEST(ThreadPriority, StaysInTheNormalClassAndNeverLowers) {
  // On a thread of its own: the nice value belongs to the thread.
  int policyBefore = -1, policyAfter = -1, niceBefore = 0, niceAfter = 0;
  bool raised = false;
  std::thread worker([&] {
    policyBefore = sched_getscheduler(0);
    niceBefore = niceOfThisThread();
    raised = platform::raiseThreadPriority();
    policyAfter = sched_getscheduler(0);
    niceAfter = niceOfThisThread();
  });
  worker.join();
  EXPECT_EQ(policyBefore, SCHED_OTHER);
  EXPECT_EQ(policyAfter, SCHED_OTHER);
  EXPECT_LE(niceAfter, niceBefore);
  EXPECT_EQ(raised, niceAfter < niceBefore);
  if (mayRaiseFreely()) {
    EXPECT_EQ(niceAfter, -20);
    EXPECT_TRUE(raised);
  }
}

TEST(ThreadPriority, LeavesOtherThreadsAlone) {
  const int mine = niceOfThisThread();
  std::thread worker([] { platform::raiseThreadPriority(); });
  worker.join();
  EXPECT_EQ(niceOfThisThread(), mine);
}

// Without privileges: a process whose nice value and RLIMIT_NICE are set, and which then
// runs as an ordinary user when it started as root.
struct Unprivileged {
  int startNice;
  rlim_t niceLimit;  // the lowest nice value permitted is 20 - niceLimit
  int expectedNice;
  bool expectedRaised;
};

void PrintTo(const Unprivileged& c, std::ostream* os) {
  *os << "nice " << c.startNice << ", RLIMIT_NICE " << c.niceLimit;
}

class ThreadPriorityUnprivileged : public ::testing::TestWithParam<Unprivileged> {};

TEST_P(ThreadPriorityUnprivileged, RaisesAsFarAsPermittedOrKeepsThePriority) {
  const Unprivileged c = GetParam();
  forked::Child child([c](int toTest, int) {
    const rlimit limit{c.niceLimit, c.niceLimit};
    if (setpriority(PRIO_PROCESS, 0, c.startNice) != 0) return 77;
    if (setrlimit(RLIMIT_NICE, &limit) != 0) return 77;  // raising it needs CAP_SYS_RESOURCE
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 77;
    const bool raised = platform::raiseThreadPriority();
    forked::sendToTest(toTest, static_cast<char>(niceOfThisThread()));
    forked::sendToTest(toTest, raised ? 'r' : 'k');
    forked::sendToTest(toTest, sched_getscheduler(0) == SCHED_OTHER ? 'n' : 'x');
    return 0;
  });
  ASSERT_TRUE(child.started());
  const auto nice = child.receive(), raised = child.receive(), policy = child.receive();
  const auto status = child.wait();
  if (status == 77) GTEST_SKIP() << "cannot set the nice value or its limit, or drop root's privileges, here";
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(nice && raised && policy);
  EXPECT_EQ(static_cast<int>(static_cast<signed char>(*nice)), c.expectedNice);
  EXPECT_EQ(*raised, c.expectedRaised ? 'r' : 'k');
  EXPECT_EQ(*policy, 'n');
}

INSTANTIATE_TEST_SUITE_P(Limits, ThreadPriorityUnprivileged,
                         ::testing::Values(Unprivileged{15, 0, 15, false},  // refused: kept, no failure
                                           Unprivileged{5, 0, 5, false},
                                           Unprivileged{15, 10, 10, true},   // up to the limit, not beyond
                                           Unprivileged{15, 40, -20, true},  // the limit allows everything
                                           Unprivileged{5, 10, 5, false},    // the limit is below the priority held
                                           Unprivileged{19, 1, 19, false}),  // the limit is where it already is
                         [](const auto& info) {
                           const Unprivileged& c = info.param;
                           return "Nice" + std::to_string(c.startNice) + "Limit" + std::to_string(c.niceLimit);
                         });

}  // namespace
