/*
 * Checks the pool of 64 request keys, numbered 0 to 63. A key goes from free to waiting when
 * acquired, to answered with state 2, and back to free with state 3. Acquiring and waiting can
 * both block, so two tests change the state from a second thread.
 */
#include "KeyGenerator.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Talvex1KeyGeneratorTest, KeysRunOutAndTheLowestFreedComesBack) {
  CSemaphoredKeyGenerator keys;
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(keys.AcquireKey(), i);
  }
  // With true an exhausted pool gives -2 at once; without it the call would block here.
  EXPECT_EQ(keys.AcquireKey(true), -2);
  keys.SetKeyState(17, 3);
  EXPECT_EQ(keys.GetFreeCount(), 1);
  EXPECT_EQ(keys.AcquireKey(), 17);
}

TEST(Talvex1KeyGeneratorTest, FreeKeysIgnoreStateChanges) {
  CSemaphoredKeyGenerator keys;
  keys.SetKeyState(5, 2);
  EXPECT_EQ(keys.GetKeyState(5), CSemaphoredKeyGenerator::kFree);
  keys.SetKeyState(5, 3);
  EXPECT_EQ(keys.GetFreeCount(), 64);
  // A free key has nothing to wait for, so even a zero timeout succeeds.
  EXPECT_TRUE(keys.WaitForKey(5, 0));
}

TEST(Talvex1KeyGeneratorTest, WaitingKeyTimesOutAndOutOfRangeKeysFail) {
  CSemaphoredKeyGenerator keys;
  const int key = keys.AcquireKey();
  EXPECT_FALSE(keys.WaitForKey(key, 0));
  EXPECT_FALSE(keys.WaitForKey(64, 1000));
  EXPECT_FALSE(keys.WaitForKey(-1, 1000));
  keys.SetKeyState(key, 7);  // not a state: nothing changes
  EXPECT_EQ(keys.GetKeyState(key), CSemaphoredKeyGenerator::kWaiting);
}

TEST(Talvex1KeyGeneratorTest, AnswerFromAnotherThreadEndsTheWait) {
  CSemaphoredKeyGenerator keys;
  const int key = keys.AcquireKey();
  std::thread answer([&] { keys.SetKeyState(key, 2); });
  // A timeout of -1 waits without limit. An answer set before the wait begins counts too.
  EXPECT_TRUE(keys.WaitForKey(key, -1));
  answer.join();
  EXPECT_EQ(keys.GetKeyState(key), CSemaphoredKeyGenerator::kAnswered);
  keys.SetKeyState(key, 3);
  EXPECT_EQ(keys.GetFreeCount(), 64);
}

TEST(Talvex1KeyGeneratorTest, AcquireWaitsForAKeyToBeFreed) {
  CSemaphoredKeyGenerator keys;
  for (int i = 0; i < 64; ++i) {
    keys.AcquireKey();
  }
  std::thread release([&] { keys.SetKeyState(40, 3); });
  // Gives 40 whichever thread runs first, as no other key is free.
  EXPECT_EQ(keys.AcquireKey(), 40);
  release.join();
}
