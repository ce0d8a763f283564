/*
 * Fails if name is still null after Version fills info.
 */
#include <TalvexAPI/TalvexAPI.h>

#include <cstdio>

int main() {
  VersionInfo info{};
  Version(&info);
  if (info.name == nullptr) return 1;
  std::printf("%s %d.%d\n", info.name, info.major, info.minor);
  return 0;
}
