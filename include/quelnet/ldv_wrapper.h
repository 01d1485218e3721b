/*
 * The LON wrapper library as the Quelnet gateway loads and calls it.
 *
 * A library that gives the gateway access to a LON interface exports these
 * nine functions with C linkage. The gateway loads it at run time (INI key
 * `LdvLibrary`, default "libQorLDV.so") and looks each export up on its first
 * use; a library may leave exports out, the gateway then treats the call as
 * failed (result 0).
 *
 * Conventions:
 *  - results of the truth-value functions: nonzero = success;
 *  - byte arrays are passed as pointer + length and are only valid during the
 *    call; the library copies what it keeps;
 *  - texts are NUL-terminated UTF-8;
 *  - callbacks are called on threads of the library's own, only after their
 *    registration and never after closeLdvCall has returned. A callback may
 *    arrive while the gateway is inside another export (sendExpMessageCall
 *    included): the gateway only copies what it is given and returns.
 */
#ifndef QUELNET_LDV_WRAPPER_H
#define QUELNET_LDV_WRAPPER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Length of a LON node id (neuron id). */
#define QUELNET_LDV_ID_LENGTH 6
/* Length of a service-pin record: an 8-byte, a 4-byte and a 2-byte field. */
#define QUELNET_LDV_SERVICE_PIN_LENGTH 14
/* Size of the result buffer the gateway hands to setNMConfigCall. */
#define QUELNET_LDV_RESULT_CAPACITY 256

/* A text of the library for the gateway's log. */
typedef void (*QuelnetLdvTextCallback)(void* context, const char* text);
/* A service-pin message: `record` holds `length` bytes (normally 14). Returns 0 for a null context. */
typedef int (*QuelnetLdvServicePinCallback)(void* context, const uint8_t* record, size_t length);
/* An incoming explicit message: its data bytes (without the code) and its message code. Returns 0 for a null context. */
typedef int (*QuelnetLdvExplicitMessageCallback)(void* context, const uint8_t* data, size_t length, uint8_t code);

/* Sets *version to the library's version text (static storage of the library). */
void getVersion(const char** version);

/* Registers a callback; `context` is handed back unchanged. Nonzero when registered. */
int registerAddTextCallback(QuelnetLdvTextCallback callback, void* context);
int registerHandleServicePinCallback(QuelnetLdvServicePinCallback callback, void* context);
int registerHandleExpliciteMessageCallback(QuelnetLdvExplicitMessageCallback callback, void* context);

/* Opens the LON interface `device` ("LON1", ...); `logging` nonzero turns the library's own log on. */
int openLdvCall(const char* device, int logging);
/* Fills id[0..5] with the LON id of the PC's interface. */
int getMyLonIdCall(uint8_t id[QUELNET_LDV_ID_LENGTH]);
/* Sends an explicit message. `data[0]` is the message code. Result 1 = accepted, anything else an error code. */
int sendExpMessageCall(int serviceType, int authentication, int priority, const uint8_t* address,
                       size_t addressLength, const uint8_t* data, size_t dataLength);
/* Writes network-management configuration to the node at `address`. The node's answer bytes go into `result`:
 * *resultLength holds the buffer size on entry (QUELNET_LDV_RESULT_CAPACITY) and the count written on return.
 * Result 1 = done. */
int setNMConfigCall(const uint8_t* address, size_t addressLength, const uint8_t* data, size_t dataLength,
                    uint8_t* result, size_t* resultLength);
/* Closes the LON interface; no callback is made after it returns. */
int closeLdvCall(void);

#ifdef __cplusplus
}
#endif

#endif
