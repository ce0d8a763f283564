/*
 * sarvonAPI: client library of the six-degree-of-freedom force-feedback arm.
 *
 * An application opens the arm's controller with sarvOpen, drives it through
 * the returned context and releases it with sarvClose. Operations return 0 on
 * success and -1 on failure; the reason is kept as an error code in the
 * context (or library-wide when there is no valid context) and read with
 * sarvGetErrorCode / sarvGetErrorMessage. An operation that keeps or sends
 * floats refuses a null array or a value that is not finite with error 9,
 * sending nothing and changing no setting.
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
SARV_API int sarvSetTextureForce(SarvContext* context, const float* wrenches); /* types 3, 4, 5 */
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

/* Grey level of a colour: (29.9 r + 58.7 g + 11.4 b) / 100. Needs no context;
 * -1 only for a null output. */
SARV_API int sarvConvertRGBToGrayscale(SarvContext* context, float r, float g, float b, float* gray);
/* Pose (7 floats) to a 4x4 homogeneous matrix in column order, and back. */
SARV_API int sarvConvertDeplToHomogeneMatrix(SarvContext* context, const float* pose, float* matrix);
SARV_API int sarvConvertHomogeneMatrixToDepl(SarvContext* context, float* pose, const float* matrix);

/* Indexing mode 0..5 (else error 9), kept and sent. */
SARV_API int sarvSetIndexingMode(SarvContext* context, int mode);
SARV_API int sarvGetIndexingMode(SarvContext* context, int* mode);

/* Settings kept in the context. Time step and watchdog period in seconds,
 * finite and > 0 (else error 9); the time step is 0.1 and the watchdog period
 * 0.1 at open. Debug flag bit 0 prints the virtual-object gains. */
SARV_API int sarvSetTimeStep(SarvContext* context, float seconds);
SARV_API int sarvGetTimeStep(SarvContext* context, float* seconds);
SARV_API int sarvSetTimeoutValue(SarvContext* context, float seconds);
SARV_API int sarvGetTimeoutValue(SarvContext* context, float* seconds);
SARV_API int sarvSetDebugFlags(SarvContext* context, int flags);
/* Diagnostics go to the file at path (created or emptied); when it cannot be
 * opened: error 4, diagnostics go to standard output, -1. */
SARV_API int sarvSetOutputFile(SarvContext* context, const char* path);
/* Microseconds since the time stamp the controller last sent back. */
SARV_API int sarvGetTimeLastUpdate(SarvContext* context, int* microseconds);

/* Observation and base frames (unit quaternion, else error 9), kept and sent;
 * the identity at open. */
SARV_API int sarvSetObservationFrame(SarvContext* context, const float* pose);
SARV_API int sarvGetObservationFrame(SarvContext* context, float* pose);
SARV_API int sarvSetBaseFrame(SarvContext* context, const float* pose);
SARV_API int sarvGetBaseFrame(SarvContext* context, float* pose);
SARV_API int sarvSetObservationFrameSpeed(SarvContext* context, const float* twist);
/* Force factor, finite and > 0 (else error 9); 1.0 at open. */
SARV_API int sarvSetForceFactor(SarvContext* context, float factor);
SARV_API int sarvGetForceFactor(SarvContext* context, float* factor);

/* Commands sent as they are, once finite. */
SARV_API int sarvSetAbsolutePosition(SarvContext* context, const float* pose);
/* Returns 7 and sends nothing for a controller of version 3.0 or older. */
SARV_API int sarvAddForce(SarvContext* context, const float* wrench);
/* Per object a point (7 floats, the first 3 used) and a value in 0..1, and one
 * word for all. Error 17 in command types 0 and 1; a value outside 0..1
 * returns 9 and leaves the error code as it was (and writes nothing when the
 * value is not finite). */
SARV_API int sarvSetTexture(SarvContext* context, const float* points, const float* values, short word);
SARV_API int sarvSetFrictionForce(SarvContext* context, float x, float y, float z);
/* Both values >= 0 (else error 9). */
SARV_API int sarvActiveSpeedControl(SarvContext* context, float a, float b);
SARV_API int sarvDeactiveSpeedControl(SarvContext* context);
/* Both values > 0 (else error 9). */
SARV_API int sarvSaturateTorque(SarvContext* context, float a, float b);
SARV_API int sarvBeepOnLimit(SarvContext* context, int value);
SARV_API int sarvEnableForceFeedback(SarvContext* context, int value);
/* Returns 7 and sends nothing for a controller older than version 3. */
SARV_API int sarvForceShiftButton(SarvContext* context, int value);
SARV_API int sarvGenerateDebugFile(SarvContext* context);
SARV_API int sarvTrajRecordStart(SarvContext* context);
SARV_API int sarvTrajRecordStop(SarvContext* context);
/* Sends the sampling step; *samples = dt * 999 rounded. dt finite and > 0. */
SARV_API int sarvTrajSetSamplingTimeStep(SarvContext* context, float dt, int* samples);

