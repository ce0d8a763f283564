/*
 * Listens for UDP announcements for a limited number of cycles and fills one entry for each new
 * sender. GetDevices receives a datagram, drops senders it already lists, and hands the text to
 * ParseAnnouncement, which splits it at semicolons and copies the fields. The caller's array
 * doubles as the list of known senders, so it is cleared before listening starts.
 */
#include "Discovery.h"

#include <zeb/zsocket.h>

#include <algorithm>
#include <cstring>

namespace talvex2 {

namespace {

constexpr std::string_view kAnnouncementMark = "RoboticsDevice";
// Length of the key in front of the value of announcement fields 1 to 5.
constexpr std::size_t kKeyLengths[5] = {5, 7, 8, 5, 3};

void CopyField(char (&field)[TA_DEVICE_FIELD_SIZE], std::string_view value) {
  // One byte is kept for the NUL, so a longer value is cut to fit.
  std::size_t length = std::min(value.size(), sizeof field - 1);
  if (length > 0) std::memcpy(field, value.data(), length);
  field[length] = '\0';
}

void Clear(DeviceEntry& entry) {
  entry.address[0] = entry.name[0] = entry.serial[0] = entry.version[0] = entry.type[0] = entry.id[0] = '\0';
}

}  // namespace

int SplitString(std::string_view text, std::string_view separator, std::vector<std::string>& pieces) {
  if (text.empty()) return 0;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return 1;
  }
  int count = 0;
  std::size_t start = 0;
  // "a;b;" gives two pieces, because start reaches the end after the second separator; "a;;b"
  // gives three, the middle one empty.
  while (start < text.size()) {
    std::size_t found = text.find(separator, start);
    if (found == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return count + 1;
    }
    pieces.emplace_back(text.substr(start, found - start));
    ++count;
    start = found + separator.size();
  }
  return count;
}

bool ParseAnnouncement(std::string_view text, std::string_view sender, DeviceEntry& entry) {
  std::vector<std::string> pieces;
  // Six pieces are the mark and five fields; further ones are ignored. A rejected text leaves
  // entry untouched.
  if (SplitString(text, ";", pieces) < 6 || pieces[0] != kAnnouncementMark) return false;
  CopyField(entry.address, sender);
  char(*fields[5])[TA_DEVICE_FIELD_SIZE] = {&entry.name, &entry.serial, &entry.version, &entry.type, &entry.id};
  for (std::size_t i = 0; i < 5; ++i) {
    std::string_view piece = pieces[i + 1];
    // The key is skipped by length and not compared: with a key length of 5, a piece of 9
    // characters yields its last 4. A piece no longer than its key gives an empty field.
    CopyField(*fields[i], piece.size() > kKeyLengths[i] ? piece.substr(kKeyLengths[i]) : std::string_view{});
  }
  return true;
}

int GetDevices(DeviceEntry* entries, int max) {
  if (entries == nullptr || max <= 0) return 0;
  for (int i = 0; i < max; ++i) Clear(entries[i]);
  // The last entry always stays empty.
  if (max <= 1) return 0;

  ZSocket socket(ZSocket::kUDP, true);
  // A port already taken leaves the socket deaf; the cycles then hear nothing.
  socket.Bind(ZSocketAddress(static_cast<std::uint16_t>(kDiscoveryPort)), 1, 1);

  int found = 0;
  // The waits add up to at most 50 times 20 ms, one second, and listening ends early once max - 1
  // entries are filled.
  for (int cycle = 0; cycle < kDiscoveryCycles && found < max - 1; ++cycle) {
    if (!socket.WaitReadable(kDiscoveryWaitMs)) continue;
    char text[kMaxAnnouncement + 1];
    int received = socket.Receive(text, kMaxAnnouncement);
    if (received <= 0) continue;
    std::string sender = socket.GetRemoteAddress().GetIPString();
    bool known = std::any_of(entries, entries + max,
                             [&](const DeviceEntry& entry) { return std::string_view(entry.address) == sender; });
    if (known) continue;
    // The text ends at its first NUL, as a C string would.
    std::string_view announcement(text, static_cast<std::size_t>(received));
    announcement = announcement.substr(0, announcement.find('\0'));
    // found moves only on success, so the next announcement reuses the slot of a rejected one.
    if (ParseAnnouncement(announcement, sender, entries[found])) ++found;
  }
  return found;
}

}  // namespace talvex2
