/*
 * Implements a string that owns a zero-filled heap block, with size_ counting the block's bytes
 * including the terminator. Null text is treated as empty, so text_ points to a block once
 * construction is done. Changes of value go through Assign, which swaps in a new block.
 */
#include <TalvexAPI/Str.h>

#include <cstdio>
#include <cstring>

namespace {

char* NewBlock(uint32_t size) {
  char* block = new char[size];
  std::memset(block, 0, size);
  return block;
}

}  // namespace

CStr::CStr() : size_(1), text_(NewBlock(1)) {}

CStr::CStr(const char* text) : size_(1), text_(nullptr) {
  if (text == nullptr) {
    text_ = NewBlock(1);
    return;
  }
  size_ = static_cast<uint32_t>(std::strlen(text)) + 1;
  text_ = NewBlock(size_);
  std::memcpy(text_, text, size_);
}

// Room for capacity characters plus the terminator, all zero; a negative capacity gives an empty
// string.
CStr::CStr(int capacity) : size_(static_cast<uint32_t>(capacity < 0 ? 0 : capacity) + 1) { text_ = NewBlock(size_); }

// Copies the whole block, spare room included, whereas Assign keeps only the text up to its
// terminator.
CStr::CStr(const CStr& other) : size_(other.size_), text_(NewBlock(other.size_)) {
  std::memcpy(text_, other.text_, size_);
}

CStr::~CStr() { delete[] text_; }

void CStr::Assign(const char* text) {
  if (text == nullptr) {
    text = "";
  }
  // Text inside our own block (self-assignment included) keeps the value.
  if (text >= text_ && text < text_ + size_) {
    return;
  }
  const uint32_t size = static_cast<uint32_t>(std::strlen(text)) + 1;
  // Allocated before the old block is freed, so a failed allocation leaves the string unchanged.
  char* block = NewBlock(size);
  std::memcpy(block, text, size);
  delete[] text_;
  text_ = block;
  size_ = size;
}

CStr& CStr::operator=(const CStr& other) {
  if (&other != this) {
    Assign(other.text_);
  }
  return *this;
}

CStr& CStr::operator=(const char* text) {
  Assign(text);
  return *this;
}

// Bounded by the block, so the count ends there even if a caller filled the buffer to its last
// byte.
uint32_t CStr::GetLength() const { return static_cast<uint32_t>(strnlen(text_, size_)); }

const char* CStr::GetText() const { return text_; }

CStr& CStr::FromInt(int value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", value);
  Assign(digits);
  return *this;
}

CStr CStr::operator+(int value) const {
  CStr number;
  number.FromInt(value);
  return *this + number;
}

bool CStr::operator==(const CStr& other) const { return std::strcmp(text_, other.text_) == 0; }

bool CStr::operator==(const char* text) const { return std::strcmp(text_, text == nullptr ? "" : text) == 0; }

bool CStr::operator!=(const CStr& other) const { return !(*this == other); }

bool CStr::operator!=(const char* text) const { return !(*this == text); }

CStr operator+(const CStr& left, const CStr& right) {
  const uint32_t leftLength = left.GetLength();
  const uint32_t rightLength = right.GetLength();
  // For "ab" and "cde" this makes 6 zeroed bytes; the copies fill 5 and the last remains as
  // terminator.
  CStr joined(static_cast<int>(leftLength + rightLength));
  std::memcpy(joined.GetBuffer(), left.GetText(), leftLength);
  std::memcpy(joined.GetBuffer() + leftLength, right.GetText(), rightLength);
  return joined;
}
