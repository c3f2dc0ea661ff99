/* Quorvel: a small HTTP/1.x client library for host applications, usable from C99, C++ and any
 * language that can lay out the string object below (quorvel.dll on Windows, libquorvel.so on
 * Linux).
 *
 * Texts: byte strings, no character-set conversion, zero-terminated both ways: a zero byte cuts a
 * text there (a body too: the host gets it up to its first zero byte).
 * Objects: every IString pointer passed in must point to a valid object (never null); the library
 * keeps none beyond the call and destroys none.
 *
 * The string object, IString: its first pointer-sized word points to a table of two functions,
 * [Get, Set], in that order, and nothing else (no destructor entry).
 *   Get: const char* (self)              returns the text, zero-terminated; copied at once.
 *   Set: void (self, const char* text)   replaces the text with a copy of `text`.
 * How `self` travels:
 *   Linux (and every non-Windows system): as the first argument, the platform's C convention.
 *   32-bit Windows: thiscall: self in ECX, `text` on the stack, removed by the callee. C compilers
 *     with GCC's attributes get __attribute__((thiscall)) below. Others (MSVC's C) use the
 *     __fastcall form: a __fastcall function with a dummy second parameter receives self in ECX
 *     (the dummy takes EDX) and removes its stack arguments exactly like thiscall; define
 *     QUORVEL_NO_THISCALL to pick that form anywhere.
 *   64-bit Windows: the Microsoft x64 convention, self as the first argument (RCX); no thiscall.
 * In C++ IString is the class below (same layout): derive from it and override Get and Set.
 *
 * Requests of the four first exports (HttpGetRequest, HttpPostRequest): HTTP/1.x over one TCP
 * connection per call, never through a proxy. The host text is a dotted IPv4 address, an IPv6
 * address (bare or in brackets, no zone), or a name looked up for IPv4 (that lookup is not
 * bounded); the port's low 16 bits are used. Every step that waits (the connect, the TLS
 * handshake, each send and receive, the wait for the answer to begin) gives up after 20 seconds
 * without progress. HttpRequest and HttpRequestFile have rules of their own, below.
 * Where an answer ends, from its own status and field lines (every field line counts, names in
 * any case, the blank after the colon optional, folded lines joined to the field before):
 *   - 1xx: at its empty line. 100-199 but 101 are interim: passed over, and the answer after
 *     them (past any empty lines) is the answer. 101 is returned with an empty body.
 *   - 204 and 304: no body.
 *   - Transfer-Encoding whose last coding is chunked: after the last chunk and its trailers.
 *   - Content-Length, every value of it the same number: after that many bytes.
 *   - Otherwise (no framing, another coding, differing or invalid lengths): at the server's close
 *     (or a failed receive), the body being what came.
 * A body that the connection cuts short before its framed end (a close, a reset, a failed receive)
 * is a failure: -1. A header section cut short is taken as far as it came.
 * HTTPS: a host text "https://NAME" (the scheme in any letter case) makes the call over TLS to
 * NAME, a name or dotted address as above; the port is still the port argument (443 for the usual
 * one). "http://NAME" is plain HTTP, as NAME alone is. The request is the plain one, with NAME
 * alone in Host. The server is always verified: a chain to a certificate the system trusts
 * (Linux: OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR count; Windows: the
 * certificate store), valid now, naming NAME (DNS names of subjectAltName; an address among its IP
 * entries), TLS 1.2 or newer. A refusal is -1 with nothing of the request sent. An answer read to
 * the close must end with the server's close_notify, or it is -1.
 * Results: the peer's status code as it stands (a peer may itself send 0 or -1); 0 when no answer
 * began within 20 s or it had no usable status line; -1 when the exchange failed (no socket or
 * connection, a host that does not resolve, a refused or failed TLS handshake, a status that is
 * not a number, a body cut short, out of memory, a refusal below, a Get that returned null, or a
 * host Set that threw: the other output is then emptied and a POST clears the last POST body). The
 * reason phrase is not returned.
 * Refused with -1: a path or host holding CR or LF (nothing connects); POST data of 4 GiB or
 * more (nothing is sent).
 *
 * Threads: every call runs on the caller's thread, starts none, and calls the host's Get and Set
 * only there, during the call. All seven functions may run on several threads at once: one lock
 * guards the last POST body and its copy, so concurrent POSTs leave one whole body. Reading the
 * object HttpLastPostGet returns while another thread calls HttpLastPostGet is the host's race.
 * No call may be in progress when the library is unloaded. */
#ifndef QUORVEL_QUORVEL_H
#define QUORVEL_QUORVEL_H

#include "quorvel/version.h"

/* The seven functions: plain C functions, undecorated names, the caller removes the arguments. */
#if defined(_WIN32)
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

#if defined(__cplusplus)

