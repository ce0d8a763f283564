// A peer on a loopback address of the process's own (127.128-255.x.y, from the process
// id), listening on a fixed port, that answers every connection with the bytes it is
// given: it sends them, ends its sending side, reads until the library closes, and resets
// the connection. For targets whose library connects to a fixed port by host name.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace suite_fuzz {

class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::uint16_t port) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) fail("socket");
    const unsigned pid = static_cast<unsigned>(getpid());
    for (unsigned attempt = 0; attempt < 64; ++attempt) {
      const unsigned key = pid + attempt * 7919u;
      const unsigned b = 128 + (key >> 16) % 128, c = (key >> 8) & 0xff, d = 1 + key % 254;
      host_ = "127." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      inet_pton(AF_INET, host_.c_str(), &address.sin_addr);
      if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
      host_.clear();
    }
    if (host_.empty() || listen(listener_, 16) != 0) fail("bind or listen");
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackPeer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    thread_.join();
    close(listener_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  const char* host() const { return host_.c_str(); }

  // What the next connections receive; returns the number of connections served so far.
  std::size_t Answer(const std::uint8_t* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    bytes_.assign(data, data + size);
    return served_;
  }
  // Waits until `count` connections have been served and closed (generously).
  void WaitServed(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return served_ >= count; }))
      fail("the library's connection never closed");
  }

 private:
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "loopback peer: %s failed\n", what);
    std::abort();
  }

  void Serve() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      std::vector<std::uint8_t> bytes;
      {
        std::lock_guard lock(mutex_);
        bytes = bytes_;
      }
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = send(connection, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      shutdown(connection, SHUT_WR);
      char scratch[4096];
      while (recv(connection, scratch, sizeof scratch, 0) > 0) {
      }
      // A reset instead of an orderly close leaves no connection waiting out its time.
      linger reset{1, 0};
      setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(connection);
      {
        std::lock_guard lock(mutex_);
        ++served_;
      }
      changed_.notify_all();
    }
  }

  int listener_ = -1;
  std::string host_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> bytes_;
  std::size_t served_ = 0;
  bool stop_ = false;
};

}  // namespace suite_fuzz
