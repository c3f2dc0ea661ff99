/* A Quorvel host in C that talks to a JSON API through HttpRequest: it creates a note with a
 * bearer token and a JSON body, reads it back, deletes it, and shows what happens without the
 * token.
 *
 *   json_api_example BASE_URL TOKEN        e.g. http://127.0.0.1:8080 quorvel-example
 *
 * Build (Linux):   cc -std=c99 json_api_example.c $(pkg-config --cflags --libs quorvel)
 * Build (Windows): x86_64-w64-mingw32-gcc -std=c99 -I... json_api_example.c quorvel.dll
 * Exit status: 0 when every call got the answer it expects, 1 otherwise, 2 on a usage error. */
#include <quorvel/quorvel.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- The host's string object --------------------------------------------------------------- */

/* The library sees only the first member, a pointer to the table [Get, Set]; the rest is ours. */
struct text {
    IString base;
    char* chars; /* zero-terminated, owned */
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif

static const char* QUORVEL_METHOD text_get(IString* self QUORVEL_METHOD_PAD) {
    QUORVEL_METHOD_UNUSED;
    return ((struct text*)self)->chars;
}

static void QUORVEL_METHOD text_set(IString* self QUORVEL_METHOD_PAD, const char* value) {
    struct text* t = (struct text*)self;
    size_t length = value != NULL ? strlen(value) : 0;
    char* copy = malloc(length + 1);
    QUORVEL_METHOD_UNUSED;
    if (copy == NULL)
        return; /* keep the old text; nothing may be thrown back into the library */
    memcpy(copy, value != NULL ? value : "", length + 1);
    free(t->chars);
    t->chars = copy;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

static const IStringTable text_table = {text_get, text_set};

static void text_init(struct text* t, const char* value) {
    t->base.table = &text_table;
    t->chars = NULL;
    text_set(&t->base QUORVEL_METHOD_ARG, value);
    if (t->chars == NULL) {
        fputs("out of memory\n", stderr);
        exit(1);
    }
}

static void text_free(struct text* t) {
    free(t->chars);
    t->chars = NULL;
}

/* ---- One request ----------------------------------------------------------------------------- */

/* Copies the value of the header text's Location field (names match in any case) into `out`;
 * empty when there is none. The header text holds the status line, then one field per line. */
static void find_location(const char* header_text, char* out, size_t size) {
    const char* line = strchr(header_text, '\n');
    out[0] = '\0';
    while (line != NULL && line[1] != '\0') {
        const char* name = "location:";
        size_t i = 0;
        ++line;
        while (name[i] != '\0' && tolower((unsigned char)line[i]) == name[i])
            ++i;
        if (name[i] == '\0') {
            const char* value = line + i;
            size_t length;
            while (*value == ' ' || *value == '\t')
                ++value;
            length = strcspn(value, "\r\n");
            if (length < size) {
                memcpy(out, value, length);
                out[length] = '\0';
            }
            return;
        }
        line = strchr(line, '\n');
    }
}

/* Sends METHOD to BASE_URL + PATH with the given header lines and data, within 10 seconds, and
 * prints the status and the body on one line. The status code is the result: 0 means no answer
 * in time, -1 a failure (or a refused argument), and a second line then gives HttpLastError's
 * code and message. The Location field, if the answer has one, goes into `location` (when not
 * NULL). */
static int request(const char* method, const char* base_url, const char* path,
                   const char* header_lines, const char* data, char* location, size_t size) {
    struct text m, url, headers, body_in, headers_out, body_out;
    char* full = malloc(strlen(base_url) + strlen(path) + 1);
    int status;
    if (full == NULL)
        return -1;
    strcpy(full, base_url);
    strcat(full, path);
    text_init(&m, method);
    text_init(&url, full);
    text_init(&headers, header_lines);
    text_init(&body_in, data);
    text_init(&headers_out, "");
    text_init(&body_out, "");
    status = HttpRequest(&m.base, &url.base, &headers.base, &body_in.base, 10000, &headers_out.base,
                         &body_out.base);
    printf("%s %s: %d%s%s\n", method, path, status, body_out.chars[0] != '\0' ? " " : "",
           body_out.chars);
    if (status == 0 || status == -1) {
        /* The reason of this thread's last call: asked before any other call of the library. */
        struct text why;
        int code;
        text_init(&why, "");
        code = HttpLastError(&why.base);
        printf("HttpLastError %d: %s\n", code, why.chars);
        text_free(&why);
    }
    if (location != NULL)
        find_location(headers_out.chars, location, size);
    text_free(&m);
    text_free(&url);
    text_free(&headers);
    text_free(&body_in);
    text_free(&headers_out);
    text_free(&body_out);
    free(full);
    return status;
}

int main(int argc, char** argv) {
    char headers[256];
    char note[128];
    int ok = 1;
    if (argc != 3 || strlen(argv[2]) > 128) {
        fprintf(stderr, "usage: %s BASE_URL TOKEN\n", argv[0]);
        return 2;
    }
    /* Field lines separated by LF; the library adds Host, Content-Length and Connection. */
    snprintf(headers, sizeof headers,
             "Authorization: Bearer %s\nContent-Type: application/json\nAccept: application/json",
             argv[2]);

    ok &= request("POST", argv[1], "/api/notes", headers, "{\"text\":\"hello from C\"}", note,
                  sizeof note) == 201;
    if (note[0] != '/') {
        printf("no Location in the answer to POST\n");
        return 1;
    }
    ok &= request("GET", argv[1], note, headers, "", NULL, 0) == 200;
    ok &= request("DELETE", argv[1], note, headers, "", NULL, 0) == 204;
    ok &= request("GET", argv[1], note, headers, "", NULL, 0) == 404;
    ok &= request("GET", argv[1], note, "Accept: application/json", "", NULL, 0) == 401;
    return ok ? 0 : 1;
}
