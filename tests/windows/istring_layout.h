/* The layout of an IString as the Windows C++ object model makes it, for the plain C hosts: the
 * object's first word points to a table of Get and Set. Each program includes it once. */
#ifndef QUORVEL_TESTS_WINDOWS_ISTRING_LAYOUT_H
#define QUORVEL_TESTS_WINDOWS_ISTRING_LAYOUT_H

/* How a C++ member function receives its object. On x86 that is thiscall (object in ECX, the
 * callee removes the rest); GCC applies it in C as in C++ but warns that C has no classes, and
 * here the attribute is the whole point, so the warning is off for the rest of the program. x64
 * has one calling convention: the object is the first argument, which is what a plain C
 * function with `self` first already does. */
#if defined(__i386__)
#define MEMBER_CALL __attribute__((thiscall))
#pragma GCC diagnostic ignored "-Wattributes"
#elif defined(__x86_64__)
#define MEMBER_CALL
#else
#error "a C host for x86 or x64 Windows"
#endif

struct istring;
typedef const char*(MEMBER_CALL* get_function)(struct istring* self);
typedef void(MEMBER_CALL* set_function)(struct istring* self, const char* text);

struct istring_table {
    get_function get;
    set_function set;
};

/* What the library sees of any IString, its own included. */
struct istring {
    const struct istring_table* table;
};

#endif /* QUORVEL_TESTS_WINDOWS_ISTRING_LAYOUT_H */
