/*
 * Builds command text by appending words and formatted numbers, and reads replies back through a
 * tokenizer. The Read functions each take tokens from the tokenizer the caller passes, so their
 * call order must follow the order of fields in the reply. Number parsing goes through a fixed "C"
 * locale, which keeps the decimal point a dot.
 */
#include "TextCommand.h"

#include <charconv>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <system_error>

namespace talvex2 {

namespace {

locale_t CLocale() {
  // Built once and kept for the life of the process.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

std::string FormatDouble(double value) {
  // to_chars with a precision behaves as printf's "%.6g" in the C locale.
  char buffer[64];
  // Six significant digits turn 1234567 into "1.23457e+06" and 0.5 into "0.5".
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

void AppendWord(std::string& text, std::string_view word) {
  text.append(word);
  text.push_back(' ');
}

void AppendNumber(std::string& text, double value) { AppendWord(text, FormatDouble(value)); }

void AppendVector3(std::string& text, const double* values) {
  for (int i = 0; i < 3; ++i) AppendNumber(text, values[i]);
}

bool ParseInt(std::string_view token, int& value) {
  if (token.empty()) return false;
  std::string copy(token);
  char* end = nullptr;
  // Base 0 lets the prefix choose the base: "0x10" gives 16 and "010" gives 8. Characters after
  // the number are ignored, so "12ab" gives 12.
  long parsed = strtol_l(copy.c_str(), &end, 0, CLocale());
  if (end == copy.c_str()) return false;
  // Values outside the int range are clamped, not rejected.
  if (parsed > INT_MAX) parsed = INT_MAX;
  if (parsed < INT_MIN) parsed = INT_MIN;
  value = static_cast<int>(parsed);
  return true;
}

bool ParseDouble(std::string_view token, double& value) {
  if (token.empty()) return false;
  std::string copy(token);
  char* end = nullptr;
  double parsed = strtod_l(copy.c_str(), &end, CLocale());
  if (end == copy.c_str()) return false;
  value = parsed;
  return true;
}

// Walking through 0 "ab c" 5; gives the tokens 0, then ab c, then 5. The position then rests on
// the semicolon, and further calls return empty tokens.
std::string_view ReplyTokenizer::NextToken() {
  if (AtEnd()) return {};
  std::size_t length = mText.size();
  mEnd = mText.find_first_of(" ;\"", mPosition);
  if (mEnd == std::string_view::npos) mEnd = length;
  if (mEnd < length && mText[mEnd] == '"') {
    mPosition = mEnd + 1;
    mEnd = mText.find_first_of("\";", mPosition);
    if (mEnd == std::string_view::npos) mEnd = length;
  }
  std::string_view token = mText.substr(mPosition, mEnd - mPosition);
  if (mEnd >= length || mText[mEnd] == ';') mPosition = mEnd;
  else if (mText[mEnd] == '"') mPosition = mEnd + 2;
  else mPosition = mEnd + 1;
  return token;
}

void ReplyTokenizer::MovePastSemicolon() {
  if (mPosition == kNoPosition) return;
  std::size_t semicolon = mText.find(';', mPosition);
  mPosition = semicolon == std::string_view::npos ? kNoPosition : semicolon + 1;
}

int ReadResultCode(ReplyTokenizer& tokenizer) {
  int code = 0;
  if (!ParseInt(tokenizer.NextToken(), code)) return 0;
  return code;
}

void ReadValues(ReplyTokenizer& tokenizer, double* out, int count) {
  for (int i = 0; i < count; ++i) {
    double value = 0;
    // The token is consumed even when out is null, so later fields still line up.
    if (ParseDouble(tokenizer.NextToken(), value) && out != nullptr) out[i] = value;
  }
}

void ReadVector3(ReplyTokenizer& tokenizer, double* out) { ReadValues(tokenizer, out, 3); }

void ReadText(ReplyTokenizer& tokenizer, char* out, std::size_t size) {
  std::string_view token = tokenizer.NextToken();
  if (out == nullptr || size == 0) return;
  // One byte is kept for the NUL: "arm12" with size 4 becomes "arm".
  std::size_t copied = token.size() < size - 1 ? token.size() : size - 1;
  if (copied > 0) std::memcpy(out, token.data(), copied);
  out[copied] = '\0';
}

}  // namespace talvex2
