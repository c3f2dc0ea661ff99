// A body cut short on its way to the host: texts cross the library's boundary zero-terminated.
// HttpRequest says so itself (HttpLastError's reason 1003); the GET and POST exports hand over
// text and do not look, so for them the program compares the body with its Content-Length.
#ifndef QUORVEL_TOOLS_BODY_CHECK_H
#define QUORVEL_TOOLS_BODY_CHECK_H

#include <string>

// True when the answer's Content-Length (from the header text of a GET) is larger than anything
// `body` can stand for. The body text has its line ends normalised, which drops at most one CR
// per LF it holds (and may add one LF at the end), so `body` accounts for at most its length plus
// its line feeds; more than that arrived only if the text was cut, at a zero byte. An answer
// whose status has no body (1xx, 204, 304) announces a length it never sends, and a body the
// connection cut short fails the call instead of arriving, so neither counts.
bool body_probably_cut(int status, const std::string& headers, const std::string& body);

#endif // QUORVEL_TOOLS_BODY_CHECK_H
