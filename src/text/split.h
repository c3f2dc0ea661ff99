// Character classes and the word splitter used on the status line.
#ifndef QUORVEL_TEXT_SPLIT_H
#define QUORVEL_TEXT_SPLIT_H

#include "text/lexical_cast.h"

#include <iterator>
#include <locale>
#include <string>
#include <type_traits>
#include <utility>

namespace quorvel {

// True for a character that the locale's ctype facet puts into any class of the mask. The locale
// is held by value, so the facet outlives every copy of the predicate. Under the classic locale
// no byte from 0x80 up belongs to any class.
class class_predicate {
public:
    class_predicate(std::ctype_base::mask mask, const std::locale& locale)
        : mask_(mask)
        , locale_(locale)
        , facet_(&std::use_facet<std::ctype<char>>(locale_)) {}

    bool operator()(char c) const { return facet_->is(mask_, c); }

private:
    std::ctype_base::mask mask_;
    std::locale locale_;
    const std::ctype<char>* facet_;
};

// White space as the given locale has it; with the classic locale exactly blank, tab, line feed,
// vertical tab, form feed and carriage return.
class is_space : public class_predicate {
public:
    explicit is_space(const std::locale& locale)
        : class_predicate(std::ctype_base::space, locale) {}
};

// Appends the words of text to words, converted to its element type. A character for which
// is_separator holds ends a word. Without keep_empty, runs of separators count as one and none
// at either end gives a word; with it, a leading separator and each further separator in a run
// give an empty word. A text that ends in separators never gives a trailing empty word.
template <class CharT, class Traits, class Alloc, class Container, class Predicate>
Container& split(const std::basic_string<CharT, Traits, Alloc>& text, Container& words,
                 bool keep_empty, Predicate is_separator) {
    using string_type = std::basic_string<CharT, Traits, Alloc>;
    using word_type = typename Container::value_type;
    if (text.empty())
        return words;

    auto out = std::inserter(words, words.end());
    string_type word;
    auto emit = [&] {
        if constexpr (std::is_same_v<word_type, string_type>)
            *out++ = std::move(word);
        else
            *out++ = lexical_cast<word_type>(word);
        word.clear();
    };
    for (const CharT c : text) {
        if (!is_separator(c))
            word.push_back(c);
        else if (keep_empty || !word.empty())
            emit();
    }
    if (!word.empty())
        emit();
    return words;
}

} // namespace quorvel

#endif // QUORVEL_TEXT_SPLIT_H
