#include "body_check.h"

#include "http/message_framing.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <limits>

namespace {

const std::string content_length = "content-length";

bool same_name(const std::string& name, const std::string& lower_case) {
    return name.size() == lower_case.size() &&
           std::equal(name.begin(), name.end(), lower_case.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// The decimal value of a Content-Length field, spaces around it allowed; false when there is none
// or it is not a plain number.
bool read_length(const std::string& value, unsigned long long& length) {
    const std::size_t first = value.find_first_not_of(" \t");
    const std::size_t last = value.find_last_not_of(" \t");
    if (first == std::string::npos)
        return false;
    length = 0;
    for (std::size_t i = first; i <= last; ++i) {
        const char c = value[i];
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (length > (std::numeric_limits<unsigned long long>::max() - digit) / 10)
            return false;
        length = length * 10 + digit;
    }
    return true;
}

// The header text holds one "Name: value" line per field.
bool find_content_length(const std::string& headers, unsigned long long& length) {
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t end = headers.find('\n', start);
        if (end == std::string::npos)
            end = headers.size();
        const std::string line = headers.substr(start, end - start);
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos && same_name(line.substr(0, colon), content_length))
            return read_length(line.substr(colon + 2), length);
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
    unsigned long long announced = 0;
    if (quorvel::status_without_body(status) || !find_content_length(headers, announced))
        return false;
    const auto line_feeds =
        static_cast<unsigned long long>(std::count(body.begin(), body.end(), '\n'));
    return announced > body.size() + line_feeds;
}
