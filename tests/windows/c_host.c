/* A host application written in plain C: it builds its string objects by hand, exactly as the
 * Windows C++ object model lays out an IString (first word -> table of Get and Set; on x86 both
 * are thiscall, on x64 the object is simply the first argument), loads quorvel.dll with
 * LoadLibrary, finds the seven exports with GetProcAddress and calls them as __cdecl functions.
 * The GET, POST and HttpRequest go to a peer this program runs itself on 127.0.0.1 (an ephemeral
 * port), which records the exact request bytes and answers with a fixed text. Exit status 0 when
 * every check held.
 *
 * Run as `c_host https` (through scripts/tls/with-peer.sh, which starts the TLS test peer and
 * names its ports in QUORVEL_TLS_PORT_<LISTENER>), it makes a GET and a POST over TLS instead:
 * to a server whose certificate names the host, and to one whose certificate does not. Run as
 * `c_host offline`, it makes only the calls that need no peer (the digest, the last POST body,
 * refused requests and HttpLastError per thread): emulators whose threads are not dependable
 * with sockets still run these. */
/* winsock2.h must come before windows.h. */
#include <winsock2.h>

#include <windows.h>

#include "host_checks.h"
#include "istring_layout.h"
#include "quorvel/version.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- The host's string object ---------------------------------------------------------------- */

struct host_string {
    /* host_get and host_set cast the istring pointer straight back to a host_string, which only
       works because base sits at offset zero. */
    struct istring base; /* first, so the object's first word is the table pointer */
    /* A label written into call_log on each Get and Set; callers pass string literals, and the
       object never frees it. */
    const char* name;
    /* A heap copy owned by this object: each Set replaces it, and host_free releases it. It is
       NULL only inside host_init before its first Set, and after host_free. */
    char* text;
};

/* Every Get and Set lands here as "name.Get " / "name.Set ", in call order. */
static char call_log[512];

/* Appends at the current end of call_log. Once the 512 bytes are used up, snprintf truncates
   instead of overflowing. The tests compare whole logs, for example "path.Get host.Get headers.Set
   body.Set ", so each entry ends with a space. */
static void log_call(const struct host_string* s, const char* operation) {
    size_t used = strlen(call_log);
    snprintf(call_log + used, sizeof call_log - used, "%s.%s ", s->name, operation);
}

/* Hands back the stored pointer itself, not a copy. The library may read it only until the next
   Set or host_free on the same object. */
static const char* MEMBER_CALL host_get(struct istring* self) {
    struct host_string* s = (struct host_string*)self;
    log_call(s, "Get");
    return s->text;
}

/* strlen and memcpy run before the old text is freed, so a Set whose argument is this object's own
   current text still reads valid bytes. The Set is logged before the allocation is checked. */
static void MEMBER_CALL host_set(struct istring* self, const char* text) {
    struct host_string* s = (struct host_string*)self;
    size_t length = strlen(text);
    char* copy = malloc(length + 1);
    log_call(s, "Set");
    /* Set returns nothing, so an allocation failure cannot be reported back to the library and
       ends the process instead. */
    if (copy == NULL)
        abort();
    memcpy(copy, text, length + 1);
    free(s->text);
    s->text = copy;
}

/* One table shared by every host_string; its members are in the order the istring_table layout
   expects, Get then Set. */
static const struct istring_table host_table = {host_get, host_set};

/* text starts as NULL so the free inside host_set is free(NULL), which does nothing. This first
   Set is itself logged, which is why each test clears call_log after its host_init calls. */
static void host_init(struct host_string* s, const char* name, const char* text) {
    s->base.table = &host_table;
    s->name = name;
    s->text = NULL;
    host_set(&s->base, text);
}

/* Setting text back to NULL means a second host_free on the same object frees nothing twice. */
static void host_free(struct host_string* s) {
    free(s->text);
    s->text = NULL;
}

/* ---- The exports ----------------------------------------------------------------------------- */

typedef int(__cdecl* http_get_function)(struct istring* host, int port, struct istring* path,
                                        struct istring* headers, struct istring* body);
/* data carries the form body; headers and body receive the answer, in the same way as in
   HttpGetRequest. */
