// Replies of every shape must stay inside the buffers they are read into.
#include "DeviceChannel.h"
#include "TextCommand.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace talvex2;

namespace {

TEST(BatchReplyTest, GroupsGoToTheirSlotsInOrder) {
  double first[1] = {9};
  double second[3] = {9, 9, 9};
  CommandSlot slots[3];
  slots[0].count = 0;  // a set: no values
  slots[1].out = first;
  slots[1].count = 1;
  slots[2].out = second;
  slots[2].count = 3;
  ReadBatchReply("0;0 7;0 1 2 3;", {&slots[0], &slots[1], &slots[2]});
  EXPECT_EQ(first[0], 7);
  EXPECT_EQ(second[0], 1);
  EXPECT_EQ(second[2], 3);
}

TEST(BatchReplyTest, ShortReplyFillsOnlyTheGroupsItHas) {
  double first[1] = {9};
  double second[3] = {9, 9, 9};
  CommandSlot slots[2];
  slots[0].out = first;
  slots[0].count = 1;
  slots[1].out = second;
  slots[1].count = 3;
  ReadBatchReply("0 4", {&slots[0], &slots[1]});
  EXPECT_EQ(first[0], 4);
  EXPECT_EQ(second[0], 9);
}

// Random replies built from the characters that matter to the tokenizer; every array is
// exactly as large as its count, so the sanitizer reports any write beyond.
TEST(ReplyDecodeTest, RandomRepliesNeverWriteOutsideTheArrays) {
  const std::string alphabet = " ;\"0123456789.-+exn";
  std::mt19937 random(20261219);
  for (int round = 0; round < 3000; ++round) {
    std::string reply;
    const int length = static_cast<int>(random() % 64);
    for (int i = 0; i < length; ++i) reply.push_back(alphabet[random() % alphabet.size()]);

    std::vector<std::unique_ptr<double[]>> arrays;
    std::vector<CommandSlot> slots(1 + random() % kBufferSlots);
    std::vector<const CommandSlot*> sent;
    for (CommandSlot& slot : slots) {
      slot.count = static_cast<int>(random() % 4);
      arrays.push_back(std::make_unique<double[]>(static_cast<std::size_t>(slot.count)));
      slot.out = slot.count > 0 ? arrays.back().get() : nullptr;
      sent.push_back(&slot);
    }
    ReadBatchReply(reply, sent);

    ReplyTokenizer tokenizer(reply);
    ReadResultCode(tokenizer);
    auto three = std::make_unique<double[]>(3);
    ReadVector3(tokenizer, three.get());
    char state[4];
    ReadText(tokenizer, state, sizeof state);
    EXPECT_LT(std::string(state).size(), sizeof state);
  }
}

}  // namespace
