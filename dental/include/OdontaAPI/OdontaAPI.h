/*
 * OdontaAPI: client of the dental simulator.
 *
 * Every exchanging call names the simulator's host (dotted IPv4 address, "localhost"
 * or a host name), connects to its port 50000 (giving up after 8 seconds), exchanges
 * its frames and closes the connection again. Nothing is kept between calls except the
 * text of the last error, which odGetError reads. Calls may run on several threads at
 * once; each uses its own connection.
 *
 * Results: 0 on success, -1 on failure. The last-error text is set to
 * "unable to connect" when the simulator cannot be reached and to "file handling" when
 * a local file cannot be read or written; successful calls do not clear it.
 */
#ifndef ODONTAAPI_ODONTAAPI_H
#define ODONTAAPI_ODONTAAPI_H

#if defined(__GNUC__)
#define OD_API __attribute__((visibility("default")))
#else
#define OD_API
#endif

/* Size of the reply buffer the caller passes: the longest reply text is one byte
 * shorter, to leave room for the terminating NUL. A longer reply is read and dropped,
 * and the call fails. */
#define OD_REPLY_BUFFER_SIZE 65536
/* Size of the buffer passed to odGetError. */
#define OD_ERROR_BUFFER_SIZE 512

#ifdef __cplusplus
extern "C" {
#endif

/* Sends the XML text as one frame and copies the simulator's reply text, with a NUL,
 * into reply (OD_REPLY_BUFFER_SIZE bytes). -1 when the simulator cannot be reached or
 * no whole reply arrives; the last-error text is then set only for the former. */
OD_API int odSendXML(const char* host, const char* xml, char* reply);

/* Asks the simulator for its snapshot and writes the bytes it sends to path (created or
 * truncated), then copies its reply text into reply. A file that cannot be written sets
 * "file handling"; the call still returns 0 when the reply arrives. */
OD_API int odSaveSnapshot(const char* host, const char* path, char* reply);

/* As odSaveSnapshot, for the simulator's log file. */
OD_API int odSaveLogFile(const char* host, const char* path, char* reply);

/* Sends the snapshot in path to the simulator and copies its reply text into reply.
 * A file that cannot be read, is empty, or holds 4 GiB or more fails with
 * "file handling" before any connection is made. */
OD_API int odLoadSnapshot(const char* host, const char* path, char* reply);

/* Not supported by the simulator: always -1, nothing is touched. */
OD_API int odLoadLogFile(void);

/* Copies the last-error text, with its NUL, into buffer (OD_ERROR_BUFFER_SIZE bytes).
 * The text is empty until a call fails. Returns 0 (-1 for a null buffer). */
OD_API int odGetError(char* buffer);

#ifdef __cplusplus
}
#endif

#endif /* ODONTAAPI_ODONTAAPI_H */