typedef int(__cdecl* http_post_function)(struct istring* host, int port, struct istring* path,
                                         struct istring* data, struct istring* headers,
                                         struct istring* body);
/* Returns an object belonging to the library, never one of the host's; this program reads it but
   never frees it. */
typedef struct istring*(__cdecl* last_post_function)(void);
/* Reads input once and writes the hex digest into output, as test_digest checks. */
typedef void(__cdecl* md5_function)(struct istring* input, struct istring* output);
/* The tests expect the status code on success and -1 on refusal; headers_out and body_out are only
   written, never read. */
typedef int(__cdecl* http_request_function)(struct istring* method, struct istring* url,
                                            struct istring* headers, struct istring* data,
                                            int timeout_ms, struct istring* headers_out,
                                            struct istring* body_out);
/* data_file and body_file carry file names rather than contents; the answer body goes to the file
   named by body_file. */
typedef int(__cdecl* http_request_file_function)(struct istring* method, struct istring* url,
                                                 struct istring* headers, struct istring* data_file,
                                                 int timeout_ms, struct istring* headers_out,
                                                 struct istring* body_file);
/* Writes the calling thread's last reason text into message and returns its code; a thread that
   made no call gets 0 and an empty text. */
typedef int(__cdecl* last_error_function)(struct istring* message);

/* GetProcAddress hands out a generic function pointer; the export's real type is known here. */
#define FIND_EXPORT(library, type, name) ((type)(void (*)(void))GetProcAddress(library, name))

/* ---- Checks ---------------------------------------------------------------------------------- */

static void check_text(const char* actual, const char* expected, const char* what) {
    /* A NULL actual value counts as a failure and is printed as "(null)". */
    int ok = actual != NULL && strcmp(actual, expected) == 0;
    check(ok, what);
    if (!ok)
        printf("    expected \"%s\"\n    actual   \"%s\"\n", expected, actual ? actual : "(null)");
}

/* ---- A one-connection loopback peer ---------------------------------------------------------- */

struct peer {
    SOCKET listener;
    int port;
    const char* answer;    /* sent once the whole request has arrived */
    size_t request_length; /* bytes to wait for */
    /* The last byte is kept for the terminator that peer_stop writes, so at most 4095 request
       bytes are recorded. */
    char received[4096];
    /* The number of bytes recorded so far; it never exceeds sizeof received - 1. */
    size_t received_length;
    /* peer_stop joins this thread before anyone reads received. */
    HANDLE thread;
};

/* Waits at most 10 seconds for the socket to become readable (or a client to arrive). */
static int wait_readable(SOCKET s) {
    fd_set readable;
    /* Ten seconds, zero microseconds. */
    struct timeval limit = {10, 0};
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    /* Winsock ignores select's first argument. A timeout returns 0 and an error returns
       SOCKET_ERROR, which is negative, so both give false here. */
    return select(0, &readable, NULL, NULL, &limit) > 0;
}

/* Every wait is bounded, so the thread ends whatever the client does. */
static DWORD WINAPI peer_main(void* argument) {
    struct peer* p = argument;
    SOCKET c;
    /* If no client comes within 10 seconds, the thread ends without accepting; peer_stop still
       joins it and sees an empty request. */
    if (!wait_readable(p->listener))
        return 1;
    c = accept(p->listener, NULL, NULL);
    if (c == INVALID_SOCKET)
        return 1;
    /* The loop stops once the expected number of bytes has arrived or the buffer is full. A
       request shorter than expected leaves the loop only through the 10-second wait, and the
       answer is then sent anyway. */
    while (p->received_length < p->request_length && p->received_length < sizeof p->received - 1) {
        int n;
        if (!wait_readable(c))
            break;
        n = recv(c, p->received + p->received_length,
                 (int)(sizeof p->received - 1 - p->received_length), 0);
        if (n <= 0)
            break;
        p->received_length += (size_t)n;
    }
    /* The answer goes out whatever arrived. Half-closing with SD_SEND marks the end of the stream,
       which is the only thing ending the GET and POST answers, because they carry no
       Content-Length. */
    send(c, p->answer, (int)strlen(p->answer), 0);
    shutdown(c, SD_SEND);
    closesocket(c);
    return 0;
}

