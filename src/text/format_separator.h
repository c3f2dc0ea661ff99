// A field separator driven by a small scanf-like format, such as "%s: %s" for header lines.
//
// The format alternates literal text and directives. A directive is the lead character '%', an
// optional spec and the conversion character 's'; a spec that starts with decimal digits is a
// width, the most characters the field may take. "%%" stands for one literal '%'. Each call takes
// one field: the characters up to the point where the literal that follows the directive matches
// the input. Literal matching passes over blanks in the input, and a failed attempt consumes what
// it matched, so "a:b: c" against "%s: %s" gives "ab" and "c".
#ifndef QUORVEL_TEXT_FORMAT_SEPARATOR_H
#define QUORVEL_TEXT_FORMAT_SEPARATOR_H

#include "text/lexical_cast.h"

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

namespace quorvel {

template <class CharT, class Traits = std::char_traits<CharT>>
class format_separator {
public:
    using char_type = CharT;
    using traits_type = Traits;
    using string_type = std::basic_string<CharT, Traits>;

    explicit format_separator(string_type format)
        : format_(std::move(format)) {}
    format_separator(const format_separator&) = default;
    format_separator(format_separator&&) = default;
    format_separator& operator=(const format_separator&) = default;
    format_separator& operator=(format_separator&&) = default;
    virtual ~format_separator() = default;

    // Takes the next field from [first, last) into token and leaves first on the character where
    // the field ended (with a literal after it, the character that matched the literal's last
    // character). Returns false when the input or the format is used up, a directive has no
    // conversion character, or literal text of the format does not match the input. An empty
    // field returns true and leaves token untouched.
    template <class InputIt, class Token>
    bool operator()(InputIt& first, InputIt last, Token& token) {
        for (;;) {
            if (first == last || position_ == format_.size())
                return false;
            if (at_directive()) {
                string_type spec;
                string_type literal;
                if (!read_directive(spec))
                    return false;
                read_literal(literal);
                string_type field = read_field(spec, literal, first, last);
                if (!field.empty()) {
                    if constexpr (std::is_same_v<Token, string_type>)
                        token = std::move(field);
                    else
                        token = lexical_cast<Token>(field);
                }
                return true;
            }
            // Literal text ahead of a directive (at the start of the format, or after a "%%"
            // at the start) must be found at the input position. It is consumed whole, so the
            // next field begins after the character that matched its last character: "<%s>"
            // takes "abc" from "<abc>".
            string_type literal;
            if (!read_literal(literal) || !match_literal(literal, first, last))
                return false;
            if (first != last)
                ++first;
        }
    }

    // Starts the format over, for the next line.
    void reset() { position_ = 0; }

private:
    using size_type = typename string_type::size_type;

    bool is_lead(size_type at) const { return traits_type::eq(format_[at], lead_); }

    // A lone lead with a conversion spec after it; "%%" and a trailing '%' are literal text.
    bool at_directive() const {
        return is_lead(position_) && position_ + 1 < format_.size() && !is_lead(position_ + 1);
    }

    // Reads literal text up to the next directive or the end of the format; "%%" gives one '%'.
    // A '%' that ends the format is left unread. True when any text was read.
    bool read_literal(string_type& literal) {
        literal.clear();
        while (position_ < format_.size()) {
            if (is_lead(position_)) {
                if (position_ + 1 == format_.size() || !is_lead(position_ + 1))
                    break;
                ++position_;
            }
            literal.push_back(format_[position_]);
            ++position_;
        }
        return !literal.empty();
    }

    // With position_ on a lead, reads everything up to the conversion character into spec and
    // steps past it. False when the format ends before a conversion character.
    bool read_directive(string_type& spec) {
        ++position_;
        spec.clear();
        while (position_ < format_.size() && types_.find(format_[position_]) == string_type::npos) {
            spec.push_back(format_[position_]);
            ++position_;
        }
        if (position_ == format_.size())
            return false;
        ++position_;
        return true;
    }

    // Takes characters until the input ends, the width is reached, or the literal matches.
    // Characters passed over by failed match attempts are dropped, not added to the field.
    // Throws bad_lexical_cast for a width beyond the int range.
    template <class InputIt>
    string_type read_field(const string_type& spec, const string_type& literal, InputIt& first,
                           InputIt last) const {
        const bool has_width = !spec.empty() && is_decimal_digit(spec[0]);
        const int width = has_width ? lexical_cast<int>(spec) : 0;
        string_type field;
        while (first != last) {
            if (has_width && field.size() >= static_cast<size_type>(width))
                break;
            if (match_literal(literal, first, last))
                break;
            field.push_back(*first);
            ++first;
        }
        return field;
    }

    // Matches literal at first, passing over input blanks where the literal has none. The end of
    // the input counts as a match, even inside the literal. On a full match first rests on the
    // character that matched the literal's last character; on a mismatch it rests on the
    // character that differed, so what the attempt passed over stays consumed. An empty literal
    // never matches.
    template <class InputIt>
    bool match_literal(const string_type& literal, InputIt& first, InputIt last) const {
        if (literal.empty())
            return false;
        auto expected = literal.begin();
        for (;;) {
            if (first == last)
                return true;
            if (skipws_ && traits_type::eq(*first, blank_) && !traits_type::eq(*expected, blank_)) {
                ++first;
                continue;
            }
            if (!traits_type::eq(*first, *expected))
                return false;
            if (++expected == literal.end())
                return true;
            ++first;
        }
    }

    static bool is_decimal_digit(char_type c) { return c >= char_type('0') && c <= char_type('9'); }

    char_type lead_ = char_type('%');
    char_type blank_ = char_type(' ');
    string_type format_;
    string_type types_ = string_type(1, char_type('s'));
    bool skipws_ = true;
    size_type position_ = 0;
};

} // namespace quorvel

#endif // QUORVEL_TEXT_FORMAT_SEPARATOR_H
