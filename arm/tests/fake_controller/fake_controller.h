// A fake arm controller on loopback for the tests: it checks every frame the
// library sends, echoes its time stamp and serves read requests.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_codec.h"

namespace fake {

enum class Malformation { BadChecksum, WrongLength, VariableZero, Variable81, TruncatedRecord, Oversized };

struct LoggedFrame {
  std::chrono::steady_clock::time_point time;
  bool from_library = false;
  std::vector<Record> records;
};

class FakeController {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    std::chrono::nanoseconds period{1000000};  // between two frames
    int objects = 1;
    int32_t version_major = 3;
    int32_t version_minor = 0;
  };

  FakeController();
  explicit FakeController(Options options);
  ~FakeController();
  FakeController(const FakeController&) = delete;
  FakeController& operator=(const FakeController&) = delete;

  uint16_t port() const { return port_; }
  // "udpxdr://<address>:<free local port>#<port>".
  std::string connection_string() const;

  // Controller-owned values: sent when periodic, on a read request, or once.
  void set_value(int variable, std::vector<uint32_t> units);
  void set_floats(int variable, const std::vector<float>& values);
  void set_ints(int variable, const std::vector<int32_t>& values);
  // Variables carried in every frame (1, the stamp echo, is always there).
  void set_periodic(std::set<int> variables);
  // Puts the variable into the next frame only.
  void send_once(int variable);
  void set_period(std::chrono::nanoseconds period);

  // Switches.
  void set_silent(bool silent);  // never answer at all
  void pause();                  // stop sending until resume
  void resume();
  void set_reply_delay(int frames);  // read replies that many frames late
  void set_duplicate_replies(bool duplicate);
  void set_ignore_read_requests(bool ignore);
  void send_from_foreign_address(int frames);
  void inject(Malformation malformation);

  // Waits for a record of the variable from the library (since the start or
  // the last clear_log); the latest one, or nothing on time-out.
  std::optional<Record> wait_for(int variable, std::chrono::milliseconds timeout);
  // Waits until count records of the variable have arrived.
  bool wait_for_count(int variable, int count, std::chrono::milliseconds timeout);
  // Waits until the fake has sent count frames in total.
  bool wait_for_frames_sent(int count, std::chrono::milliseconds timeout);
  bool wait_for_frames_received(int count, std::chrono::milliseconds timeout);

  std::optional<Record> last_record(int variable) const;
  int count_of(int variable) const;
  int frames_received() const;
  int frames_sent() const;
  std::vector<std::string> violations() const;
  std::vector<LoggedFrame> log() const;
  void clear_log();

 private:
  struct Reply {
    int variable;
    int due_frame;
  };

  void run();
  void receive_all();
  void send_frame();
  std::vector<uint32_t> value_for_reply(int variable) const;
  void send_datagram(const std::vector<uint8_t>& datagram, bool foreign);
  void add_log(bool from_library, const std::vector<Record>& records);

  Options options_;
  int socket_ = -1;
  int foreign_socket_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool library_known_ = false;
  sockaddr_in library_{};
  bool have_stamp_ = false;
  uint32_t stamp_ = 0;
  std::map<int, std::vector<uint32_t>> state_;
  std::map<int, Record> received_;
  std::map<int, int> received_count_;
  std::set<int> periodic_ = {14, 22, 52, 54};
  std::set<int> once_;
  std::deque<Reply> replies_;
  std::deque<Malformation> malformations_;
  bool silent_ = false;
  bool paused_ = false;
  bool duplicate_ = false;
  bool ignore_reads_ = false;
  int reply_delay_ = 0;
  int foreign_frames_ = 0;
  int frames_sent_ = 0;
  int frames_received_ = 0;
  std::vector<std::string> violations_;
  std::vector<LoggedFrame> log_;
};

}  // namespace fake
