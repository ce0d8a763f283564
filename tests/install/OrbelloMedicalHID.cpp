/*
 * Starts with zeroed text, so one still empty after the call fails.
 */
#include <orbello/OrbelloMedicalHID.h>

#include <cstdio>

int main() {
  char text[64] = {};
  OLM_GetDLLVersion(text);
  if (text[0] == '\0') return 1;
  std::printf("%s\n", text);
  return 0;
}
