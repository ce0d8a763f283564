/*
 * Prints the version if sarvAPIVersion returns 0, otherwise exits 1.
 */
#include <sarvonAPI/sarvonAPI.h>
#include <stdio.h>

int main(void) {
  int major = -1, minor = -1;
  if (sarvAPIVersion(&major, &minor) != 0) return 1;
  printf("sarvonAPI %d.%d\n", major, minor);
  return 0;
}
