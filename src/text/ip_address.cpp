/*
 * Writes an address as text: four decimal bytes joined by dots, or eight lower-case hexadecimal
 * groups without leading zeros, with the longest run of two or more zero groups shown as "::".
 */
#include "text/ip_address.h"

namespace quorvel {

std::string address_text(const ip_address& address) {
    std::string text;
    if (!address.is_v6()) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (i > 0)
                text += '.';
            text += std::to_string(address.bytes[i]);
        }
        return text;
    }
    unsigned groups[8];
    for (std::size_t i = 0; i < 8; ++i)
        groups[i] = (unsigned(address.bytes[2 * i]) << 8) | address.bytes[2 * i + 1];
    // The longest run of zero groups (the first of equals), when it is two groups or more.
    std::size_t run_start = 8;
    std::size_t run_length = 0;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        if (j - i > run_length && j - i >= 2) {
            run_start = i;
            run_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == run_start) {
            text += "::";
            // Jumps over the run; the loop's ++i then lands just after it, so a run at groups 2 to
            // 4 resumes at group 5.
            i += run_length - 1;
            continue;
        }
        // No colon at the start or right after "::", so groups 0 to 6 zero and group 7 one give
        // "::1".
        if (!text.empty() && text.back() != ':')
            text += ':';
        constexpr char digits[] = "0123456789abcdef";
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (groups[i] >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                text += digits[digit];
                started = true;
            }
        }
    }
    return text;
}

} // namespace quorvel