/* Binds the listener on an ephemeral loopback port (p->port); peer_run then serves it. */
static int peer_listen(struct peer* p) {
    struct sockaddr_in address;
    int length = (int)sizeof address;
    /* Zeroing clears received_length and thread for the run that follows. */
    memset(p, 0, sizeof *p);
    p->listener = socket(AF_INET, SOCK_STREAM, 0);
    if (p->listener == INVALID_SOCKET)
        return 0;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* Port 0 asks the system for an ephemeral port; getsockname below then reads back the one it
       chose into address. */
    address.sin_port = 0;
    /* length serves as the in/out size for getsockname as well as the size for bind. */
    if (bind(p->listener, (struct sockaddr*)&address, length) != 0 || listen(p->listener, 1) != 0 ||
        getsockname(p->listener, (struct sockaddr*)&address, &length) != 0) {
        closesocket(p->listener);
        return 0;
    }
    /* sin_port is in network byte order, so ntohs gives the number the tests put in their URLs. */
    p->port = ntohs(address.sin_port);
    return 1;
}

/* Kept apart from peer_listen so a test can build its expected request, which includes the port in
   its Host field, before telling the thread how many bytes to wait for. */
static int peer_run(struct peer* p, const char* answer, size_t request_length) {
    p->answer = answer;
    p->request_length = request_length;
    p->thread = CreateThread(NULL, 0, peer_main, p, 0, NULL);
    /* Without a thread, nothing would ever accept on the listener, so it is closed and the test
       reports a failure. */
    if (p->thread == NULL) {
        closesocket(p->listener);
        return 0;
    }
    return 1;
}

/* For tests whose expected request does not depend on the port. */
static int peer_start(struct peer* p, const char* answer, size_t request_length) {
    return peer_listen(p) && peer_run(p, answer, request_length);
}

static void peer_stop(struct peer* p) {
    /* Joining first means the thread is done writing received and received_length before the
       terminator is added and the checks read them. */
    WaitForSingleObject(p->thread, INFINITE);
    CloseHandle(p->thread);
    closesocket(p->listener);
    /* received_length is at most 4095 here, so the terminator stays inside the buffer. */
    p->received[p->received_length] = '\0';
}

/* ---- The exchanges --------------------------------------------------------------------------- */

static void test_digest(md5_function str_to_md5) {
    struct host_string input, output;
    host_init(&input, "input", "abc");
    host_init(&output, "output", "");
    /* Cleared after host_init, whose own Sets are logged too, so only the library's calls remain
       in the log. */
    call_log[0] = '\0';
    str_to_md5(&input.base, &output.base);
    /* RFC 1321, appendix A.5. */
    check_text(output.text, "900150983cd24fb0d6963f7d28e17f72", "StrToMD5 of \"abc\"");
    check_text(call_log, "input.Get output.Set ", "StrToMD5 reads once, then writes once");
    host_free(&input);
    host_free(&output);
}

static void test_last_post_before_any_post(last_post_function last_post,
                                           struct istring** module_string) {
    /* Called twice so the check can confirm that the same object comes back each time. */
    struct istring* first = last_post();
    struct istring* second = last_post();
    check(first != NULL && first == second, "HttpLastPostGet returns the same object twice");
    if (first == NULL)
        return;
    /* The library's own object, reached through its table exactly like a host object. */
    check_text(first->table->get(first), "", "HttpLastPostGet is empty before any POST");
    *module_string = first;
}

