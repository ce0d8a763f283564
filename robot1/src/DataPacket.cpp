/*
 * Builds and takes apart the messages that brokers exchange: a fixed header, then a payload of
 * big-endian numbers and NUL-terminated strings. Put calls append at writePosition_, Get calls
 * consume from readPosition_, and both positions start behind the header. The setters keep a field
 * and its header bytes in step, but the payload length is written by PrepareForSend, which must
 * come after the last Put. A packet can also hold a run of received bytes, from which
 * ExtractPacket cuts whole messages. capacity_ bounds the contents; allocated_ is the real size of
 * buffer_ and may be larger.
 */
#include <TalvexAPI/Broker.h>

#include "Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The length takes bytes 13 to 16, an odd offset, which is why numbers are put together byte by
// byte instead of being read through a wider pointer.
constexpr uint32_t kVersionOffset = 18;
constexpr uint32_t kLengthOffset = 13;
constexpr uint32_t kFlagOffset = 12;

// Header fields are signed 16-bit values: 65534 on the wire becomes -2, the key that
// CCommunicationManager::HandlePacket tests for.
int16_t AsSigned(uint16_t value) { return static_cast<int16_t>(value); }

uint32_t ReadU32At(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

void WriteU32At(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>(value >> 16);
  bytes[2] = static_cast<uint8_t>(value >> 8);
  bytes[3] = static_cast<uint8_t>(value);
}

uint8_t* NewBuffer(uint32_t size) {
  uint8_t* buffer = new uint8_t[size == 0 ? 1 : size];
  std::memset(buffer, 0, size == 0 ? 1 : size);
  return buffer;
}

}  // namespace

// The payload size is also the growth step: a packet made for 100 bytes grows by 100 at a time,
// and one made for 0 grows to the exact size needed. buffer_ is sized from capacity_, so capacity_
// must be declared before it.
CDataPacket::CDataPacket(uint32_t payloadCapacity, bool requestFlag)
    : capacity_(payloadCapacity + kHeaderSize),
      growthIncrement_(payloadCapacity),
      writePosition_(kHeaderSize),
      readPosition_(kHeaderSize),
      buffer_(NewBuffer(capacity_)),
      cutPosition_(0),
      source_(0),
      target_(0),
      reserved1_(0),
      reserved2_(0),
      type_(0),
      key_(0),
      requestFlag_(requestFlag),
      growthEnabled_(true),
      overflowed_(false),
      channel_(nullptr),
      manager_(nullptr) {
  allocated_ = capacity_;
  WriteU16(kVersionOffset, 1);
  buffer_[kFlagOffset] = requestFlag ? 1 : 0;
}

// With null bytes the packet is a zeroed buffer of the given size, and the header is not parsed.
CDataPacket::CDataPacket(const void* bytes, uint32_t size)
    : capacity_(size),
      growthIncrement_(0),
      writePosition_(std::min(size, kHeaderSize)),
      readPosition_(writePosition_),
      buffer_(NewBuffer(size)),
      cutPosition_(0),
      source_(0),
      target_(0),
      reserved1_(0),
      reserved2_(0),
      type_(0),
      key_(0),
      requestFlag_(false),
      growthEnabled_(true),
      overflowed_(false),
      channel_(nullptr),
      manager_(nullptr) {
  allocated_ = size;
  if (bytes != nullptr) {
    std::memcpy(buffer_, bytes, size);
    ParseHeader();
  }
}

// Copies the bytes written so far but not the reading state: the copy reads from the start of the
// payload again, and grows to exact sizes.
CDataPacket::CDataPacket(const CDataPacket& other)
    : capacity_(other.capacity_),
      growthIncrement_(0),
      writePosition_(other.writePosition_),
      readPosition_(std::min(kHeaderSize, other.writePosition_)),
      buffer_(NewBuffer(other.capacity_)),
      cutPosition_(0),
      source_(other.source_),
      target_(other.target_),
      reserved1_(other.reserved1_),
      reserved2_(other.reserved2_),
      type_(other.type_),
      key_(other.key_),
      requestFlag_(other.requestFlag_),
      growthEnabled_(other.growthEnabled_),
      overflowed_(other.overflowed_),
      channel_(other.channel_),
      manager_(other.manager_) {
  allocated_ = capacity_;
  std::memcpy(buffer_, other.buffer_, other.writePosition_);
}

