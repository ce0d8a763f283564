#include <TalvexAPI2/TalvexAPI2.h>
#include <stdio.h>

int main(void) {
  /* 0 is never a handle. */
  if (taCloseDevice(0) != -1) return 1;
  puts("TalvexAPI2 refused handle 0");
  return 0;
}