static void test_get(http_get_function http_get) {
    /* The exact bytes the library must send: no port in the Host field, and the header fields in
       this order. */
    static const char request[] = "GET /index.html HTTP/1.1\r\n"
                                  "User-Agent: QuorvelModule/1.0 (Orrindale)\r\n"
                                  "Accept-Language: ja\r\n"
                                  "Host: 127.0.0.1\r\n"
                                  "\r\n";
    struct host_string host, path, headers, body;
    struct peer p;
    int result;
    /* The request length passed is sizeof request - 1, leaving out the string's terminator. */
    if (!peer_start(&p,
                    "HTTP/1.1 200 OK\r\nServer: c-host\r\nContent-Type: text/plain\r\n\r\n"
                    "hello\r\nworld",
                    sizeof request - 1)) {
        check(0, "GET peer starts");
        return;
    }
    host_init(&host, "host", "127.0.0.1");
    host_init(&path, "path", "/index.html");
    host_init(&headers, "headers", "old");
    host_init(&body, "body", "old");
    call_log[0] = '\0';
    result = http_get(&host.base, p.port, &path.base, &headers.base, &body.base);
    /* Stopping before the checks ensures p.received is complete and terminated. */
    peer_stop(&p);

    check(result == 200, "HttpGetRequest returns the status code 200");
    check_text(p.received, request, "GET request bytes");
    /* Compared with the answer, the status line is gone, CR LF has become LF, and the names are
       sorted by bytes, so "Content-Type" comes before "Server". */
    check_text(headers.text, "Content-Type: text/plain\nServer: c-host\n",
               "GET header text in byte order of the names");
    /* "hello\r\nworld" becomes "hello\nworld\n": each CR LF becomes LF, and a final LF is added to
       the unterminated last line. */
    check_text(body.text, "hello\nworld\n", "GET body with its line ends normalised");
    /* path is read before host, and headers is written before body. */
    check_text(call_log, "path.Get host.Get headers.Set body.Set ", "GET IString call order");
    host_free(&host);
    host_free(&path);
    host_free(&headers);
    host_free(&body);
}

static void test_post(http_post_function http_post, last_post_function last_post,
                      struct istring* module_string) {
    /* Content-Length 10 is the length of "a=1&b=%20x": a,=,1,&,b,=,%,2,0,x. */
    static const char request[] = "POST /form HTTP/1.0\r\n"
                                  "Content-Type: application/x-www-form-urlencoded\r\n"
                                  "User-Agent: QuorvelModule/1.0 (Orrindale)\r\n"
                                  "Accept-Language: ja\r\n"
                                  "Content-Length: 10\r\n"
                                  "Host: 127.0.0.1\r\n"
                                  "\r\n"
                                  "a=1&b=%20x";
    struct host_string host, path, data, headers, body;
    struct peer p;
    struct istring* last;
    int result;
    /* This answer has no Content-Length, so its body "posted" ends only where peer_main closes the
       connection. */
    if (!peer_start(&p, "HTTP/1.0 201 Created\r\nX-Peer: c-host\r\n\r\nposted",
                    sizeof request - 1)) {
        check(0, "POST peer starts");
        return;
    }
    host_init(&host, "host", "127.0.0.1");
    host_init(&path, "path", "/form");
    host_init(&data, "data", "a=1&b=%20x");
    host_init(&headers, "headers", "old");
    host_init(&body, "body", "old");
    call_log[0] = '\0';
    result = http_post(&host.base, p.port, &path.base, &data.base, &headers.base, &body.base);
    peer_stop(&p);

    check(result == 201, "HttpPostRequest returns the status code 201");
    check_text(p.received, request, "POST request bytes");
    /* The answer carries an X-Peer field, yet the POST must still Set an empty header text. */
    check_text(headers.text, "", "POST hands back no header text");
    check_text(body.text, "posted\n", "POST body");
    check_text(call_log, "data.Get path.Get host.Get headers.Set body.Set ",
               "POST IString call order");

    last = last_post();
    /* The same pointer as before any POST: the library refills its object rather than handing out
       a new one. */
    check(last == module_string, "HttpLastPostGet keeps its object across a POST");
    if (last != NULL)
        check_text(last->table->get(last), "posted\n", "HttpLastPostGet holds the POST body");
    host_free(&host);
    host_free(&path);
    host_free(&data);
    host_free(&headers);
    host_free(&body);
}

/* A JSON PUT with a field of the host's own; the answer's fields come back as received, its body
 * byte for byte, CR LF included. */
