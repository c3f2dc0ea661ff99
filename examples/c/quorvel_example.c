/* A minimal Quorvel host in C: fetches a page, posts a form, reads the last POST body back and
 * digests a text; a request that fails is followed by its reason from HttpLastError.
 *
 *   quorvel_example HOST PORT [PAGE_PATH [FORM_PATH]]     (paths default to "/" and "/form")
 *
 * Build (Linux):   cc -std=c99 quorvel_example.c $(pkg-config --cflags --libs quorvel)
 * Build (Windows): i686-w64-mingw32-gcc -std=c99 -I... quorvel_example.c quorvel.dll
 * Exit status: 0 when every call got an answer, 1 otherwise, 2 on a usage error. */
#include <quorvel/quorvel.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- The host's string object --------------------------------------------------------------- */

/* The library sees only the first member, a pointer to the table [Get, Set]; the rest is ours. */
struct text {
    IString base;
    char* chars; /* zero-terminated, owned */
};

/* GCC warns that thiscall (used on 32-bit Windows) means nothing in C; it is honoured all the
 * same, and the header needs it there. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif

/* The pointer returned must stay valid until the library has copied it: ours lives until the
 * next Set or text_free. */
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

/* One table serves every object. */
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

/* Prints a label and a text without its final line feed, so every result takes one line. */
static void print_line(const char* label, const char* value) {
    size_t length = strlen(value);
    if (length > 0 && value[length - 1] == '\n')
        length--;
    printf("%s%.*s\n", label, (int)length, value);
}

/* After a result of 0 or -1: why the call failed, as a code and one line (HttpLastError answers
 * for the calling thread's last call, so ask before the next one). */
static void print_reason(void) {
    struct text why;
    int code;
    text_init(&why, "");
    code = HttpLastError(&why.base);
    printf("HttpLastError %d: %s\n", code, why.chars);
    text_free(&why);
}

/* ---- The calls ------------------------------------------------------------------------------- */

int main(int argc, char** argv) {
    struct text host, page, form, data, headers, body, input, digest;
    const char* page_path = argc > 3 ? argv[3] : "/";
    const char* form_path = argc > 4 ? argv[4] : "/form";
    IString* last;
    int port, status, ok = 1;

    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: %s HOST PORT [PAGE_PATH [FORM_PATH]]\n", argv[0]);
        return 2;
    }
    port = atoi(argv[2]);
    text_init(&host, argv[1]);
    text_init(&page, page_path);
    text_init(&form, form_path);
    text_init(&data, "name=Quorvel&lang=c"); /* already form-encoded */
    text_init(&headers, "");
    text_init(&body, "");

    /* GET: the status code (0: no answer within 20 s, -1: failed), the header lines, the body. */
    status = HttpGetRequest(&host.base, port, &page.base, &headers.base, &body.base);
    printf("GET %s: status %d, %lu body bytes\n", page_path, status,
           (unsigned long)strlen(body.chars));
    if (status == 0 || status == -1)
        print_reason();
    ok = ok && status > 0;

    /* POST: the same results, but no header lines. */
    status = HttpPostRequest(&host.base, port, &form.base, &data.base, &headers.base, &body.base);
    printf("POST %s: status %d\n", form_path, status);
    if (status == 0 || status == -1)
        print_reason();
    print_line("POST body: ", body.chars);
    ok = ok && status > 0;

    /* The library's own object: read it through its table, never free it. */
    last = HttpLastPostGet();
    print_line("last POST body: ", last->table->Get(last QUORVEL_METHOD_ARG));

    text_init(&input, "Quorvel");
    text_init(&digest, "");
    StrToMD5(&input.base, &digest.base);
    printf("MD5 of \"%s\": %s\n", input.chars, digest.chars);

    text_free(&host);
    text_free(&page);
    text_free(&form);
    text_free(&data);
    text_free(&headers);
    text_free(&body);
    text_free(&input);
    text_free(&digest);
    return ok ? 0 : 1;
}
