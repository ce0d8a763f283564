/*
 * Passes when the serial number query refuses index -1 with -1.
 */
#include <stdio.h>
#include <varnex/VarnexAPI.h>

int main(void) {
  int serial = 0;
  if (getSerialNoVAPI(-1, &serial) != -1) return 1;
  puts("VarnexAPI refused device -1");
  return 0;
}
