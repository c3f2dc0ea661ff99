#include "body_check.h"

#include "http/message_framing.h"
#include "text/ascii.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

namespace ascii = quorvel::ascii;

// The Content-Length of a header text: the first line from `start` on whose name, before
// `separator`, is Content-Length, its value read by the library's own rule.
bool content_length_from(std::string_view text, std::size_t start, std::string_view separator,
                         std::uint64_t& length) {
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const std::size_t colon = line.find(separator);
        if (colon != std::string_view::npos &&
            ascii::equals_ignoring_case(line.substr(0, colon), "content-length"))
            return quorvel::parse_content_length(line.substr(colon + separator.size()), length);
        start = end + 1;
    }
    return false;
}

} // namespace

bool raw_body_probably_cut(const std::string& header_text, const std::string& body) {
    // The field lines as received, "Name:value" with or without blanks, after the status line.
    const std::size_t status_line_end = header_text.find('\n');
    std::uint64_t announced = 0;
    return status_line_end != std::string::npos &&
           content_length_from(header_text, status_line_end + 1, ":", announced) &&
           announced > body.size();
}

bool body_probably_cut(int status, const std::string& headers, const std::string& body) {
    std::uint64_t announced = 0;
    // The library's header text: one "Name: value" line per field.
    if (quorvel::status_without_body(status) || !content_length_from(headers, 0, ": ", announced))
        return false;
    const auto line_feeds = static_cast<std::uint64_t>(std::count(body.begin(), body.end(), '\n'));
    return announced > body.size() + line_feeds;
}