/* Two pure virtual operations and a protected, non-virtual destructor: the table holds exactly
 * Get and Set. The library never destroys a host's object; a host never destroys the library's. */
class IString {
public:
    virtual const char* Get() = 0;
    virtual void Set(const char* text) = 0;

protected:
    ~IString() = default;
};

extern "C" {

#else /* C */

/* QUORVEL_METHOD goes where a calling convention goes in a method's declaration, and
 * QUORVEL_METHOD_PAD after its self parameter, e.g.
 *   static const char* QUORVEL_METHOD my_get(IString* self QUORVEL_METHOD_PAD) {...}
 * QUORVEL_METHOD_UNUSED; in its body silences the __fastcall form's dummy, and a call through a
 * table passes QUORVEL_METHOD_ARG after self: obj->table->Get(obj QUORVEL_METHOD_ARG). */
#if defined(_WIN32) && !defined(_WIN64)
#if (defined(__GNUC__) || defined(__clang__)) && !defined(QUORVEL_NO_THISCALL)
#define QUORVEL_METHOD __attribute__((thiscall))
#define QUORVEL_METHOD_PAD
#define QUORVEL_METHOD_UNUSED (void)0
#define QUORVEL_METHOD_ARG
#else
#define QUORVEL_METHOD __fastcall
#define QUORVEL_METHOD_PAD , void* quorvel_edx
#define QUORVEL_METHOD_UNUSED (void)quorvel_edx
#define QUORVEL_METHOD_ARG , 0
#endif
#else
#define QUORVEL_METHOD
#define QUORVEL_METHOD_PAD
#define QUORVEL_METHOD_UNUSED (void)0
#define QUORVEL_METHOD_ARG
#endif

typedef struct IString IString;

/* GCC honours thiscall in C but warns that C has no classes (-Wattributes); a host that defines
 * its methods with it needs the same silence. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif
typedef struct IStringTable {
    const char*(QUORVEL_METHOD* Get)(IString* self QUORVEL_METHOD_PAD);
    void(QUORVEL_METHOD* Set)(IString* self QUORVEL_METHOD_PAD, const char* text);
} IStringTable;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

/* A host's object starts with this member; the library's own object is called through it too. */
struct IString {
    const IStringTable* table;
};

#endif /* C */

/* GET path from host:port (lines end in CR LF). Reads path, then host; writes headers, then body.
 * headers: one "Name: value\n" line per field, in byte order of the names; a repeated field keeps
 * its last value. body: every line ended by one LF. Both empty unless the result is a status. */
QUORVEL_API int QUORVEL_CALL HttpGetRequest(IString* host, int port, IString* path,
                                            IString* headers, IString* body);

/* POST `data` (already form-encoded, sent as it stands) with HTTP/1.0 as
 * application/x-www-form-urlencoded. Reads data, path, host; writes headers (always empty), then
 * body. The body (empty after 0 or -1) becomes the module's last POST body. */
QUORVEL_API int QUORVEL_CALL HttpPostRequest(IString* host, int port, IString* path, IString* data,
                                             IString* headers, IString* body);

/* The module's own object, the same pointer at every call, its text set to the last POST body (up
 * to a zero byte). It lives until unload; read it with Get; Set(null) on it makes it empty. */
QUORVEL_API IString* QUORVEL_CALL HttpLastPostGet(void);

/* Writes the MD5 digest of the input text as 32 lowercase hex digits; empty text when it cannot
 * finish. Reads input, then writes output. */
QUORVEL_API void QUORVEL_CALL StrToMD5(IString* input, IString* output);

/* Any request: `method` to `url` with the caller's header fields and data, over http or https.
 * Reads method, url, headers, data (one Get each); writes headersOut, then bodyOut (one Set
 * each).
 *   method: a token (letters, digits, !#$%&'*+-.^_`|~), 1 to 32 characters, sent as given.
 *   url: http://HOST[:PORT][PATH][?QUERY] or https://..., the scheme in any case; HOST a name, a
 *     dotted IPv4 address or an IPv6 address in brackets ([::1], no zone identifier); PORT 1 to
 *     65535, 80 / 443 when left out; an empty path is "/"; a fragment (#...) is dropped.
 *     Refused: user information, other schemes, and any control character, space or byte above
 *     0x7E (percent-encode them).
 *   headers: zero or more "Name: value" lines separated by LF or CR LF (empty lines skipped),
 *     each sent as written; a name is a token, a value may be empty and holds no CR, LF or NUL.
 *     Refused: Host, Content-Length, Transfer-Encoding and Connection in any case (the library
 *     sends its own). A User-Agent line replaces the default "Quorvel/<version>".
 *   data: the body, sent byte for byte (up to a zero byte, as every text); may be empty.
 *   timeoutMs: above 0, the whole call (name lookup, connect, TLS, send and answer) ends by then:
 *     0 when no answer had begun, -1 when an answer was cut. 0 or below: the library's own
 *     limits only (20 s for the lookup and for each step that waits).
 * Names are looked up for IPv6 and IPv4 addresses alike, and the addresses are tried as RFC 8305
 * asks (each attempt 250 ms alone before the next starts beside it; the first connection wins).
 * Proxies: an HTTP proxy named by the environment as curl reads it (http_proxy, https_proxy,
 * all_proxy, no_proxy and their upper-case forms but HTTP_PROXY) or, on Windows, by the user's
 * settings, is chosen anew at each call; https goes through a CONNECT tunnel, verified end to end.
 * Kept connections: a connection whose answer ended where its framing says, with nothing after
 * it, is kept idle for the next call to the same scheme, host text, port and proxy (for 30 s at
 * most, fewer when the server announces Keep-Alive: timeout=N); a kept connection that fails before
 * its answer begins is replaced once by a new one only for a request that may be repeated (GET,
 * HEAD, OPTIONS, TRACE, PUT, DELETE, or one with an Idempotency-Key field). README.md gives the
 * bounds and every rule.
 * The request: "METHOD TARGET HTTP/1.1" (the target in absolute form through a proxy for http),
 * Host (":PORT" added when not the scheme's default), User-Agent unless given, the caller's lines
 * in order, Content-Length when data is not empty or the method is POST, PUT or PATCH, the empty
 * line, the data. No Connection field: HTTP/1.1 keeps the connection by default.
 * The answer: interim 1xx answers are skipped; the result is the final status code (a status
 * line without a reason phrase is taken as it is). headersOut: the status line and every field
 * line as received, in order, repeated fields kept, each ending in LF. bodyOut: the body with its
 * transfer coding removed (chunked decoded, trailers dropped), otherwise byte for byte, no
 * line-end changes; none after HEAD, 204 or 304. A body holding a zero byte is handed over up to
 * that byte: the string interface carries no more. Redirects are not followed: a 3xx comes back
 * with its Location field.
 * Results: the status code; 0 when no answer began (within the limits) or it had no usable
 * status line; -1 when anything above is refused (nothing is then sent) or the exchange failed,
 * both texts empty. */
QUORVEL_API int QUORVEL_CALL HttpRequest(IString* method, IString* url, IString* headers,
                                         IString* data, int timeoutMs, IString* headersOut,
                                         IString* bodyOut);

/* HttpRequest with both bodies in files, for bodies of any bytes (zero bytes included) and any
 * size (past 4 GiB too), in memory of its own that stays under 1 MiB whatever the size.
 * Reads method, url, headers, dataFile, bodyFile (one Get each); writes headersOut (one Set).
 *   method, url, headers, timeoutMs, headersOut and the result: as HttpRequest (the same checks,
 *     request, kept connections and reasons).
 *   dataFile: the name of the file whose bytes are the request body, read as they are sent, never
 *     whole into memory; Content-Length is its size when the call begins. Empty text: no body
 *     (POST, PUT and PATCH then send Content-Length: 0). A request that is sent again on a new
 *     connection (as HttpRequest repeats one) sends the file again from its start. A file that
 *     cannot be opened (missing, no permission) or is no regular file (a folder, a FIFO, a
 *     device: the message says which; a FIFO is never waited on): -1 (QUORVEL_E_READ), nothing
 *     connects. A file that cannot be read, or is shorter or longer when sent than it was at the
 *     start: -1 (QUORVEL_E_READ) before the last byte of the body goes out; the connection is
 *     closed, so the server never takes it as a whole request.
 *   bodyFile: the name of the file that receives the answer body, byte for byte, its transfer
 *     coding removed (chunked decoded, trailers dropped). A symbolic link is followed to the file
 *     it names (the link stays a link). The body is written to a new file in that file's folder,
 *     ".qv<16 hex digits>.part", which only its owner may read; it takes NAME's place (replacing a
 *     file of that name, whose permission bits and, where the process may set them, owner and
 *     group it is given first; on Windows its attributes and security descriptor) only once the
 *     answer ended where its framing says (or at the close, for an unframed one) and the host
 *     took headersOut; HEAD, 204 and 304 leave an empty file. A new NAME gets the permissions
 *     the umask leaves of 0666. On any failure (a cut answer, the time limit, a full disk, the
 *     result 0 or -1) NAME is left as it was and the new file is removed. Other hard links to
 *     NAME keep the old bytes. A device or a FIFO (/dev/null, a FIFO a process reads, on Windows
 *     NUL, CON or \\.\ names) is written as it is, with no new file: a failure can leave part
 *     of the body there. A name that is empty is refused (-1, QUORVEL_E_ARGUMENT); a folder, a
 *     link that names nothing, a loop of links, a FIFO that no process reads, or a folder where
 *     the new file cannot be made: -1 (QUORVEL_E_WRITE), nothing connects.
 *   File names are UTF-8 text on every system: taken as bytes on Linux, converted to UTF-16 for
 *     the wide-character file calls on Windows (a name that is not UTF-8 is refused there), so
 *     a name in any script works; relative names are from the process's current folder. */
QUORVEL_API int QUORVEL_CALL HttpRequestFile(IString* method, IString* url, IString* headers,
                                             IString* dataFile, int timeoutMs, IString* headersOut,
                                             IString* bodyFile);

/* Why the last HttpGetRequest, HttpPostRequest, HttpRequest, HttpRequestFile or StrToMD5 made on
 * the calling thread failed: returns its reason code, 0 when that call succeeded (or none was
 * made), and sets `message` to one line in English saying what happened (curl's words where curl
 * has them; the host and port where they help), or to empty text for 0. Each thread has its own
 * reason; HttpLastPostGet and HttpLastError leave it as it is. The codes are stable; those below
 * 1000 are libcurl's CURLcode numbers for the same failure:
 *      0  QUORVEL_OK                   success
 *      3  QUORVEL_E_URL                a URL or host text that cannot be requested
 *      5  QUORVEL_E_RESOLVE_PROXY      "Could not resolve proxy: NAME", or a proxy setting that
 *                                      cannot be read ("Unsupported proxy syntax in ...")
 *      6  QUORVEL_E_RESOLVE            "Could not resolve host: NAME"
 *      7  QUORVEL_E_CONNECT            "Failed to connect to NAME port N: Connection refused"
 *      8  QUORVEL_E_NOT_HTTP           no usable status line, or a status code not a number
 *     18  QUORVEL_E_PARTIAL            the answer ended before the end its framing announced
 *     23  QUORVEL_E_WRITE              "Failure writing output to destination: ...": the body
 *                                      file (HttpRequestFile) could not be made or written
 *     26  QUORVEL_E_READ               "Failed to open/read local data from file/application:
 *                                      ...": the data file could not be opened or read, or
 *                                      changed size while it was sent
 *     27  QUORVEL_E_OUT_OF_MEMORY      "Out of memory"
 *     28  QUORVEL_E_TIMED_OUT          "Operation timed out after N milliseconds ..."
 *     35  QUORVEL_E_TLS_HANDSHAKE      the TLS handshake failed ("SSL connect error ...")
 *     52  QUORVEL_E_EMPTY_REPLY        "Empty reply from server"
 *     55  QUORVEL_E_SEND               "Send failure: ..."
 *     56  QUORVEL_E_RECEIVE            "Recv failure: ...", or a TLS stream cut off
 *     60  QUORVEL_E_NOT_VERIFIED       "SSL certificate problem: ...", or the name not matched
 *    100  QUORVEL_E_TOO_LARGE          the answer's header section passed 256 KiB
 *   1001  QUORVEL_E_ARGUMENT           an argument refused (method, header lines, path, data)
 *   1002  QUORVEL_E_HOST_OBJECT        a host object's Get returned null or its Set threw
 *   1003  QUORVEL_E_TEXT_CUT_AT_ZERO   HttpRequest succeeded, but a result text holds a zero
 *                                      byte and the host's copy ends there (the offset is
 *                                      given); the GET and POST exports do not search for one
 *   1004  QUORVEL_E_INTERNAL           a failure the library cannot name (a defect)
 * A result of 0 or -1 always has a reason; a status code has 0 or 1003. */
QUORVEL_API int QUORVEL_CALL HttpLastError(IString* message);

/* The reason codes of HttpLastError. */
#define QUORVEL_OK 0
#define QUORVEL_E_URL 3
#define QUORVEL_E_RESOLVE_PROXY 5
#define QUORVEL_E_RESOLVE 6
#define QUORVEL_E_CONNECT 7
#define QUORVEL_E_NOT_HTTP 8
#define QUORVEL_E_PARTIAL 18
#define QUORVEL_E_WRITE 23
#define QUORVEL_E_READ 26
#define QUORVEL_E_OUT_OF_MEMORY 27
#define QUORVEL_E_TIMED_OUT 28
#define QUORVEL_E_TLS_HANDSHAKE 35
#define QUORVEL_E_EMPTY_REPLY 52
#define QUORVEL_E_SEND 55
#define QUORVEL_E_RECEIVE 56
#define QUORVEL_E_NOT_VERIFIED 60
#define QUORVEL_E_TOO_LARGE 100
#define QUORVEL_E_ARGUMENT 1001
#define QUORVEL_E_HOST_OBJECT 1002
#define QUORVEL_E_TEXT_CUT_AT_ZERO 1003
#define QUORVEL_E_INTERNAL 1004

#if defined(__cplusplus)
} /* extern "C" */
#endif

#endif /* QUORVEL_QUORVEL_H */
