// OrbelloMedicalHID: reads up to ten medical input devices of the HID class.
//
// OLM_Init finds the devices, numbers them in a stable order kept in the user's registry
// and starts one reader per device; OLM_GetValues then hands out each device's latest
// values by its public index (0 to count - 1); OLM_Exit stops the readers. OLM_Init and
// OLM_Exit must not run while another call of the library runs.
#ifndef ORBELLO_ORBELLOMEDICALHID_H
#define ORBELLO_ORBELLOMEDICALHID_H

#define OLM_EXPORT __attribute__((visibility("default")))

enum OLMErrorMessage {
  OLM_OK = 0,
  OLM_NOT_INITIALIZED = -1,
  OLM_ALREADY_INITIALIZED = -2,
  OLM_BAD_INDEX = -3,
  OLM_NO_DATA = -4,
  OLM_DEVICE_DISCONNECTED = -5,
  OLM_READ_ERROR = -6,
  OLM_REGISTRY_ERROR = -7,
};

struct OLMChannelValues {
  int toolId;  // instrument type 0 to 17, 0 for none
  double depth;
  double analog1;
  double analog2;
};

struct OLMDeviceValues {
  unsigned int buttons;         // bits 0-5 buttons and instrument switches, 6-8 a tool-3 level
  double angles[3];             // radians
  OLMChannelValues channel[2];  // A, then B
};

// count receives the number of devices (-1 or -2 when enumeration failed).
OLM_EXPORT OLMErrorMessage OLM_Init(int& count);
OLM_EXPORT OLMErrorMessage OLM_Exit();
OLM_EXPORT OLMErrorMessage OLM_GetValues(int index, OLMDeviceValues& values);
// id: at least 11 bytes; receives 10 upper-case hexadecimal characters and a NUL.
OLM_EXPORT OLMErrorMessage OLM_GetDeviceID(int index, char* id);
// Leaves major and minor alone when the library is not initialised or the index is bad.
OLM_EXPORT void OLM_GetDeviceVersion(int index, short* major, short* minor);
// text: at least 15 bytes.
OLM_EXPORT OLMErrorMessage OLM_GetDeviceDescription(int index, char* text);
// text: at least 36 bytes.
OLM_EXPORT void OLM_GetDLLVersion(char* text);
// text: at least 26 bytes.
OLM_EXPORT void OLM_GetAboutString(char* text);

#endif
