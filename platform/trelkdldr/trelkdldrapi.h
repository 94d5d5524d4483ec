// The firmware-download object of trelk-dldr-api.
//
// This build carries a stand-in of the download library: it writes no
// firmware. Without a control file every download fails at once with the
// status "TRELK-STATUS--Error Code: 1 - firmware download is not available in
// this build" and that text (after "1 - ") as last error, code 1.
//
// The environment variable TRELKDLDR_CONTROL may name a control file of
// key=value lines, read at each trelkdldrapi_alloc():
//   alloc=null          trelkdldrapi_alloc() returns null
//   result=ok | fail:<code>:<text> | throw:<text>
//                       the outcome of each download in call order, the last
//                       one repeating; <code> is decimal or 0x-hexadecimal,
//                       <text> is kept as written, blanks included; throw
//                       raises std::runtime_error(<text>) and leaves the last
//                       error as it was. No result line: the default failure.
//   status=<message>    a status message sent during each download, in order
//                       (a scripted result adds none of its own)
//   status_thread=1     the status messages come from a thread of the
//                       library's own, which the download joins before it
//                       returns (also the simulation's below)
//   delay_ms=<n>        each download takes n ms more (at most 600000), after
//                       its messages
//   version=<text>      what getLibraryVersion() returns (default: the
//                       library's version followed by " (stand-in)")
//   journal=<path>      one line per call appended to <path>, alloc and
//                       dealloc included: the operation's name, then its
//                       arguments, separated by tabs (texts as given, with
//                       \\, \t, \n, \r escaped; true/false; the callback and
//                       client data as function/data or null); getLastError
//                       and getLibraryVersion give what they handed back, a
//                       null allocation gives "alloc" and "null"
//   hold=<path>         each download, once journalled, first waits while the
//                       file reads "hold" (60 s at the most), sending nothing:
//                       a library busy in a step that reports nothing
//   dealloc=throw:<text>
//                       trelkdldrapi_dealloc() releases the object, then
//                       raises std::runtime_error(<text>)
// A control file that cannot be read or holds a line it does not understand
// makes every download fail with code 1 and a text that says why.
//
// With the environment variable VQ_SIM_DIR set, downloads act on the
// simulated devices of the tests instead (tests/sim/README.md): each runs
// "vqsim soc-download" (found on PATH) for the device with the given USB
// serial, or for downloadSolo and the serial "-1" the only device in download
// mode. The device logs the call and reboots into its provisioning OS when an
// OS file was given, else into its download mode again; the download then
// succeeds with the status "TRELK-STATUS--Error Code: 0 - Success". Without
// such a device it fails with code 1 "no device in download mode"; a device
// set to fail gives its own code and text. The control file then only keeps
// the journal, alloc=null, status_thread, hold and dealloc.
//
// The status "TRELK-LOG--Download in progress" comes as such a download
// begins, then every 250 ms while vqsim writes the device, on the calling
// thread (with status_thread=1 on the library's own). vqsim runs in a process
// group of its own and dies with the thread that started it, so a program
// killed in the middle of a download leaves none running.
//
// The status callback is a plain C callback: it must return normally. A
// throw from it on the library's own thread ends the program, as it would
// with any C library.
#pragma once

#include "trelk-dldr-api_export.h"

#include <cstdint>
#include <string>

// The status callback: the message as a NUL-terminated byte string, and the
// client data pointer given at registration.
typedef void (*trelkdldrapi_status_callback)(const char* message, void* clientData);

// The last-error record the caller provides: a code, then a NUL-terminated
// text in room for 128 bytes.
struct trelkdldrapi_error
{
    uint32_t code;
    char text[128];
};

// The download object. The operations come in the order of the library's
// operation table; texts are NUL-terminated byte strings, read only during
// the call.
class TRELK_DLDR_API_EXPORT trelkdldrapi
{
public:
    // Single-target download to the one device in download mode; true when it
    // succeeded.
    virtual bool downloadSolo(const char* ifwiDnx, const char* ifwi, const char* osDnx, const char* os,
                              const char* gpFlag, const char* softFuse)
        = 0;
    // Multi-target download to the device with the given USB serial; true
    // when it succeeded.
    virtual bool downloadMultiTarget(const char* ifwiDnx, const char* ifwi, const char* osDnx, const char* os,
                                     const char* gpFlag, const char* usbSerial, const char* softFuse)
        = 0;
    // The callback receives every status message of the downloads that
    // follow, on the calling thread or on one of the library's own.
    virtual void setStatusCallback(trelkdldrapi_status_callback callback, void* clientData) = 0;
    virtual void setDetectionAttempts(int attempts) = 0;
    virtual void setMiscDnx(bool enable, const char* file) = 0;
    virtual std::string getLibraryVersion() = 0;
    // Fills the record with the last failure.
    virtual void getLastError(trelkdldrapi_error* record) = 0;
    virtual void setIntegerOption(int value) = 0;
    virtual void setWipeIfwi(bool wipe) = 0;
    virtual void setIntegerOption2(int value) = 0;

protected:
    // Objects are released with trelkdldrapi_dealloc().
    virtual ~trelkdldrapi();
};

extern "C" {

// A new download object, or null when none can be made.
TRELK_DLDR_API_EXPORT trelkdldrapi* trelkdldrapi_alloc(void);
// Releases an object of trelkdldrapi_alloc(); null is ignored.
TRELK_DLDR_API_EXPORT void trelkdldrapi_dealloc(trelkdldrapi* object);

} // extern "C"