static void test_request(http_request_function http_request) {
    /* Content-Length 12 counts { \r \n " o k " : 1 \r \n }. The field X-A appears twice, so the
       output can show that both are kept. */
    static const char answer[] = "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 12\r\nX-A: 2\r\n\r\n"
                                 "{\r\n\"ok\":1\r\n}";
    char url[64];
    char request[512];
    struct host_string method, target, headers, data, headers_out, body_out;
    struct peer p;
    int result;
    if (!peer_listen(&p)) {
        check(0, "HttpRequest peer listens");
        return;
    }
    /* The URL carries the port, a query and a fragment. The expected request line below keeps
       "?x=1" but drops "#frag". */
    snprintf(url, sizeof url, "http://127.0.0.1:%d/items/7?x=1#frag", p.port);
    /* The expected order is Host with the port, the library's User-Agent, the caller's two fields,
       then Content-Length 8, which is the length of {"n":42}. */
    snprintf(request, sizeof request,
             "PUT /items/7?x=1 HTTP/1.1\r\n"
             "Host: 127.0.0.1:%d\r\n"
             "User-Agent: Quorvel/" QUORVEL_VERSION_STRING "\r\n"
             "Content-Type: application/json\r\n"
             "Authorization: Bearer c-host\r\n"
             "Content-Length: 8\r\n"
             "\r\n"
             "{\"n\":42}",
             p.port);
    /* request_length comes from strlen on the formatted request, so it depends on how many digits
       the port has. */
    if (!peer_run(&p, answer, strlen(request))) {
        check(0, "HttpRequest peer starts");
        return;
    }
    host_init(&method, "method", "PUT");
    host_init(&target, "url", url);
    /* The caller's fields are separated by a single LF with none after the last one; the expected
       request shows them sent with CR LF. */
    host_init(&headers, "headers", "Content-Type: application/json\nAuthorization: Bearer c-host");
    host_init(&data, "data", "{\"n\":42}");
    host_init(&headers_out, "headersOut", "old");
    host_init(&body_out, "bodyOut", "old");
    call_log[0] = '\0';
    /* The timeout is 5000 ms. Unlike in HttpGetRequest, the answer's header block comes back
       unsorted, with its status line. */
    result = http_request(&method.base, &target.base, &headers.base, &data.base, 5000,
                          &headers_out.base, &body_out.base);
    peer_stop(&p);

    check(result == 200, "HttpRequest returns the status code 200");
    check_text(p.received, request, "HttpRequest request bytes");
    /* The status line and both X-A fields are kept in the order received, each ended with LF. */
    check_text(headers_out.text, "HTTP/1.1 200 OK\nX-A: 1\nContent-Length: 12\nX-A: 2\n",
               "HttpRequest header text as received, repeated fields kept");
    check_text(body_out.text, "{\r\n\"ok\":1\r\n}", "HttpRequest body byte for byte");
    check_text(call_log, "method.Get url.Get headers.Get data.Get headersOut.Set bodyOut.Set ",
               "HttpRequest IString call order");
    host_free(&method);
    host_free(&target);
    host_free(&headers);
    host_free(&data);
    host_free(&headers_out);
    host_free(&body_out);
}

/* A refused request sends nothing and hands back empty texts. */
static void test_request_refused(http_request_function http_request) {
    struct host_string method, target, headers, data, headers_out, body_out;
    int result;
    host_init(&method, "method", "GET");
    /* No peer runs on port 1. The request must be refused for its Host field before any connection
       is attempted, with a timeout of 0. */
    host_init(&target, "url", "http://127.0.0.1:1/");
    host_init(&headers, "headers", "Host: elsewhere");
    host_init(&data, "data", "");
    host_init(&headers_out, "headersOut", "old");
    host_init(&body_out, "bodyOut", "old");
    result = http_request(&method.base, &target.base, &headers.base, &data.base, 0,
                          &headers_out.base, &body_out.base);
    /* Reading text[0] works because the library's Set replaced "old"; an empty text means the Set
       wrote "". */
    check(result == -1 && headers_out.text[0] == '\0' && body_out.text[0] == '\0',
          "HttpRequest refuses a Host field of the caller's with -1 and empty texts");
    host_free(&method);
    host_free(&target);
    host_free(&headers);
    host_free(&data);
    host_free(&headers_out);
    host_free(&body_out);
}

