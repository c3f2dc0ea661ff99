/* A host written in C99 against the public header alone: its own string objects built as the
 * header lays them out, the library's object called through the same table. Exit status 0 when
 * every check held. */
#include "quorvel/quorvel.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* The layout the library relies on: the table pointer first, the table exactly [Get, Set]. C99
 * has no static assertion; a negative array size stops the build instead. */
typedef char table_pointer_comes_first[offsetof(IString, table) == 0 ? 1 : -1];
typedef char table_holds_two_entries[sizeof(IStringTable) == 2 * sizeof(void (*)(void)) ? 1 : -1];
typedef char get_comes_first[offsetof(IStringTable, Get) == 0 ? 1 : -1];

enum { text_capacity = 256 };

struct host_text {
    IString base; /* first, so a pointer to it is a pointer to the object */
    char text[text_capacity];
    int gets;
    int sets;
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif
static const char* QUORVEL_METHOD host_get(IString* self QUORVEL_METHOD_PAD) {
    struct host_text* t = (struct host_text*)self;
    QUORVEL_METHOD_UNUSED;
    t->gets++;
    return t->text;
}

static void QUORVEL_METHOD host_set(IString* self QUORVEL_METHOD_PAD, const char* text) {
    struct host_text* t = (struct host_text*)self;
    QUORVEL_METHOD_UNUSED;
    t->sets++;
    /* A text longer than the buffer is cut: every text here is short. */
    strncpy(t->text, text, text_capacity - 1);
    t->text[text_capacity - 1] = '\0';
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

static const IStringTable host_table = {host_get, host_set};

static void host_text_init(struct host_text* t, const char* text) {
    t->base.table = &host_table;
    strncpy(t->text, text, text_capacity - 1);
    t->text[text_capacity - 1] = '\0';
    t->gets = 0;
    t->sets = 0;
}

static int failures = 0;

static void check(int ok, const char* what) {
    printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        failures++;
}

static void check_text(const char* actual, const char* expected, const char* what) {
    check(actual != NULL && strcmp(actual, expected) == 0, what);
    if (actual == NULL || strcmp(actual, expected) != 0)
        printf("      expected \"%s\", got \"%s\"\n", expected, actual ? actual : "(null)");
}

static void digest_through_c_objects(void) {
    struct host_text input, output;
    host_text_init(&input, "abc");
    host_text_init(&output, "old");
    StrToMD5(&input.base, &output.base);
    check_text(output.text, "900150983cd24fb0d6963f7d28e17f72", "StrToMD5 of \"abc\" from C");
    check(input.gets == 1 && output.sets == 1, "StrToMD5 calls Get once and Set once");
}

/* A path holding CR LF is refused before any connection, so this needs no server. */
static void refused_request_empties_both_outputs(void) {
    struct host_text host, path, headers, body;
    int result;
    host_text_init(&host, "127.0.0.1");
    host_text_init(&path, "/a\r\nX-Injected: 1");
    host_text_init(&headers, "old headers");
    host_text_init(&body, "old body");
    result = HttpGetRequest(&host.base, 80, &path.base, &headers.base, &body.base);
    check(result == -1, "HttpGetRequest refuses a path holding CR LF with -1");
    check_text(headers.text, "", "refused GET empties headers");
    check_text(body.text, "", "refused GET empties body");
    check(path.gets == 1 && host.gets == 1 && headers.sets == 1 && body.sets == 1,
          "refused GET still reads and writes each object once");
}

static void library_object_through_the_table(void) {
    IString* last = HttpLastPostGet();
    check(last != NULL && last == HttpLastPostGet(), "HttpLastPostGet returns one object");
    if (last == NULL)
        return;
    check_text(last->table->Get(last QUORVEL_METHOD_ARG), "", "no POST yet: empty text");
    last->table->Set(last QUORVEL_METHOD_ARG, "set from C");
    check_text(last->table->Get(last QUORVEL_METHOD_ARG), "set from C",
               "Set from C reaches the library's object");
    HttpLastPostGet();
    check_text(last->table->Get(last QUORVEL_METHOD_ARG), "",
               "the next HttpLastPostGet restores the last POST body");
}

/* The name of a reason code. Each macro must be an integer constant, and no two may be equal: a
 * duplicate case label stops the build. */
static const char* reason_name(int code) {
    switch (code) {
    case QUORVEL_OK:
        return "QUORVEL_OK";
    case QUORVEL_E_URL:
        return "QUORVEL_E_URL";
    case QUORVEL_E_RESOLVE:
        return "QUORVEL_E_RESOLVE";
    case QUORVEL_E_CONNECT:
        return "QUORVEL_E_CONNECT";
    case QUORVEL_E_NOT_HTTP:
        return "QUORVEL_E_NOT_HTTP";
    case QUORVEL_E_PARTIAL:
        return "QUORVEL_E_PARTIAL";
    case QUORVEL_E_OUT_OF_MEMORY:
        return "QUORVEL_E_OUT_OF_MEMORY";
    case QUORVEL_E_TIMED_OUT:
        return "QUORVEL_E_TIMED_OUT";
    case QUORVEL_E_TLS_HANDSHAKE:
        return "QUORVEL_E_TLS_HANDSHAKE";
    case QUORVEL_E_EMPTY_REPLY:
        return "QUORVEL_E_EMPTY_REPLY";
    case QUORVEL_E_SEND:
        return "QUORVEL_E_SEND";
    case QUORVEL_E_RECEIVE:
        return "QUORVEL_E_RECEIVE";
    case QUORVEL_E_NOT_VERIFIED:
        return "QUORVEL_E_NOT_VERIFIED";
    case QUORVEL_E_ARGUMENT:
        return "QUORVEL_E_ARGUMENT";
    case QUORVEL_E_HOST_OBJECT:
        return "QUORVEL_E_HOST_OBJECT";
    case QUORVEL_E_TEXT_CUT_AT_ZERO:
        return "QUORVEL_E_TEXT_CUT_AT_ZERO";
    case QUORVEL_E_INTERNAL:
        return "QUORVEL_E_INTERNAL";
    default:
        return "an unknown code";
    }
}

static void check_reason(int expected, const char* what) {
    /* Called through a pointer of the type the header promises, as a host that loads it by name
     * would. */
    int(QUORVEL_CALL * last_error)(IString*) = HttpLastError;
    struct host_text message;
    int code;
    host_text_init(&message, "old");
    code = last_error(&message.base);
    check(code == expected, what);
    if (code != expected)
        printf("      expected %s, got %s (%d)\n", reason_name(expected), reason_name(code), code);
    if (expected == QUORVEL_OK)
        check_text(message.text, "", "no reason: empty message");
    else
        check(message.text[0] != '\0' && strchr(message.text, '\n') == NULL,
              "a reason comes with one line of message");
    check(message.sets == 1, "HttpLastError sets the message once");
}

/* The calling thread's reason follows each request and digest, and only those. */
static void last_error_follows_each_call(void) {
    struct host_text host, path, headers, body, input, output;
    host_text_init(&host, "127.0.0.1");
    host_text_init(&path, "/a\r\nX-Injected: 1");
    host_text_init(&headers, "");
    host_text_init(&body, "");
    HttpGetRequest(&host.base, 80, &path.base, &headers.base, &body.base);
    check_reason(QUORVEL_E_ARGUMENT, "a path holding CR LF is an argument refused");
    HttpLastPostGet();
    check_reason(QUORVEL_E_ARGUMENT, "HttpLastPostGet and HttpLastError keep the reason");

    host_text_init(&input, "abc");
    host_text_init(&output, "");
    StrToMD5(&input.base, &output.base);
    check_reason(QUORVEL_OK, "a digest that succeeded leaves no reason");
}

static void version_macros_agree(void) {
    char joined[64];
    snprintf(joined, sizeof joined, "%d.%d.%d", QUORVEL_VERSION_MAJOR, QUORVEL_VERSION_MINOR,
             QUORVEL_VERSION_PATCH);
    check_text(QUORVEL_VERSION_STRING, joined, "version string matches its three numbers");
}

int main(void) {
    digest_through_c_objects();
    refused_request_empties_both_outputs();
    library_object_through_the_table();
    last_error_follows_each_call();
    version_macros_agree();
    return failures == 0 ? 0 : 1;
}
