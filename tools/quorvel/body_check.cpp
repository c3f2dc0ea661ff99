#include "body_check.h"

#include "http/message_framing.h"
#include "text/ascii.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// The Content-Length of the library's header text, one "Name: value" line per field: the value
// of the line so named (in any letter case), read by the library's own rule.
bool content_length_of(std::string_view headers, std::uint64_t& length) {
    constexpr std::string_view separator = ": ";
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t end = headers.find('\n', start);
        if (end == std::string_view::npos)
            end = headers.size();
        const std::string_view line = headers.substr(start, end - start);
        const std::size_t colon = line.find(separator);
        if (colon != std::string_view::npos &&
            quorvel::ascii::equals_ignoring_case(line.substr(0, colon), "content-length"))
            return quorvel::parse_content_length(line.substr(colon + separator.size()), length);
        start = end + 1;
    }
    return false;
}

} // namespace

bool body_probably_cut(int status, const std::string& headers, const std::string& body) {
    std::uint64_t announced = 0;
    if (quorvel::status_without_body(status) || !content_length_of(headers, announced))
        return false;
    const auto line_feeds = static_cast<std::uint64_t>(std::count(body.begin(), body.end(), '\n'));
    return announced > body.size() + line_feeds;
}
