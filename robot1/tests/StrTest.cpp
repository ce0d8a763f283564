/*
 * Pins down the edge cases of the string class and the two lock classes through their public
 * calls. The string tests cover null, empty and self-referring input, and the lock tests compare
 * handles or enter twice from one thread.
 */
#include <TalvexAPI/Locks.h>
#include <TalvexAPI/Str.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

TEST(Talvex1StrTest, NullAndNegativeCapacityGiveTheEmptyString) {
  CStr fromNull(static_cast<const char*>(nullptr));
  EXPECT_TRUE(fromNull == "");
  // GetSize counts the terminating null, so empty text has size 1 and the capacity of 8 below
  // gives 9.
  EXPECT_EQ(fromNull.GetSize(), 1u);
  CStr negative(-5);
  EXPECT_EQ(negative.GetSize(), 1u);
  EXPECT_EQ(negative.GetLength(), 0u);
  CStr room(8);
  EXPECT_EQ(room.GetSize(), 9u);
  EXPECT_EQ(room.GetLength(), 0u);
}

TEST(Talvex1StrTest, LengthStopsAtTheFirstNul) {
  CStr room(8);
  // A null sits at index 2 of the five bytes, so the expected length of 2 comes from the text and
  // not from the capacity.
  std::memcpy(room.GetBuffer(), "ab\0cd", 5);
  EXPECT_EQ(room.GetLength(), 2u);
}

TEST(Talvex1StrTest, FromIntWritesTheMostNegativeValueInFull) {
  CStr text;
  // INT_MIN has no positive counterpart in int, so converting by negating first would overflow.
  // Ten digits and the sign make 11.
  text.FromInt(INT_MIN);
  EXPECT_STREQ(text.GetText(), "-2147483648");
  EXPECT_EQ(text.GetLength(), 11u);
}

TEST(Talvex1StrTest, JoiningWithNumbersAndStrings) {
  CStr box("Box");
  EXPECT_STREQ((box + 12).GetText(), "Box12");
  EXPECT_STREQ((box + -1).GetText(), "Box-1");
  EXPECT_STREQ((CStr("abc") + CStr()).GetText(), "abc");
  EXPECT_STREQ((CStr() + CStr()).GetText(), "");
  EXPECT_STREQ((CStr("ab") + CStr("cd")).GetText(), "abcd");
}

TEST(Talvex1StrTest, ComparisonIsCaseSensitiveAndNullIsEmpty) {
  EXPECT_FALSE(CStr("a") == "A");
  EXPECT_TRUE(CStr("a") != "A");
  EXPECT_TRUE(CStr() == static_cast<const char*>(nullptr));
  EXPECT_TRUE(CStr("lab") == CStr("lab"));
  EXPECT_FALSE(CStr("lab") == CStr("la"));
}

TEST(Talvex1StrTest, AssignmentCopiesAndSurvivesSelfAssignment) {
  CStr a("first");
  CStr b("a much longer second text");
  a = b;
  EXPECT_STREQ(a.GetText(), "a much longer second text");
  EXPECT_EQ(a.GetSize(), b.GetLength() + 1);
  CStr& same = a;
  a = same;
  EXPECT_STREQ(a.GetText(), "a much longer second text");
  a = a.GetText() + 2;  // text inside its own block keeps the value
  EXPECT_STREQ(a.GetText(), "a much longer second text");
  CStr copy(b);
  b = "changed";
  EXPECT_STREQ(copy.GetText(), "a much longer second text");
}

TEST(Talvex1LocksTest, NamedMutexesShareOneSystemMutex) {
  KexMutex first(CStr("robot1-test-mutex"));
  KexMutex second(CStr("robot1-test-mutex"));
  KexMutex other(CStr("robot1-other-mutex"));
  // The name "none" acts as no name at all: equal names share a handle above, but these two must
  // not.
  KexMutex unnamedA(CStr("none"));
  KexMutex unnamedB(CStr("none"));
  ASSERT_NE(first.GetHandle(), nullptr);
  EXPECT_EQ(first.GetHandle(), second.GetHandle());
  EXPECT_NE(first.GetHandle(), other.GetHandle());
  EXPECT_NE(unnamedA.GetHandle(), unnamedB.GetHandle());
}

TEST(Talvex1LocksTest, CriticalSectionIsReentrant) {
  // One thread enters twice, which would hang on a lock that is not recursive.
  CSWCriticalSection section;
  section.Enter();
  section.Enter();
  section.Leave();
  section.Leave();
}
