// Quorvel: a small HTTP/1.x client library for host applications.
//
// A host loads the library (quorvel.dll on 32-bit Windows, libquorvel.so on Linux) and calls the
// four functions below. Every text crosses the boundary through an object the host owns and that
// implements IString; numbers pass as plain integers.
//
// Texts are byte strings: no character-set conversion is made, and every text is zero-terminated
// in both directions, so a zero byte inside a text cuts it there.
//
// Threads: the library starts no threads and takes no locks; every call runs on the caller's
// thread and returns when its work is done, and it calls Get and Set of the host's objects only
// there, during that call. HttpGetRequest and StrToMD5 use only their own objects and may run on
// any number of threads at once, also while HttpPostRequest or HttpLastPostGet runs.
// HttpPostRequest and HttpLastPostGet share, unguarded, the module's last POST body and the
// object HttpLastPostGet returns (made at its first call): the host must never run either of
// them on one thread while either of them runs on another. A text that Get returned from that
// object stays valid only until the next HttpLastPostGet or Set on it. No call may be in
// progress when the library is unloaded.
//
// Time limits: a request waits at most 20 seconds for its answer to begin. Resolving the name,
// connecting, sending and reading the rest of the answer are not limited: the answer ends when
// the server closes the connection.
#ifndef QUORVEL_QUORVEL_H
#define QUORVEL_QUORVEL_H

#include "quorvel/version.h"

#if defined(_WIN32)
// Plain functions with undecorated names whose caller removes the arguments.
#define QUORVEL_CALL __cdecl
#if defined(QUORVEL_BUILDING_LIBRARY)
#define QUORVEL_API
#else
#define QUORVEL_API __declspec(dllimport)
#endif
#else
#define QUORVEL_CALL
#define QUORVEL_API __attribute__((visibility("default")))
#endif

// The host's string object. Exactly two virtual operations, in this order, and no virtual
// destructor: the object's first word points to a table of these two functions. On 32-bit Windows
// they are ordinary member functions (thiscall: the object in ECX, the argument removed by the
// callee), as every Windows C++ compiler lays them out.
class IString {
public:
    // Returns the current text, zero-terminated. The library copies it at once.
    virtual const char* Get() = 0;
    // Replaces the text with a copy of the zero-terminated argument.
    virtual void Set(const char* text) = 0;

protected:
    // The library never destroys a host's object, and a host must never destroy the object that
    // HttpLastPostGet returns.
    ~IString() = default;
};

extern "C" {

// Sends "GET path HTTP/1.1" to host:port and reads the answer until the server closes.
// Returns the status code; 0 when no answer began within 20 seconds or its status line had fewer
// than three words; -1 when the exchange failed (no socket, no connection, a host that does not
// resolve, a status code that is not a number, a path holding CR or LF, out of memory).
// `headers` receives one "Name: value\n" line per header field in byte order of the names and
// `body` the body with every line ended by one LF; both receive empty text unless a status came.
// Reads path, then host; writes headers, then body, once each.
QUORVEL_API int QUORVEL_CALL HttpGetRequest(IString* host, int port, IString* path,
                                            IString* headers, IString* body);

// Posts `data` (already form-encoded, sent as it stands) as
// "application/x-www-form-urlencoded" with HTTP/1.0 to host:port. Results as HttpGetRequest;
// `headers` always receives empty text. The body (empty after 0 or -1) also becomes the module's
// last POST body. Reads data, path, host; writes headers, then body, once each.
QUORVEL_API int QUORVEL_CALL HttpPostRequest(IString* host, int port, IString* path, IString* data,
                                             IString* headers, IString* body);

// Returns the module's own string object, the same pointer at every call, after setting its text
// to the body of the latest HttpPostRequest. The object lives until the library is unloaded; the
// host reads it with Get and must not destroy it.
QUORVEL_API IString* QUORVEL_CALL HttpLastPostGet(void);

// Writes the MD5 digest of the input text (its bytes up to the first zero byte) to `output` as 32
// lowercase hexadecimal digits.
QUORVEL_API void QUORVEL_CALL StrToMD5(IString* input, IString* output);

} // extern "C"

#endif // QUORVEL_QUORVEL_H