/* A GET whose answer body goes to a file: the file holds the body byte for byte (CR LF kept). */
static void test_request_file(http_request_file_function http_request_file) {
    /* Content-Length 7 counts f i \r \n l e \n, so the file must keep the CR. */
    static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nfi\r\nle\n";
    char url[64];
    char request[256];
    char folder[MAX_PATH];
    char name[MAX_PATH];
    char written[64];
    struct host_string method, target, headers, data, headers_out, body_file;
    struct peer p;
    FILE* file;
    size_t length = 0;
    int result;
    /* GetTempFileNameA with 0 as its third argument creates an empty file under a unique name,
       which is why every later exit deletes it. */
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "qvl", 0, name) == 0) {
        check(0, "a temporary file name for HttpRequestFile");
        return;
    }
    if (!peer_listen(&p)) {
        check(0, "HttpRequestFile peer listens");
        DeleteFileA(name);
        return;
    }
    snprintf(url, sizeof url, "http://127.0.0.1:%d/file", p.port);
    snprintf(
        request, sizeof request,
        "GET /file HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: Quorvel/" QUORVEL_VERSION_STRING
        "\r\n\r\n",
        p.port);
    if (!peer_run(&p, answer, strlen(request))) {
        check(0, "HttpRequestFile peer starts");
        DeleteFileA(name);
        return;
    }
    host_init(&method, "method", "GET");
    host_init(&target, "url", url);
    host_init(&headers, "headers", "");
    /* An empty data file name, for a GET with no body. */
    host_init(&data, "dataFile", "");
    host_init(&headers_out, "headersOut", "old");
    /* The name of the file that receives the body; the library only reads this object. */
    host_init(&body_file, "bodyFile", name);
    call_log[0] = '\0';
    result = http_request_file(&method.base, &target.base, &headers.base, &data.base, 5000,
                               &headers_out.base, &body_file.base);
    peer_stop(&p);

    check(result == 200, "HttpRequestFile returns the status code 200");
    check_text(p.received, request, "HttpRequestFile request bytes");
    check_text(headers_out.text, "HTTP/1.1 200 OK\nContent-Length: 7\n",
               "HttpRequestFile header text as received");
    file = fopen(name, "rb");
    if (file != NULL) {
        /* Reads at most 63 bytes, leaving room for the terminator. If fopen fails, length stays 0,
           written is empty, and the check below fails. */
        length = fread(written, 1, sizeof written - 1, file);
        fclose(file);
    }
    written[length] = '\0';
    check_text(written, "fi\r\nle\n", "HttpRequestFile writes the body byte for byte");
    /* bodyFile is read before headersOut is set, and no body text is ever Set, because the body
       goes to the file. */
    check_text(call_log, "method.Get url.Get headers.Get dataFile.Get bodyFile.Get headersOut.Set ",
               "HttpRequestFile IString call order");
    DeleteFileA(name);
    host_free(&method);
    host_free(&target);
    host_free(&headers);
    host_free(&data);
    host_free(&headers_out);
    host_free(&body_file);
}

/* ---- HttpLastError, one reason per thread ---------------------------------------------------- */

struct reason {
    /* The value returned by HttpLastError. */
    int code;
    /* A copy of the message text, taken before its host_string is freed. */
    char message[256];
};

static void read_reason(last_error_function last_error, struct reason* into) {
    struct host_string message;
    /* Starting with "stale" means an empty message afterwards shows that the library did Set it,
       even on a thread with no reason. */
    host_init(&message, "message", "stale");
    into->code = last_error(&message.base);
    /* %s copies the text and truncates at 255 characters; the copy must happen before host_free
       releases message.text. */
    snprintf(into->message, sizeof into->message, "%s", message.text);
    host_free(&message);
}

/* A request HttpRequest refuses before it connects: a URL of another scheme (reason 3), or a Host
 * field of the caller's (reason 1001). */
static int refused_request(http_request_function http_request, const char* url,
                           const char* fields) {
    /* The outputs are freed without being checked; only the return code and the thread's reason
       matter to the callers. */
    struct host_string method, target, headers, data, headers_out, body_out;
    int result;
    host_init(&method, "method", "GET");
    host_init(&target, "url", url);
    host_init(&headers, "headers", fields);
    host_init(&data, "data", "");
    host_init(&headers_out, "headersOut", "old");
    host_init(&body_out, "bodyOut", "old");
    result = http_request(&method.base, &target.base, &headers.base, &data.base, 0,
                          &headers_out.base, &body_out.base);
    host_free(&method);
    host_free(&target);
    host_free(&headers);
    host_free(&data);
    host_free(&headers_out);
    host_free(&body_out);
    return result;
}

