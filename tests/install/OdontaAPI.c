/*
 * Passes when odGetError answers -1 to a null buffer.
 */
#include <OdontaAPI/OdontaAPI.h>
#include <stdio.h>

int main(void) {
  if (odGetError(NULL) != -1) return 1;
  puts("OdontaAPI refused a null buffer");
  return 0;
}