CDataPacket& CDataPacket::operator=(const CDataPacket& other) {
  if (&other == this) {
    return *this;
  }
  if (allocated_ < other.capacity_) {
    // Allocated before the old buffer is freed, so that a failing new leaves this packet as it
    // was.
    uint8_t* buffer = NewBuffer(other.capacity_);
    delete[] buffer_;
    buffer_ = buffer;
    allocated_ = other.capacity_;
    capacity_ = other.capacity_;
  } else {
    // capacity_ can be below allocated_ after SetBytes, so it is raised where needed to cover the
    // copied bytes.
    capacity_ = std::max(capacity_, other.writePosition_);
  }
  std::memcpy(buffer_, other.buffer_, other.writePosition_);
  writePosition_ = other.writePosition_;
  readPosition_ = std::min(kHeaderSize, writePosition_);
  cutPosition_ = 0;
  growthIncrement_ = 0;
  source_ = other.source_;
  target_ = other.target_;
  reserved1_ = other.reserved1_;
  reserved2_ = other.reserved2_;
  type_ = other.type_;
  key_ = other.key_;
  requestFlag_ = other.requestFlag_;
  growthEnabled_ = other.growthEnabled_;
  overflowed_ = other.overflowed_;
  channel_ = other.channel_;
  manager_ = other.manager_;
  return *this;
}

CDataPacket::~CDataPacket() { delete[] buffer_; }

// Empties the payload for reuse and fixes the size: from here on an Append beyond capacity_ fails
// and sets overflowed_. The header bytes stay.
void CDataPacket::Reset() {
  readPosition_ = writePosition_ = std::min(kHeaderSize, capacity_);
  growthEnabled_ = false;
  overflowed_ = false;
}

void CDataPacket::WriteU16(uint32_t offset, uint16_t value) {
  if (offset + 2 <= allocated_) {
    buffer_[offset] = static_cast<uint8_t>(value >> 8);
    buffer_[offset + 1] = static_cast<uint8_t>(value);
  }
}

uint16_t CDataPacket::ReadU16(uint32_t offset) const {
  return static_cast<uint16_t>((buffer_[offset] << 8) | buffer_[offset + 1]);
}

// The field and the header both keep the low 16 bits, so 70000 becomes 4464.
void CDataPacket::SetAddress(int source, int target) {
  source_ = AsSigned(static_cast<uint16_t>(source));
  target_ = AsSigned(static_cast<uint16_t>(target));
  WriteU16(0, static_cast<uint16_t>(source));
  WriteU16(2, static_cast<uint16_t>(target));
}

void CDataPacket::SetType(int type) {
  type_ = AsSigned(static_cast<uint16_t>(type));
  WriteU16(8, static_cast<uint16_t>(type));
}

void CDataPacket::SetKey(int key) {
  key_ = AsSigned(static_cast<uint16_t>(key));
  WriteU16(10, static_cast<uint16_t>(key));
}

void CDataPacket::SetRequestFlag(bool flag) {
  requestFlag_ = flag;
  if (kFlagOffset < allocated_) {
    buffer_[kFlagOffset] = flag ? 1 : 0;
  }
}

bool CDataPacket::Append(const void* bytes, uint32_t n) {
  // Summed in 64 bits, because a 32-bit sum could wrap round and pass the test.
  if (uint64_t{writePosition_} + n > capacity_) {
    if (!growthEnabled_) {
      overflowed_ = true;
      return false;
    }
    uint64_t capacity = capacity_;
    if (growthIncrement_ == 0) {
      capacity = uint64_t{writePosition_} + n;
    }
    // With a step of 100, room for 100 payload bytes and 90 written, appending 250 needs 340, so
    // the room grows to 200, 300 and then 400. A step of 0 would loop for ever here, hence the
    // exact size set above.
    while (uint64_t{writePosition_} + n > capacity) {
      capacity += growthIncrement_;
    }
    if (capacity > allocated_) {
      uint8_t* buffer = NewBuffer(static_cast<uint32_t>(capacity));
      std::memcpy(buffer, buffer_, writePosition_);
      delete[] buffer_;
      buffer_ = buffer;
      allocated_ = static_cast<uint32_t>(capacity);
    }
    capacity_ = static_cast<uint32_t>(capacity);
  }
  if (n > 0) {
    std::memcpy(buffer_ + writePosition_, bytes, n);
  }
  writePosition_ += n;
  return true;
}

void CDataPacket::PutU8(uint8_t value) { Append(&value, 1); }

void CDataPacket::PutU32(uint32_t value) {
  uint8_t bytes[4];
  WriteU32At(bytes, value);
  Append(bytes, 4);
}

// The swap gives network order on a little-endian host: 1.0 goes out as 3F F0 and six zero bytes.
// memcpy reads the bits without breaking the aliasing rules.
uint64_t CDataPacket::DoubleToNetwork(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, 8);
  return __builtin_bswap64(bits);
}

double CDataPacket::DoubleFromNetwork(uint64_t bits) {
  bits = __builtin_bswap64(bits);
  double value = 0;
  std::memcpy(&value, &bits, 8);
  return value;
}

void CDataPacket::PutF64(double value) {
  const uint64_t swapped = DoubleToNetwork(value);
  Append(&swapped, 8);
}

void CDataPacket::PutString(const CStr& text) { Append(text.GetText(), text.GetLength() + 1); }

void CDataPacket::PutString(const char* text) {
  if (text == nullptr) {
    text = "";
  }
  Append(text, static_cast<uint32_t>(std::strlen(text)) + 1);
}