/* Everything the second thread needs, together with what it found out; the main thread reads the
   results only after the thread has ended. */
struct thread_reasons {
    http_request_function http_request;
    last_error_function last_error;
    struct reason before; /* the thread's own, before it made a call */
    struct reason after;  /* after its own refused call */
};

/* It reads before its own call and again after it, so the two reasons belong to this thread alone. */
static DWORD WINAPI reasons_main(void* argument) {
    struct thread_reasons* t = argument;
    read_reason(t->last_error, &t->before);
    refused_request(t->http_request, "http://127.0.0.1:1/", "Host: elsewhere");
    read_reason(t->last_error, &t->after);
    return 0;
}

/* A thread the host starts itself, after the DLL was loaded: it begins with no reason of its own,
 * its failure is its own, and the reason of the thread that loaded the DLL stays as it was. */
static void test_last_error_per_thread(http_request_function http_request,
                                       last_error_function last_error) {
    struct thread_reasons other;
    struct reason mine;
    HANDLE thread;
    /* The ftp URL is refused for its scheme and should leave reason 3 on this thread. */
    check(refused_request(http_request, "ftp://127.0.0.1/", "") == -1,
          "HttpRequest refuses an ftp URL");
    read_reason(last_error, &mine);
    check(mine.code == 3 && mine.message[0] != '\0',
          "HttpLastError: reason 3 with a message for the refused URL");

    /* Zeroing means before and after start at 0 and empty if the thread never fills them. */
    memset(&other, 0, sizeof other);
    other.http_request = http_request;
    other.last_error = last_error;
    thread = CreateThread(NULL, 0, reasons_main, &other, 0, NULL);
    if (thread == NULL) {
        check(0, "a second thread starts");
        return;
    }
    /* Waits at most 30 seconds for the second thread. */
    check(WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0, "the second thread ends");
    CloseHandle(thread);
    check(other.before.code == 0 && other.before.message[0] == '\0',
          "HttpLastError on a thread that made no call: 0 and empty text");
    check(other.after.code == 1001 && other.after.message[0] != '\0',
          "HttpLastError on the second thread: its own reason 1001");
    /* This is read again after the second thread failed with 1001, to show that reason 3 on this
       thread is unchanged. */
    read_reason(last_error, &mine);
    check(mine.code == 3, "HttpLastError on the first thread: still its own reason 3");
}

/* ---- Over TLS -------------------------------------------------------------------------------- */

static int tls_port(const char* listener) {
    /* Returns 0 when the variable is unset, and atoi also returns 0 for text that is not a number. */
    char name[64];
    const char* value;
    snprintf(name, sizeof name, "QUORVEL_TLS_PORT_%s", listener);
    value = getenv(name);
    if (value == NULL)
        printf("%s is not set: run this through scripts/tls/with-peer.sh\n", name);
    return value != NULL ? atoi(value) : 0;
}

