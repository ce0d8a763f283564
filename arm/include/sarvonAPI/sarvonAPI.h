/*
 * sarvonAPI: client library of the six-degree-of-freedom force-feedback arm.
 *
 * An application opens the arm's controller with sarvOpen, drives it through
 * the returned context and releases it with sarvClose. Operations return 0 on
 * success and -1 on failure; the reason is kept as an error code in the
 * context (or library-wide when there is no valid context) and read with
 * sarvGetErrorCode / sarvGetErrorMessage.
 */
#ifndef SARVONAPI_SARVONAPI_H
#define SARVONAPI_SARVONAPI_H

#if defined(__GNUC__)
#define SARV_API __attribute__((visibility("default")))
#else
#define SARV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One opened arm; owned by the library from sarvOpen to sarvClose. */
typedef struct SarvContext SarvContext;

/* The application's periodic function, run on the loop thread without the
 * library's lock held; its result is ignored. */
typedef int (*SarvPeriodicFunction)(SarvContext* context, void* argument);

/* Opens the controller named by the connection string
 * [url:][udpxdr://]host[:localport][#controllerport] (local port 0 or none:
 * the first free one of 3131..3140; controller port 5000 by default). Takes
 * about a second. Returns the context, or NULL with the library error set:
 * 1 out of memory or a thread could not start, 10 syntax error, 2 no
 * controller answered. */
SARV_API SarvContext* sarvOpen(const char* url);

/* Asks the controller to close, stops the threads and frees the context.
 * Returns 0; -1 with error 3 for an unknown context; -1 with error 2 when the
 * connection had been lost (the context is freed all the same). */
SARV_API int sarvClose(SarvContext* context);

/* Sets the function the loop thread runs once per period. *period (seconds)
 * is rounded to whole ticks of 1/1024 s and written back. Error 9 for a null,
 * negative or too large period. */
SARV_API int sarvSetPeriodicFunction(SarvContext* context, SarvPeriodicFunction function, float* period,
                                     void* argument);

/* Starts the loop thread; error 14 without a periodic function, 1 when the
 * thread cannot start. */
SARV_API int sarvStartLoop(SarvContext* context);

/* Stops the loop thread (waits for it unless called from it). */
SARV_API int sarvStopLoop(SarvContext* context);

/* The library's version: 3 and 10. Needs no context; always 0. */
SARV_API int sarvAPIVersion(int* major, int* minor);

/* Asks the controller for its version; error 6 when it does not answer. */
SARV_API int sarvGetControlerVersion(SarvContext* context, int* major, int* minor);

/* Sends the control-connection switch; a non-zero value also keeps the
 * watchdog from declaring the connection lost. Returns 0. */
SARV_API int sarvDisableControlConnexion(SarvContext* context, int value);

/* Switches the arm's power on (1) or off (0); error 9 for other values. */
SARV_API int sarvSetPowerOn(SarvContext* context, int value);

/* Sets the target speed factor (finite and > 0, else error 9); the factor
 * sent to the controller follows it through a low-pass filter. */
SARV_API int sarvSetSpeedFactor(SarvContext* context, float factor);

/* The target speed factor (1.0 at open). */
SARV_API int sarvGetSpeedFactor(SarvContext* context, float* factor);

/* Command type (API value): 0 none, 3 force, 4 position and speed, 5 virtual
 * mechanism; 1 gives error 18, other values error 9. */
SARV_API int sarvSetCommandType(SarvContext* context, int type);
/* Asks the controller for its command type, as an API value. */
SARV_API int sarvGetCommandType(SarvContext* context, int* type);

/* Poses are 7 floats per object (x, y, z, quaternion x, y, z, w), twists and
 * wrenches 6 (linear or force part first), objects one after the other.
 * Commands refused in the current command type give error 17; a non-unit
 * quaternion or a value that is not finite gives error 9; a kinetic-energy
 * limiter that refuses while the arm is powered switches the power off and
 * gives error 12. */
SARV_API int sarvSetPosition(SarvContext* context, const float* poses);        /* types 3, 4, 5 */
SARV_API int sarvSetSpeed(SarvContext* context, const float* twists);          /* types 4, 5 */
SARV_API int sarvSetForce(SarvContext* context, const float* wrenches);        /* type 3 */
SARV_API int sarvSetTextureForce(SarvContext* context, const float* wrenches);  /* types 3, 4, 5 */
/* The measured poses, as the controller sends them. */
SARV_API int sarvGetPosition(SarvContext* context, float* poses);
/* The measured twists, moved to each object's origin. */
SARV_API int sarvGetSpeed(SarvContext* context, float* twists);
SARV_API int sarvSetCatchFrame(SarvContext* context, const float* poses);
SARV_API int sarvGetCatchFrame(SarvContext* context, float* poses);

/* The last error of the context, which is then reset to 0; for NULL the
 * library error; 3 for an unknown context. */
SARV_API int sarvGetErrorCode(SarvContext* context);

/* The message of an error code, or "Unknown error code". Static storage. */
SARV_API const char* sarvGetErrorMessage(int code);

#ifdef __cplusplus
}
#endif

#endif
