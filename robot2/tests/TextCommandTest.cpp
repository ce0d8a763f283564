// Request text building and reply tokenising, without a connection.
#include "TextCommand.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace talvex2;

namespace {

struct FormatCase {
  double value;
  const char* text;
};

// Names the case in GoogleTest's failure messages, which would otherwise show the bytes of the
// struct.
void PrintTo(const FormatCase& value, std::ostream* out) { *out << value.text; }

class FormatDoubleTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatDoubleTest, WritesSixSignificantDigitsAsPercentG) {
  EXPECT_EQ(FormatDouble(GetParam().value), GetParam().text);
}

// The pairs sit on both sides of the points where %g changes notation: 100000 stays plain and 1e6
// gets an exponent, 0.0001 stays plain and 1e-5 does not. 0.123456789 is rounded, not cut, to six
// digits.
INSTANTIATE_TEST_SUITE_P(Values, FormatDoubleTest,
                         testing::Values(FormatCase{1500, "1500"}, FormatCase{0.5, "0.5"},
                                         FormatCase{0.123456789, "0.123457"}, FormatCase{0, "0"},
                                         FormatCase{-2.25, "-2.25"}, FormatCase{100000, "100000"},
                                         FormatCase{1e6, "1e+06"}, FormatCase{123456789, "1.23457e+08"},
                                         FormatCase{1e-5, "1e-05"}, FormatCase{0.0001, "0.0001"}));

// The blank after the last word is part of the request text too: 4 + 10 + 5 = 19 characters.
TEST(AppendTest, EveryWordAndNumberIsFollowedByOneBlank) {
  std::string text;
  AppendWord(text, "set");
  AppendWord(text, "stiffness");
  AppendNumber(text, 1500);
  EXPECT_EQ(text, "set stiffness 1500 ");
  EXPECT_EQ(text.size(), 19u);

  const double vector[3] = {1, -0.5, 2.125};
  std::string three;
  AppendVector3(three, vector);
  EXPECT_EQ(three, "1 -0.5 2.125 ");
}

struct TokenCase {
  const char* reply;
  // Trailing empty strings in a list check that calls made after the last token keep returning an
  // empty one.
  std::vector<std::string> tokens;  // the tokens that successive calls give
};

void PrintTo(const TokenCase& value, std::ostream* out) { *out << '\'' << value.reply << '\''; }

class TokenizerTest : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerTest, GivesTokensInOrder) {
  ReplyTokenizer tokenizer(GetParam().reply);
  for (const std::string& expected : GetParam().tokens)
    EXPECT_EQ(tokenizer.NextToken(), expected) << "reply: " << GetParam().reply;
}

// A single blank ends a token, so two in a row give an empty token between them. Quotes do not
// protect a semicolon: "a;b" yields a, and the tokenizer then stays in front of the ';'. An
// unclosed quote runs to the end of the reply. In the case with text before the quote, ab is
// dropped and x is the character passed over, which leaves e and f.
INSTANTIATE_TEST_SUITE_P(Replies, TokenizerTest,
                         testing::Values(TokenCase{"0 1.5 2.5 3.5", {"0", "1.5", "2.5", "3.5", "", ""}},
                                         TokenCase{"0 \"idle mode\"", {"0", "idle mode", ""}},
                                         TokenCase{"0  5", {"0", "", "5"}},
                                         // The tokenizer stops in front of ';'.
                                         TokenCase{"0 7;0 1", {"0", "7", "", ""}}, TokenCase{"", {"", ""}},
                                         // Text before an opening quote is skipped; one character after the
                                         // closing quote is passed over.
                                         TokenCase{"ab\"c d\"xe f", {"c d", "e", "f"}},
                                         TokenCase{"0 \"open", {"0", "open", ""}},
                                         TokenCase{"0 \"a;b\" c", {"0", "a", ""}}));

// NextToken does not cross a ';' by itself, so a reader of several groups has to call
// MovePastSemicolon between them. The second call skips the unread 1 and 2 as well, and lands at
// the end because nothing follows the last ';'.
TEST(TokenizerGroups, MovePastSemicolonReachesEachGroupThenStops) {
  ReplyTokenizer tokenizer("0 7;3 1 2;");
  EXPECT_EQ(tokenizer.NextToken(), "0");
  EXPECT_EQ(tokenizer.NextToken(), "7");
  tokenizer.MovePastSemicolon();
  EXPECT_FALSE(tokenizer.AtEnd());
  EXPECT_EQ(tokenizer.NextToken(), "3");
  tokenizer.MovePastSemicolon();
  EXPECT_TRUE(tokenizer.AtEnd());

  ReplyTokenizer unclosed("0 7");
  // With no ';' left the position becomes kNoPosition, which counts as the end, and the unread 0
  // and 7 are given up.
  unclosed.MovePastSemicolon();
  EXPECT_EQ(unclosed.Position(), ReplyTokenizer::kNoPosition);
  EXPECT_TRUE(unclosed.AtEnd());
  EXPECT_EQ(unclosed.NextToken(), "");
}

struct IntCase {
  const char* token;
  bool parses;
  int value;
};

void PrintTo(const IntCase& value, std::ostream* out) { *out << '\'' << value.token << '\''; }

class ParseIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(ParseIntTest, ReadsAsPercentI) {
  // A value no token produces, so a failed parse can be seen to leave the variable alone.
  int value = 12345;
  EXPECT_EQ(ParseInt(GetParam().token, value), GetParam().parses) << GetParam().token;
  EXPECT_EQ(value, GetParam().parses ? GetParam().value : 12345);
}

// Parsing stops at the first character that does not fit, so 42x gives 42, and the prefix 0x
// selects base 16. A number too large for an int still parses and is held at 2147483647.
INSTANTIATE_TEST_SUITE_P(Tokens, ParseIntTest,
                         testing::Values(IntCase{"0", true, 0}, IntCase{"-3", true, -3}, IntCase{"42x", true, 42},
                                         IntCase{"0x10", true, 16}, IntCase{"+7", true, 7}, IntCase{"ok", false, 0},
                                         IntCase{"", false, 0}, IntCase{"99999999999", true, 2147483647}));

// A token that is not a number still uses up its place: x leaves out[1] at 9 and 3 goes to out[2],
// not out[1]. The missing fourth value leaves its 9 as well.
TEST(ReadValuesTest, NonNumbersAndMissingValuesLeaveTheirPlaces) {
  double out[4] = {9, 9, 9, 9};
  ReplyTokenizer tokenizer("1 x 3");
  ReadValues(tokenizer, out, 4);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 9);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 9);
}

// The word is consumed and gives 0, the same code as a successful reply, and the 4 after it
// becomes the first value.
TEST(ReadValuesTest, ResultCodeOfNonNumberIsZero) {
  ReplyTokenizer tokenizer("error 4");
  EXPECT_EQ(ReadResultCode(tokenizer), 0);
  double out[3] = {0, 0, 0};
  ReadVector3(tokenizer, out);
  EXPECT_EQ(out[0], 4);
}

// Six bytes hold five characters and the NUL, so the text is cut after "a lon".
TEST(ReadTextTest, CutsToTheBufferAndTerminates) {
  ReplyTokenizer tokenizer("\"a long state\"");
  char small[6];
  ReadText(tokenizer, small, sizeof small);
  EXPECT_STREQ(small, "a lon");
}

}  // namespace