static void test_https(http_get_function http_get, http_post_function http_post,
                       last_post_function last_post) {
    struct host_string host, other_host, path, echo_path, data, headers, body;
    struct istring* last;
    int result;
    host_init(&host, "host", "https://localhost");
    /* The same host with the scheme written in capitals; the POST below uses it. */
    host_init(&other_host, "host", "HTTPS://localhost");
    host_init(&path, "path", "/hello");
    host_init(&echo_path, "path", "/echo");
    host_init(&data, "data", "a=1&b=%20x");
    host_init(&headers, "headers", "old");
    host_init(&body, "body", "old");

    /* The scheme in the host text, not the port, asks for TLS; the port comes from the
       environment. */
    result = http_get(&host.base, tls_port("GOOD"), &path.base, &headers.base, &body.base);
    check(result == 200, "GET over TLS returns the status code 200");
    check_text(body.text, "hello over tls\n", "GET body over TLS");

    result = http_post(&other_host.base, tls_port("GOOD"), &echo_path.base, &data.base,
                       &headers.base, &body.base);
    check(result == 200, "POST over TLS (scheme in capitals) returns the status code 200");
    check_text(body.text, "got: a=1&b=%20x\n", "POST body over TLS");
    last = last_post();
    if (last != NULL)
        check_text(last->table->get(last), "got: a=1&b=%20x\n", "HttpLastPostGet over TLS");

    /* headers and body still hold the POST's results, so the empty checks below show that the
       failed GET overwrote them. */
    result = http_get(&host.base, tls_port("WRONG_NAME"), &path.base, &headers.base, &body.base);
    check(result == -1, "GET from a server whose certificate names another host fails");
    check_text(headers.text, "", "no header text from a refused server");
    check_text(body.text, "", "no body from a refused server");

    host_free(&host);
    host_free(&other_host);
    host_free(&path);
    host_free(&echo_path);
    host_free(&data);
    host_free(&headers);
    host_free(&body);
}

/* With no argument, every test runs against the local peers. "https" runs only the TLS exchanges,
   and "offline" runs only the calls that need no socket traffic. */
int main(int argc, char** argv) {
    WSADATA winsock;
    HMODULE library;
    http_get_function http_get;
    http_post_function http_post;
    last_post_function last_post;
    md5_function str_to_md5;
    http_request_function http_request;
    http_request_file_function http_request_file;
    last_error_function last_error;
    struct istring* module_string = NULL;

    /* Unbuffered output keeps every check line already printed even if a call into the library
       ends the process. */
    setvbuf(stdout, NULL, _IONBF, 0);
    /* Winsock must be started before the peers can open their sockets. */
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) {
        printf("FAILED: WSAStartup for the peer\n");
        return 1;
    }
    library = load_library(QUORVEL_LIBRARY_PATH);
    if (library == NULL) {
        printf("FAILED: LoadLibrary, error %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    http_get = FIND_EXPORT(library, http_get_function, "HttpGetRequest");
    http_post = FIND_EXPORT(library, http_post_function, "HttpPostRequest");
    last_post = FIND_EXPORT(library, last_post_function, "HttpLastPostGet");
    str_to_md5 = FIND_EXPORT(library, md5_function, "StrToMD5");
    http_request = FIND_EXPORT(library, http_request_function, "HttpRequest");
    http_request_file = FIND_EXPORT(library, http_request_file_function, "HttpRequestFile");
    last_error = FIND_EXPORT(library, last_error_function, "HttpLastError");
    /* Each test below runs only if the exports it needs were found, so one missing export does not
       stop the others. */
    check(http_get && http_post && last_post && str_to_md5 && http_request && http_request_file &&
              last_error,
          "all seven exports are found by name");

    if (argc > 1 && strcmp(argv[1], "https") == 0) {
        if (http_get && http_post && last_post)
            test_https(http_get, http_post, last_post);
    } else if (argc > 1 && strcmp(argv[1], "offline") == 0) {
        if (str_to_md5)
            test_digest(str_to_md5);
        if (last_post)
            test_last_post_before_any_post(last_post, &module_string);
        if (http_request)
            test_request_refused(http_request);
        if (http_request && last_error)
            test_last_error_per_thread(http_request, last_error);
    } else {
        if (str_to_md5)
            test_digest(str_to_md5);
        if (last_post)
            test_last_post_before_any_post(last_post, &module_string);
        if (http_get)
            test_get(http_get);
        /* test_post compares against the object found before any POST, so it runs only when that
           object was obtained. */
        if (http_post && last_post && module_string)
            test_post(http_post, last_post, module_string);
        if (http_request) {
            test_request(http_request);
            test_request_refused(http_request);
        }
        if (http_request_file)
            test_request_file(http_request_file);
        if (http_request && last_error)
            test_last_error_per_thread(http_request, last_error);
    }

    /* The library is unloaded only after all threads have ended, each test's peer thread having
       been joined in peer_stop. */
    check(FreeLibrary(library) != 0, "FreeLibrary");
    WSACleanup();
    /* The exit status is 1 whenever the failure count kept by check is not zero. */
    return failures == 0 ? 0 : 1;
}
