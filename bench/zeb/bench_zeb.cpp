// Throughput of the message queue, the chunked posting and a loopback TCP round trip.
#include <zeb/zsocket.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Times three layers of the messaging library: a bare queue, text posted through the dispatcher,
// and a TCP exchange with an echo thread in this process. In the queue test each put is followed
// by a get, so at most one record is waiting.
void BM_QueuePutGet(benchmark::State& state) {
  std::unique_ptr<ZMessageQImplementation> queue(CreateMessageQ(150, sizeof(MessageRecord)));
  MessageRecord record{};
  for (auto _ : state) {
    queue->Put(&record);
    queue->Get(&record);
  }
}
BENCHMARK(BM_QueuePutGet);

void BM_PostChunkedMessage(benchmark::State& state) {
  MessageDispatcher::Instance().SetQueued(true);
  std::string text(static_cast<std::size_t>(state.range(0)), 'm');
  for (auto _ : state) {
    PostMessageText(0, text.c_str(), nullptr);
    // Discards what was just posted, so the queue does not fill up over the iterations.
    MessageDispatcher::Instance().Queue().Flush();
  }
  // The dispatcher is a shared instance, so queued mode is switched off again for whatever runs
  // next.
  MessageDispatcher::Instance().SetQueued(false);
}
BENCHMARK(BM_PostChunkedMessage)->Arg(100)->Arg(600)->Arg(2047);

void BM_TcpRoundTrip(benchmark::State& state) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(0x7f000001);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  socklen_t length = sizeof address;
  // The bind used port 0, which lets the system pick a free port; this reads back which one it
  // chose.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::thread echo([listener] {
    int peer = accept(listener, nullptr, nullptr);
    char buffer[256];
    ssize_t count;
    while ((count = recv(peer, buffer, sizeof buffer, 0)) > 0) {
      send(peer, buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    }
    close(peer);
  });
  {
    // The inner block ends this socket's life before the join below: the echo thread leaves its
    // loop only when the connection closes or fails.
    ZSocket socket(ZSocket::kTCP, true);
    socket.SetOption(ZSocket::kNoDelay, true);
    socket.Connect(ZSocketAddress::FromIP(0x7f000001, ntohs(address.sin_port)), 2000);
    char message[64] = {};
    for (auto _ : state) {
      socket.SendTo(socket.GetRemoteAddress(), message, sizeof message);
      int received = 0;
      // One receive may return only part of the 64 bytes, so the round trip counts as complete
      // when all have arrived.
      while (received < static_cast<int>(sizeof message)) {
        int count = socket.Receive(message + received, static_cast<int>(sizeof message) - received);
        if (count <= 0) {
          break;
        }
        received += count;
      }
    }
  }
  echo.join();
  close(listener);
}
BENCHMARK(BM_TcpRoundTrip);

}  // namespace

BENCHMARK_MAIN();