/* Readings of what the controller last sent, one pose or twist per object. */
SARV_API int sarvGetPhysicalPosition(SarvContext* context, float* poses);
SARV_API int sarvGetAvatarPosition(SarvContext* context, float* poses);
SARV_API int sarvGetPhysicalSpeed(SarvContext* context, float* twists);
SARV_API int sarvGetCenterSphere(SarvContext* context, float* pose);
SARV_API int sarvGetAxisOfRotation(SarvContext* context, float* axis);
/* Analogue input 1..3 (else error 9). */
SARV_API int sarvGetADC(SarvContext* context, int index, float* value);
SARV_API int sarvGetTrackball(SarvContext* context, int* x, int* y);
SARV_API int sarvGetTrackballButton(SarvContext* context, int* b1, int* b2, int* b3, int* b4);
SARV_API int sarvGetMouseState(SarvContext* context, int* mode, int* left, int* right);
SARV_API int sarvGetPowerOn(SarvContext* context, int* on);
SARV_API int sarvIsInShiftPosition(SarvContext* context, int* shifted);
/* The 14 in-bounds bits of the status word. */
SARV_API int sarvIsInBounds(SarvContext* context, int* bounds);
/* The status word without the in-bounds bits; bit 17 is the loop's overrun. */
SARV_API int sarvGetAlarm(SarvContext* context, int* alarm);
/* Button 1..16 (else error 9) as 0 or 1; 15 is the dead-man switch, 16 the
 * emergency stop. */
SARV_API int sarvGetButton(SarvContext* context, int button, int* state);
SARV_API int sarvGetDeadMan(SarvContext* context, int* state);
SARV_API int sarvGetEmergencyStop(SarvContext* context, int* state);

/* *failed = 1, error 11 and -1 when the controller reports a failed drive or
 * sensor (the first one is written to the output file); else 0. */
SARV_API int sarvGetError(SarvContext* context, int* failed);
/* Writes the state of every drive and sensor to the output file. */
SARV_API int sarvDisplayHardwareStatus(SarvContext* context, int unused);
/* Waits until the button (1..16) is pressed after this call; no time limit,
 * but close or a lost connection end the wait with -1 and error 2. */
SARV_API int sarvWaitPressButton(SarvContext* context, int button);

/* Virtual mechanism: all need command type 5 (else error 17). */
SARV_API int sarvVmActivate(SarvContext* context);
SARV_API int sarvVmDeactivate(SarvContext* context);
SARV_API int sarvVmSetType(SarvContext* context, int type);
SARV_API int sarvVmSetParameter(SarvContext* context);
/* Error 19 before a command type was set. */
SARV_API int sarvVmSetBaseFrame(SarvContext* context, const float* pose);
SARV_API int sarvVmGetBaseFrame(SarvContext* context, float* pose);
SARV_API int sarvVmSetMinArtiBounds(SarvContext* context, const float* bounds); /* 10 floats */
SARV_API int sarvVmSetMaxArtiBounds(SarvContext* context, const float* bounds); /* 10 floats */
SARV_API int sarvVmSetDefaultToCartesianPosition(SarvContext* context);
SARV_API int sarvVmSetDefaultToTransparentMode(SarvContext* context);
SARV_API int sarvVmSetBaseFrameToCurrentFrame(SarvContext* context);
SARV_API int sarvVmSetRobotMode(SarvContext* context, int mode);
/* Spline names: at most 31 characters are sent; mechanism type 1 only (else
 * error 21). */
SARV_API int sarvVmSaveCurrentSpline(SarvContext* context, const char* name);
SARV_API int sarvVmLoadSpline(SarvContext* context, const char* name);
SARV_API int sarvVmDeleteSpline(SarvContext* context, const char* name);
/* Waits until the controller reports the upper bound; mechanism type 0 or 1
 * (else 21), active (else 19). No time limit; close ends the wait (-1). */
SARV_API int sarvVmWaitUpperBound(SarvContext* context);
/* Asks for n trajectory samples, 1..3000 (else error 9). */
SARV_API int sarvVmStartTrajSampling(SarvContext* context, int samples);
/* Waits up to 3 s for the first sample (-1 on time-out), then copies the n
 * samples asked for (7 floats each) into the caller's array. */
SARV_API int sarvVmGetTrajSamples(SarvContext* context, float* samples);

/* Virtual objects (command types 3, 4, 5, else error 17). The mass must be
 * > 0 (else error 9); inertia is 3x3 row by row. Fails with -1 and no error
 * code once every object is attached. */
SARV_API int sarvAttachVO(SarvContext* context, float mass, const float* inertia);
/* Explicit diagonal gains, rotational three first. */
SARV_API int sarvAttachQSVO(SarvContext* context, const float* stiffness, const float* damping);
SARV_API int sarvAttachVOAvatar(SarvContext* context, float mass, const float* inertia);
SARV_API int sarvDetachVO(SarvContext* context);
SARV_API int sarvDetachVOAvatar(SarvContext* context);
/* The coupling wrench on each virtual object (force, moment); types 4, 5. */
SARV_API int sarvGetForce(SarvContext* context, float* wrenches);

#ifdef __cplusplus
}
#endif

#endif