// A read beyond the end yields zeros and uses up the rest: with 3 bytes left, GetU32 returns 0 and
// those 3 bytes are gone. Callers of the Get methods see just the zero.
bool CDataPacket::Read(void* target, uint32_t n) {
  if (n > GetUnreadPayload()) {
    std::memset(target, 0, n);
    readPosition_ = writePosition_;
    return false;
  }
  std::memcpy(target, buffer_ + readPosition_, n);
  readPosition_ += n;
  return true;
}

uint8_t CDataPacket::GetU8() {
  uint8_t value = 0;
  Read(&value, 1);
  return value;
}

uint32_t CDataPacket::GetU32() {
  uint8_t bytes[4];
  Read(bytes, 4);
  return ReadU32At(bytes);
}

double CDataPacket::GetF64() {
  uint64_t bits = 0;
  Read(&bits, 8);
  return DoubleFromNetwork(bits);
}

void CDataPacket::GetString(CStr& text) {
  const uint8_t* start = buffer_ + readPosition_;
  const uint32_t available = GetUnreadPayload();
  const void* nul = std::memchr(start, 0, available);
  // Without a NUL the rest of the payload is the text.
  const uint32_t length = nul != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - start) : available;
  CStr value(static_cast<int>(length));
  std::memcpy(value.GetBuffer(), start, length);
  text = value;
  // For "ab", NUL, "c" the text is "ab" and the position moves by 3, past the NUL, to "c".
  readPosition_ += nul != nullptr ? length + 1 : length;
}

void CDataPacket::Skip(uint32_t n) { readPosition_ += std::min(n, GetUnreadPayload()); }

// The returned pointer belongs to the packet and lasts until its buffer is replaced or freed.
const uint8_t* CDataPacket::PrepareForSend() {
  WriteU32At(buffer_ + kLengthOffset, GetPayloadLength());
  return buffer_;
}

void CDataPacket::ParseHeader() {
  growthIncrement_ = 0;
  cutPosition_ = 0;
  if (capacity_ < kHeaderSize) {
    // Too short for a header: nothing to read yet.
    source_ = target_ = reserved1_ = reserved2_ = type_ = key_ = 0;
    requestFlag_ = false;
    readPosition_ = writePosition_ = capacity_;
    return;
  }
  source_ = AsSigned(ReadU16(0));
  target_ = AsSigned(ReadU16(2));
  reserved1_ = AsSigned(ReadU16(4));
  reserved2_ = AsSigned(ReadU16(6));
  type_ = AsSigned(ReadU16(8));
  key_ = AsSigned(ReadU16(10));
  requestFlag_ = buffer_[kFlagOffset] != 0;
  const uint16_t version = ReadU16(kVersionOffset);
  // A wrong version is reported but does not stop the parsing; the packet is used like one of
  // version 1.
  if (version != 1) {
    std::printf("Invalid data packet received. Wrong version number %d\n", version);
    std::fflush(stdout);
  }
  readPosition_ = kHeaderSize;
  // The payload is taken to reach to capacity_. The length field is not consulted here, so callers
  // must set capacity_ to the size of the message first.
  writePosition_ = capacity_;
}

// Does not grow the buffer: more bytes than allocated_ are refused and the packet stays unchanged.
bool CDataPacket::SetBytes(const void* bytes, uint32_t n) {
  if (n > allocated_) {
    return false;
  }
  if (n > 0) {
    std::memcpy(buffer_, bytes, n);
  }
  capacity_ = n;
  ParseHeader();
  return true;
}

// Cuts the next whole message out of the received bytes and can be called repeatedly until it
// returns false. With a header and 10 bytes at hand, a length of 10 is cut out, while a length of
// 25 returns false and moves nothing. The target must be another packet; it keeps its own channel_
// and manager_.
bool CDataPacket::ExtractPacket(CDataPacket& target) {
  const uint32_t available = writePosition_ > cutPosition_ ? writePosition_ - cutPosition_ : 0;
  if (available < kHeaderSize) {
    return false;
  }
  const uint32_t length = ReadU32At(buffer_ + cutPosition_ + kLengthOffset);
  // Subtracting the header from available cannot go below zero after the test above, whereas
  // adding it to a huge length could wrap round.
  if (length > available - kHeaderSize) {
    return false;
  }
  const uint32_t total = kHeaderSize + length;
  if (target.allocated_ < total) {
    uint8_t* buffer = NewBuffer(total);
    delete[] target.buffer_;
    target.buffer_ = buffer;
    target.allocated_ = total;
  }
  std::memcpy(target.buffer_, buffer_ + cutPosition_, total);
  target.capacity_ = total;
  target.ParseHeader();
  cutPosition_ += total;
  return true;
}

void CDataPacket::GetUnread(const uint8_t*& bytes, uint32_t& count) const {
  bytes = buffer_ + cutPosition_;
  count = writePosition_ > cutPosition_ ? writePosition_ - cutPosition_ : 0;
}
