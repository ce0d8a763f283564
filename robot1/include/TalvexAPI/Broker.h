// Broker packet, the base of every broker object and the client-side proxy base.
#pragma once

#include <TalvexAPI/Export.h>
#include <TalvexAPI/Locks.h>
#include <TalvexAPI/Str.h>

#include <cstdint>

class CIOChannel;
class CCommunicationManager;

// One broker packet: a 24-byte big-endian header and a payload of u8, u32, f64 and strings.
class TALVEX_EXPORT CDataPacket {
 public:
  static constexpr uint32_t kHeaderSize = 24;

  // An empty packet with room for payloadCapacity bytes that grows by that much.
  CDataPacket(uint32_t payloadCapacity, bool requestFlag);
  // A packet holding a copy of size received bytes (header parsed); with null bytes
  // only a zeroed buffer of that size.
  CDataPacket(const void* bytes, uint32_t size);
  CDataPacket(const CDataPacket& other);
  CDataPacket& operator=(const CDataPacket& other);
  virtual ~CDataPacket();

  // Empties the payload and switches growth off; the capacity stays.
  void Reset();

  void SetAddress(int source, int target);
  void SetType(int type);
  void SetKey(int key);
  void SetRequestFlag(bool flag);
  int GetSource() const { return source_; }
  int GetTarget() const { return target_; }
  int GetType() const { return type_; }
  int GetKey() const { return key_; }
  bool GetRequestFlag() const { return requestFlag_; }

  void SetChannel(CIOChannel* channel) { channel_ = channel; }
  CIOChannel* GetChannel() const { return channel_; }
  void SetManager(CCommunicationManager* manager) { manager_ = manager; }
  CCommunicationManager* GetManager() const { return manager_; }

  // Appends n bytes; false (and the packet marked overflowed) when they do not fit
  // and growth is off.
  bool Append(const void* bytes, uint32_t n);
  void PutU8(uint8_t value);
  void PutU32(uint32_t value);
  void PutF64(double value);
  void PutString(const CStr& text);
  void PutString(const char* text);

  // Copies n bytes from the read position; with fewer left, copies nothing, zeroes
  // the target, moves to the end and returns false.
  bool Read(void* target, uint32_t n);
  // Missing bytes read as 0 (and the empty string).
  uint8_t GetU8();
  uint32_t GetU32();
  double GetF64();
  void GetString(CStr& text);
  // Moves the read position by up to n bytes.
  void Skip(uint32_t n);

  // Writes the payload length into the header; the bytes to send are the
  // GetSendSize() bytes from the returned buffer.
  const uint8_t* PrepareForSend();
  uint32_t GetSendSize() const { return kHeaderSize + GetPayloadLength(); }

  void ParseHeader();
  // Copies n bytes into the existing buffer and parses them; false when they do not fit.
  bool SetBytes(const void* bytes, uint32_t n);
  // Moves the next complete packet from the cut position into target.
  bool ExtractPacket(CDataPacket& target);
  // Bytes from the cut position to the write position.
  void GetUnread(const uint8_t*& bytes, uint32_t& count) const;

  uint32_t GetPayloadLength() const { return writePosition_ - readPosition_; }
  uint32_t GetCapacity() const { return capacity_; }
  uint32_t GetUnreadPayload() const { return writePosition_ - readPosition_; }
  const uint8_t* GetBuffer() const { return buffer_; }
  // Set when a put did not fit; such a packet is not sent.
  bool HasOverflowed() const { return overflowed_; }

  static uint64_t DoubleToNetwork(double value);
  static double DoubleFromNetwork(uint64_t bits);

 private:
  void WriteU16(uint32_t offset, uint16_t value);
  uint16_t ReadU16(uint32_t offset) const;

  uint32_t capacity_;
  uint32_t growthIncrement_;
  uint32_t writePosition_;
  uint32_t readPosition_;
  uint8_t* buffer_;
  uint32_t cutPosition_;
  int source_;
  int target_;
  int reserved1_;
  int reserved2_;
  int type_;
  int key_;
  bool requestFlag_;
  bool growthEnabled_;
  bool overflowed_;
  CIOChannel* channel_;
  CCommunicationManager* manager_;
  uint32_t allocated_;  // bytes held by buffer_, at least capacity_
};

// Base of every broker object: proxies, the object factory, locally served objects.
class TALVEX_EXPORT IAddressableObject {
 public:
  IAddressableObject();
  virtual ~IAddressableObject();
  virtual bool IsValid();
  virtual bool IsReady();
  virtual IAddressableObject* GetInterface(int which);
  virtual CStr GetTypeName();
  // A received request or one-way message addressed to this object.
  virtual void HandleMessage(CDataPacket& packet);

  uint32_t GetObjectId() const;
  void SetObjectId(uint32_t id);

  void SetChannel(CIOChannel* channel) { channel_ = channel; }
  CIOChannel* GetChannel() const { return channel_; }
  void SetManager(CCommunicationManager* manager) { manager_ = manager; }
  CCommunicationManager* GetManager() const { return manager_; }

 protected:
  uint32_t objectId_;
  CStr typeName_;
  CIOChannel* channel_;
  CCommunicationManager* manager_;
};

// Client-side representative of a remote object.
class TALVEX_EXPORT CProxy : public IAddressableObject {
 public:
  CProxy();
  ~CProxy() override;
  CProxy(const CProxy&) = delete;
  CProxy& operator=(const CProxy&) = delete;
  bool IsValid() override;
  bool IsReady() override;

 protected:
  // Takes the lock, resets both packets and addresses the request to the remote object.
  void BeginRequest(int type);
  // Sends the request and waits for the reply (or sends it one-way).
  void Exchange();
  void SendOnewayRequest();
  void EndRequest();
  // Addresses a packet of the caller's own to the remote object.
  void Address(CDataPacket& packet, int type);

  CDataPacket request_;
  CDataPacket reply_;
  CSWCriticalSection lock_;
};
