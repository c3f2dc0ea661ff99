// Applies a separator to a whole line and keeps the fields it yields as an indexed token list.
#ifndef QUORVEL_TEXT_TOKENIZER_H
#define QUORVEL_TEXT_TOKENIZER_H

#include <string>
#include <vector>

namespace quorvel {

template <class Separator, class Token = typename Separator::string_type,
          class Container = std::vector<Token>>
class basic_tokenizer {
public:
    using separator_type = Separator;
    using token_type = Token;
    using container_type = Container;
    using size_type = typename Container::size_type;

    explicit basic_tokenizer(const Separator& separator)
        : separator_(separator) {}
    basic_tokenizer(const basic_tokenizer&) = default;
    basic_tokenizer(basic_tokenizer&&) = default;
    basic_tokenizer& operator=(const basic_tokenizer&) = default;
    basic_tokenizer& operator=(basic_tokenizer&&) = default;
    virtual ~basic_tokenizer() = default;

    // Tokenizes a whole text. An empty text changes nothing: the previous tokens stay.
    const Container& assign(const typename Separator::string_type& text) {
        if (text.empty())
            return tokens_;
        return assign(text.begin(), text.end());
    }

    // Replaces the tokens with the fields of [first, last). Between fields the input steps over
    // the one character the separator stopped on, the last character of the literal it matched.
    template <class InputIt>
    const Container& assign(InputIt first, InputIt last) {
        reset();
        Token token{};
        while (separator_(first, last, token)) {
            tokens_.insert(tokens_.end(), std::move(token));
            if (first == last)
                break;
            ++first;
            token = Token{};
        }
        return tokens_;
    }

    // Forgets the tokens and starts the separator's format over.
    void reset() {
        tokens_.clear();
        separator_.reset();
    }

    size_type size() const { return tokens_.size(); }

    // Throws std::out_of_range for an index at or beyond size().
    const Token& at(size_type index) const { return tokens_.at(index); }
    Token& at(size_type index) { return tokens_.at(index); }

private:
    Container tokens_;
    Separator separator_;
};

} // namespace quorvel

#endif // QUORVEL_TEXT_TOKENIZER_H
