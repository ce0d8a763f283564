#include "OdontaAPI/OdontaAPI.h"

#include <cstring>
#include <vector>

#include "file_stream.h"
#include "last_error.h"
#include "simulator_channel.h"

static_assert(OD_REPLY_BUFFER_SIZE == odonta::kMaxReplyLength + 1);
static_assert(OD_ERROR_BUFFER_SIZE == odonta::kLastErrorSize);

namespace odonta {
namespace {

int ReplyStatus(SimulatorChannel& channel, char* reply) {
  return ReceiveReply(channel, reply) == ReplyResult::kOk ? 0 : -1;
}

bool ConnectOrReport(SimulatorChannel& channel, const char* host) {
  if (channel.Connect(host)) return true;
  SetLastErrorText(kUnableToConnect);
  return false;
}

bool SendText(SimulatorChannel& channel, const char* text) {
  const std::size_t length = std::strlen(text);
  if (length >= kLengthTopBit) return false;
  return channel.SendFrame(text, static_cast<std::uint32_t>(length));
}

// Receives the file frame into path. Its data is read to the end whatever happens to
// the file, so that the reply frame behind it can still be read.
void ReceiveFileFrame(SimulatorChannel& channel, const char* path) {
  std::uint32_t length = 0;
  if (!channel.ReceiveLength(length) || length == 0) return;
  OutputFile file;
  bool fileOk = file.Open(path);
  std::vector<unsigned char> chunk(kFileChunkSize);
  std::uint64_t left = length;
  while (left > 0) {
    const std::size_t want = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
    const int got = channel.ReceiveSome(chunk.data(), want);
    if (got <= 0) break;
    const auto n = static_cast<std::size_t>(got);
    if (fileOk && file.Write(chunk.data(), n) != n) fileOk = false;
    left -= n;
  }
  if (!file.Close()) fileOk = false;
  if (!fileOk || left != 0) SetLastErrorText(kFileHandling);
}

int SaveFile(const char* host, const char* action, const char* path, char* reply) {
  if (!host || !path || !reply) return -1;
  SimulatorChannel channel;
  if (!ConnectOrReport(channel, host)) return -1;
  SendText(channel, action);
  ReceiveFileFrame(channel, path);
  return ReplyStatus(channel, reply);
}

}  // namespace
}  // namespace odonta

using namespace odonta;

extern "C" OD_API int odSendXML(const char* host, const char* xml, char* reply) {
  try {
    if (!host || !xml || !reply) return -1;
    SimulatorChannel channel;
    if (!ConnectOrReport(channel, host)) return -1;
    SendText(channel, xml);
    return ReplyStatus(channel, reply);
  } catch (...) {
    return -1;
  }
}

extern "C" OD_API int odSaveSnapshot(const char* host, const char* path, char* reply) {
  try {
    return SaveFile(host, kSaveSnapshotAction, path, reply);
  } catch (...) {
    return -1;
  }
}

extern "C" OD_API int odSaveLogFile(const char* host, const char* path, char* reply) {
  try {
    return SaveFile(host, kGetLogAction, path, reply);
  } catch (...) {
    return -1;
  }
}

extern "C" OD_API int odLoadSnapshot(const char* host, const char* path, char* reply) {
  try {
    if (!host || !path || !reply) return -1;
    // The simulator waits for the file frame once it has the action, so the file is
    // checked before anything is sent.
    InputFile file;
    if (!file.Open(path) || file.Size() == 0 || file.Size() > kMaxFileFrameLength) {
      SetLastErrorText(kFileHandling);
      return -1;
    }
    SimulatorChannel channel;
    if (!ConnectOrReport(channel, host)) return -1;
    SendText(channel, kLoadSnapshotAction);
    const auto size = static_cast<std::uint32_t>(file.Size());
    channel.SendLength(size);
    std::vector<unsigned char> chunk(kFileChunkSize);
    std::uint64_t left = size;
    while (left > 0) {
      const std::size_t want = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
      const std::size_t got = file.Read(chunk.data(), want);
      if (got == 0) {
        // The file shrank after its length went out: the frame cannot be completed.
        SetLastErrorText(kFileHandling);
        return -1;
      }
      left -= got;
      // A failed send is not reported: the reply exchange below tells what happened.
      if (!channel.SendBytes(chunk.data(), got)) break;
    }
    return ReplyStatus(channel, reply);
  } catch (...) {
    return -1;
  }
}

extern "C" OD_API int odLoadLogFile(void) { return -1; }

extern "C" OD_API int odGetError(char* buffer) {
  try {
    if (!buffer) return -1;
    CopyLastErrorText(buffer);
    return 0;
  } catch (...) {
    return -1;
  }
}
