// A fake robot server: a broker peer on loopback with its own small packet codec, serving
// a haptic renderer with effects, shapes and the button.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fake {

// One packet as it travels: 24-byte big-endian header, then the payload.
struct Frame {
  uint16_t source = 0;
  uint16_t target = 0;
  uint16_t type = 0;
  uint16_t key = 0;
  uint8_t flag = 0;
  uint16_t version = 1;
  std::vector<uint8_t> payload;
};

std::vector<uint8_t> Encode(const Frame& frame);

// Builds payloads value by value.
class Writer {
 public:
  Writer& U8(uint8_t value);
  Writer& U32(uint32_t value);
  Writer& F64(double value);
  Writer& Str(const std::string& text);
  std::vector<uint8_t> bytes;
};

// Reads payloads value by value; reading past the end fails the read.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool U8(uint8_t& value);
  bool U32(uint32_t& value);
  bool F64(double& value);
  bool Str(std::string& text);
  size_t Left() const { return bytes_.size() - position_; }
  uint32_t U32() {
    uint32_t v = 0;
    U32(v);
    return v;
  }
  double F64() {
    double v = 0;
    F64(v);
    return v;
  }
  std::string Str() {
    std::string s;
    Str(s);
    return s;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t position_ = 0;
};

constexpr const char* kRendererPath = "ZEL0.ZELMachine.ZEL3DOFModel.HapticRenderer";
constexpr const char* kButtonPath = "ZEL0.ZELMachine.Button";
constexpr uint16_t kRendererId = 1;
constexpr uint16_t kButtonId = 2;

class FakeTalvexServer {
 public:
  // Reply payload for a request; nullopt sends no reply.
  using Handler = std::function<std::optional<std::vector<uint8_t>>(const Frame&)>;

  // Listens on address, on an ephemeral port unless one is given.
  explicit FakeTalvexServer(const std::string& address = "127.0.0.1", uint16_t port = 0);
  ~FakeTalvexServer();
  FakeTalvexServer(const FakeTalvexServer&) = delete;
  FakeTalvexServer& operator=(const FakeTalvexServer&) = delete;

  uint16_t Port() const { return port_; }
  const std::string& Address() const { return address_; }

  // Objects the alias query knows: path -> type name and id.
  void AddObject(const std::string& path, const std::string& type, uint16_t id);
  // Replies to requests of one type (the default reply is one u32 of 0; creation
  // requests get the next index and register the new object).
  void OnRequest(uint16_t type, Handler handler);
  // Index that the next creation request is given.
  void SetNextIndex(int index);
  // Stop answering requests / alias queries.
  void SetSilent(bool silent);
  void SetAliasSilent(bool silent);

  // Every frame received so far, in order.
  std::vector<Frame> Frames();
  std::vector<uint8_t> RawBytes();
  // Waits until at least n frames have come; false after the time-out.
  bool WaitForFrames(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The first frame of that type received after frame number from, waiting for it.
  std::optional<Frame> WaitForType(uint16_t type, size_t from = 0,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  size_t ConnectionCount();
  bool WaitForConnections(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Open connections whose peer has not closed yet.
  size_t LiveConnections();
  bool WaitForLiveConnections(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Raw bytes to the latest connection.
  void SendRaw(const std::vector<uint8_t>& bytes);
  void Send(const Frame& frame);
  // Closes every connection from the server's side.
  void CloseConnections();
  void Stop();

 private:
  struct Connection {
    int socket = -1;
    bool live = true;
    std::thread reader;
  };
  void AcceptLoop();
  void ReadLoop(Connection* connection);
  void Handle(Connection* connection, const Frame& frame);
  void SendOn(int socket, const Frame& frame);

  std::string address_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::thread acceptor_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Connection*> connections_;
  std::vector<Frame> frames_;
  std::vector<uint8_t> raw_;
  std::map<std::string, std::pair<std::string, uint16_t>> objects_;
  std::map<uint16_t, Handler> handlers_;
  int nextIndex_ = 0;
  uint16_t nextId_ = 100;
  bool silent_ = false;
  bool aliasSilent_ = false;
  bool stopping_ = false;
};

// Sends announcement datagrams to a UDP port on loopback.
class FakeAnnouncer {
 public:
  FakeAnnouncer();
  ~FakeAnnouncer();
  void Send(const std::string& text, uint16_t port, const std::string& address = "127.0.0.1");

 private:
  int socket_ = -1;
};

}  // namespace fake
