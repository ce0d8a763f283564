// CStr: the library's string, used as a value for paths, host, type and alias names.
#pragma once

#include <TalvexAPI/Export.h>

#include <cstdint>

class TALVEX_EXPORT CStr {
 public:
  // The empty string.
  CStr();
  // A copy of text; null gives the empty string.
  CStr(const char* text);
  // Room for n characters, all zero (empty); a negative n counts as 0.
  explicit CStr(int capacity);
  CStr(const CStr& other);
  virtual ~CStr();

  CStr& operator=(const CStr& other);
  CStr& operator=(const char* text);

  // Characters before the first NUL.
  uint32_t GetLength() const;
  // Valid until the string is changed or destroyed; never null.
  const char* GetText() const;
  // Bytes of the text block (length + 1 for a string made from text).
  uint32_t GetSize() const { return size_; }
  // Writable block of GetSize() bytes, for readers that fill a string made with a capacity.
  char* GetBuffer() { return text_; }

  // Sets the value to the decimal text of value.
  CStr& FromInt(int value);
  // This string followed by the decimal text of value.
  CStr operator+(int value) const;

  bool operator==(const CStr& other) const;
  bool operator==(const char* text) const;
  bool operator!=(const CStr& other) const;
  bool operator!=(const char* text) const;

 private:
  void Assign(const char* text);

  uint32_t size_;
  char* text_;
};

// The left text followed by the right text.
TALVEX_EXPORT CStr operator+(const CStr& left, const CStr& right);
