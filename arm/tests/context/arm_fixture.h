// Shared set-up for tests that open an arm on the fake controller.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "context/context.h"
#include "fake_controller.h"
#include "protocol/udp_transport.h"

namespace armtest {

using namespace std::chrono_literals;

// Timings short enough for the suite, waits long enough for a loaded machine.
inline sarvon::Timings test_timings() {
  sarvon::Timings t;
  t.open_wait = 10s;
  t.open_wait_ends_at_first_datagram = true;
  t.detach_pause = 0ms;
  t.close_detach_pause = 0ms;
  t.close_request_pause = 0ms;
  t.close_threads_pause = 0ms;
  t.read_reply_timeout = 5000ms;
  t.watchdog_period = 2.0f;
  return t;
}

struct TimingScope {
  sarvon::Timings saved = sarvon::timings();
  explicit TimingScope(const sarvon::Timings& t) {
    sarvon::set_timings(t);
    sarvon::set_local_port_search({0, 0});
  }
  ~TimingScope() { sarvon::set_timings(saved); }
};

// Captures a context's diagnostics in memory.
struct Capture {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&buffer, &size);
  ~Capture() {
    if (file != nullptr) std::fclose(file);
    std::free(buffer);
  }
  std::string text() {
    std::fflush(file);
    return std::string(buffer, size);
  }
};

// An arm opened on its own fake controller, its diagnostics captured.
struct OpenedArm : ::testing::Test {
  TimingScope timing{test_timings()};
  std::unique_ptr<fake::FakeController> controller;
  SarvContext* arm = nullptr;
  Capture capture;

  void open(fake::FakeController::Options options = {}) {
    controller = std::make_unique<fake::FakeController>(options);
    prepare(*controller);
    arm = sarvOpen(controller->connection_string().c_str());
    ASSERT_NE(arm, nullptr);
    sarvon::set_output_file(arm, capture.file);
  }
  // Sets the fake up before the arm opens.
  virtual void prepare(fake::FakeController&) {}
  void TearDown() override {
    if (arm != nullptr) {
      sarvon::set_output_file(arm, nullptr);
      EXPECT_EQ(sarvClose(arm), 0);
    }
  }
};

}  // namespace armtest
