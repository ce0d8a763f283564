// Text of device-channel commands and replies: building request words and numbers,
// and splitting a reply into tokens. Numbers never depend on the process locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvex2 {

// Longest command text (also a whole batch) and longest reply text, in characters.
inline constexpr std::size_t kMaxCommandText = 2047;
inline constexpr std::size_t kMaxReplyText = 2047;

// "%g" of the C locale: six significant digits.
std::string FormatDouble(double value);

// Each word and each number is followed by exactly one blank.
void AppendWord(std::string& text, std::string_view word);
void AppendNumber(std::string& text, double value);
void AppendVector3(std::string& text, const double* values);

// Parsing of one token as "%i" and "%lf" would read it in the C locale; false when the
// token does not start with a number.
bool ParseInt(std::string_view token, int& value);
bool ParseDouble(std::string_view token, double& value);

// Walks a reply text: tokens end at a blank, ';' or '"'; a double-quoted token may hold
// blanks. The tokenizer stops in front of ';' until MovePastSemicolon() is called.
class ReplyTokenizer {
 public:
  static constexpr std::size_t kNoPosition = std::string_view::npos;

  explicit ReplyTokenizer(std::string_view text) : mText(text) {}

  std::string_view NextToken();
  // Moves past the next ';' at or after the position, or to kNoPosition when none.
  void MovePastSemicolon();
  // True when the position is kNoPosition or at or past the end of the text.
  bool AtEnd() const { return mPosition == kNoPosition || mPosition >= mText.size(); }
  std::size_t Position() const { return mPosition; }

 private:
  std::string_view mText;
  std::size_t mPosition = 0;
  std::size_t mEnd = 0;
};

// The reply's result code; 0 when the first token is not a number.
int ReadResultCode(ReplyTokenizer& tokenizer);
// Reads count tokens; each one that is a number is stored in its place of out (which may
// be null), the others leave their place unchanged.
void ReadValues(ReplyTokenizer& tokenizer, double* out, int count);
void ReadVector3(ReplyTokenizer& tokenizer, double* out);
// Copies the next token into out (size bytes, NUL-terminated, cut to fit).
void ReadText(ReplyTokenizer& tokenizer, char* out, std::size_t size);

}  // namespace talvex2
