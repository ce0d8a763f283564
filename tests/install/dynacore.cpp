#include <dynacore/dynacore.h>

#include <cstdio>

int main() {
  // Device -1 does not exist: the run is refused before it reads any file.
  if (run_simulation("none.dat", "none_", 3, 1, 0, 1.0f, 1.0f, 8.0f, 0.001f, 0, 1, 1, 1, -1) != 1) return 1;
  std::puts("dynacore refused device -1");
  return 0;
}
