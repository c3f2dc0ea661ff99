// Reading an HTTP/1.x answer into basic_http: the wait for the answer to begin, the status line,
// the header lines up to the first empty one, and the body.
//
// Lines end at LF; one CR before the LF is dropped, so CR LF and bare LF answers read alike. The
// body is taken as lines too and stored with LF endings, so nothing but those CRs is lost. Where
// the body ends follows from the status and the framing fields (http/message_framing.h): no body
// for 204 and 304, the last chunk of a chunked body, the announced Content-Length, or else the
// peer's close. A server that keeps the connection open after its answer thus does not hold the
// call. A chunked body is handed on raw, size lines and trailers included. The three phases
// share one line reader over one stream buffer, so bytes one phase has received are seen by the
// next; bytes received beyond the end of the answer are ignored.
// Included by http/http.h only.

#include "http/line_reader.h"
#include "http/message_framing.h"
#include "socket/platform.h"
#include "socket/sockbuf.h"
#include "socket/socket_error.h"
#include "text/format_separator.h"
#include "text/lexical_cast.h"
#include "text/split.h"
#include "text/tokenizer.h"

#include <locale>
#include <utility>
#include <vector>

namespace quorvel {
namespace http_detail {

// Drops one trailing CR, the rest of a CR LF line end.
inline void drop_cr(std::string& line) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

} // namespace http_detail

template <class Socket>
bool basic_http<Socket>::read_response(double seconds) {
    status = 0;
    reason.clear();
    headers.clear();
    body.clear();

    // NaN fails this test as well as negative limits: both read at once without waiting.
    if (seconds >= 0) {
        const wait_limit limit = split_wait_limit(seconds);
        const int ready =
            platform::wait_readable(this->descriptor(), limit.seconds, limit.microseconds);
        if (ready < 0)
            throw socket_error("select");
        if (ready == 0)
            return false;
    }

    // Readable: data has arrived or the peer has closed. Every read from here on blocks until
    // bytes come or the connection ends.
    basic_sockbuf<Socket> buffer(*this);
    line_reader in(buffer);
    if (!read_status(in))
        return false;
    read_headers(in);
    read_body(in);
    return true;
}

// Takes "<version> <code> <reason>..." apart at white space. A missing line or fewer than three
// words leave status 0 and return false; a code that is not a number throws bad_lexical_cast.
template <class Socket>
bool basic_http<Socket>::read_status(line_reader& in) {
    std::string line;
    if (!in.read_line(line))
        return false;

    std::vector<std::string> words;
    split(line, words, false, is_space(std::locale::classic()));
    if (words.size() < 3)
        return false;

    status = lexical_cast<int>(words[1]);
    reason = words[2];
    return true;
}

// Stores each "Name: value" line up to the first empty line (or the end of the connection). The
// value is everything after the first ": ", so values may hold ": " themselves; lines that do not
// give exactly a name and a non-empty value are passed over.
template <class Socket>
bool basic_http<Socket>::read_headers(line_reader& in) {
    const format_separator<char> separator("%s: %s");
    basic_tokenizer<format_separator<char>, std::string, std::vector<std::string>> fields(
        separator);

    std::string line;
    while (in.read_line(line)) {
        http_detail::drop_cr(line);
        if (line.empty())
            break;
        fields.assign(line);
        if (fields.size() == 2)
            headers[fields.at(0)] = fields.at(1);
        fields.reset();
    }
    return true;
}

// Collects the body's lines with LF endings, up to its framed end or the peer's close; a last
// line without LF gets one too.
template <class Socket>
bool basic_http<Socket>::read_body(line_reader& in) {
    std::string collected;
    body_framer framer = frame_body(status, headers);
    in.read_body(collected, framer);
    body = std::move(collected);
    return true;
}

} // namespace quorvel
