#include "body_check.h"

#include "http/message_framing.h"
#include "text/ascii.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

namespace ascii = quorvel::ascii;

// The header text holds one "Name: value" line per field; the value is read by the library's own
// rule for Content-Length.
bool find_content_length(const std::string& headers, std::uint64_t& length) {
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t end = headers.find('\n', start);
        if (end == std::string::npos)
            end = headers.size();
        const std::string_view line(headers.data() + start, end - start);
        const std::size_t colon = line.find(": ");
        if (colon != std::string_view::npos &&
            ascii::equals_ignoring_case(line.substr(0, colon), "content-length"))
            return quorvel::parse_content_length(line.substr(colon + 2), length);
        start = end + 1;
    }
    return false;
}

// The value of the first "Name:value" line named Content-Length after the status line.
bool find_received_content_length(const std::string& header_text, unsigned long long& length) {
    std::size_t start = header_text.find('\n');
    while (start != std::string::npos && start + 1 < header_text.size()) {
        ++start;
        const std::size_t end = header_text.find('\n', start);
        const std::string line = header_text.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && same_name(line.substr(0, colon), content_length))
            return read_length(line.substr(colon + 1), length);
        start = end;
    }
    return false;
}

} // namespace

bool raw_body_probably_cut(const std::string& header_text, const std::string& body) {
    unsigned long long announced = 0;
    return find_received_content_length(header_text, announced) && announced > body.size();
}

bool body_probably_cut(int status, const std::string& headers, const std::string& body) {
    std::uint64_t announced = 0;
    if (quorvel::status_without_body(status) || !find_content_length(headers, announced))
        return false;
    const auto line_feeds = static_cast<std::uint64_t>(std::count(body.begin(), body.end(), '\n'));
    return announced > body.size() + line_feeds;
}
