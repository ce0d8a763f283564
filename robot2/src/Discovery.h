// Discovery of robots by their UDP announcements.
#pragma once

#include "TalvexAPI2/TalvexAPI2.h"

#include <string>
#include <string_view>
#include <vector>

namespace talvex2 {

inline constexpr int kDiscoveryPort = 9300;
inline constexpr int kDiscoveryCycles = 50;
inline constexpr int kDiscoveryWaitMs = 20;
inline constexpr int kMaxAnnouncement = 511;

// Appends the pieces of text between separators; a separator at the very end adds no
// empty last piece, an empty text none at all. Returns the number appended.
int SplitString(std::string_view text, std::string_view separator, std::vector<std::string>& pieces);

// Fills entry from an announcement heard from sender (dotted address): true when the
// text is one ("RoboticsDevice" and at least five fields after it).
bool ParseAnnouncement(std::string_view text, std::string_view sender, DeviceEntry& entry);

int GetDevices(DeviceEntry* entries, int max);

}  // namespace talvex2
