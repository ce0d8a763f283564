/* VarnexAPI: client library of the USB haptic arms (up to 16, two models).
 *
 * openVAPI finds and opens the devices and starts the streaming thread; a device is then
 * named by its index in enumeration order (0 to 15). Results are 1 for success and -1 for
 * failure unless said otherwise; every per-device call returns -1 for an index outside
 * 0 to 15. Arrays are the caller's: 8 doubles for joint values and set-points, 8 doubles
 * of task position for the first model and 12 for the second, 64 bytes of product name. */
#ifndef VARNEX_VARNEXAPI_H
#define VARNEX_VARNEXAPI_H

#ifdef __cplusplus
extern "C" {
#endif

#define VAPI_EXPORT __attribute__((visibility("default")))

/* Called on the streaming thread when a device stops being enabled, with the code it sent. */
typedef void (*VAPI_DisabledCallback)(unsigned char code);

/* Opens the library: *nDevices receives the number of device interfaces found; tSample is
 * the streaming period in milliseconds (1 to 100). 1 when at least one interface was
 * found, else -1. */
VAPI_EXPORT int openVAPI(int* nDevices, int tSample);
/* Stops streaming, tells every device the library lets go of it and releases them. */
VAPI_EXPORT int freeVAPI(void);

VAPI_EXPORT int enableDeviceVAPI(int devIndex);
VAPI_EXPORT int disableDeviceVAPI(int devIndex);
/* 1 enabled, 0 not, -1 failure. */
VAPI_EXPORT int isEnabledVAPI(int devIndex);
VAPI_EXPORT int getSerialNoVAPI(int devIndex, int* serialNo);
/* Copies 64 bytes: the product name as NUL-terminated text. */
VAPI_EXPORT int getProductNameVAPI(int devIndex, char* productName);
/* mode 0 streams force set-points, 1 joint torques, 2 a third set; above 2 is refused. */
VAPI_EXPORT int setModeVAPI(int devIndex, unsigned char mode);
VAPI_EXPORT int getModeVAPI(int devIndex, unsigned char* mode);
VAPI_EXPORT int getFaultVAPI(int devIndex, unsigned char* fault);
VAPI_EXPORT int setDisabledCallBack(int devIndex, VAPI_DisabledCallback cbFunc);
VAPI_EXPORT int homeDeviceVAPI(int devIndex);
/* 1 homed, 0 not, -1 failure. */
VAPI_EXPORT int isHomedVAPI(int devIndex);
VAPI_EXPORT int readJointAnglesVAPI(int devIndex, double* q);
VAPI_EXPORT int readJointVelocityVAPI(int devIndex, double* qd);
VAPI_EXPORT int readJointTorqueVAPI(int devIndex, double* tau);
/* -1 when the device's model has no kinematics. */
VAPI_EXPORT int readTaskPositionVAPI(int devIndex, double* taskpos);
/* Set-points are truncated toward zero to 32-bit integers. */
VAPI_EXPORT int writeForceVAPI(int devIndex, double* f);
VAPI_EXPORT int writeJointTorqueVAPI(int devIndex, double* tau);

#ifdef __cplusplus
}
#endif

#endif
