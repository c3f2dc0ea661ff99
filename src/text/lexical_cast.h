// Conversion between values by way of their text: a value is written into a string stream and
// read back as the target type. Every conversion builds its own stream, imbued with the classic
// locale, so the host's global locale (digit grouping, extra white space) never changes a result.
#ifndef QUORVEL_TEXT_LEXICAL_CAST_H
#define QUORVEL_TEXT_LEXICAL_CAST_H

#include <ios>
#include <locale>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace quorvel {

// Thrown when a value cannot be written as text or its text cannot be read as the target type.
// what() is always "bad lexical cast"; the two type identities tell which conversion failed.
class bad_lexical_cast : public std::bad_cast {
public:
    bad_lexical_cast(const std::type_info& source, const std::type_info& target) noexcept
        : source_type(source)
        , target_type(target) {}
    bad_lexical_cast(const bad_lexical_cast&) = default;
    bad_lexical_cast& operator=(const bad_lexical_cast&) = delete;
    ~bad_lexical_cast() override;

    const char* what() const noexcept override;

    const std::type_info& source_type;
    const std::type_info& target_type;
};

// The stream of one conversion from Source to Target: put the value once, get the result once.
template <class Target, class Source>
class cast_stream {
public:
    cast_stream()
        : stream_(std::ios_base::in | std::ios_base::out) {
        stream_.imbue(std::locale::classic());
        // Decimal only: "010" reads as ten and "0x1A" stops after the 0.
        stream_.setf(std::ios_base::dec, std::ios_base::basefield);
    }
    cast_stream(const cast_stream&) = delete;
    cast_stream& operator=(const cast_stream&) = delete;
    virtual ~cast_stream() = default;

    // Writes the value with ordinary formatted output; false when the stream failed.
    bool put(const Source& value) {
        stream_.setf(std::ios_base::fixed, std::ios_base::floatfield);
        stream_ << value;
        return !stream_.fail();
    }

    // A text target receives exactly what put wrote, blanks included; any other target is
    // extracted, skipping leading white space and stopping at the first character that cannot
    // continue it. False when nothing could be extracted or the value is out of range.
    bool get(Target& target) {
        if constexpr (std::is_same_v<Target, std::string>) {
            target = stream_.str();
            return true;
        } else {
            stream_ >> target;
            return !stream_.fail();
        }
    }

private:
    std::stringstream stream_;
};

// Converts value to Target through its text; throws bad_lexical_cast when that fails. A value
// that already has the target type is returned as a copy and never touches a stream, so text to
// text keeps its white space.
template <class Target, class Source>
Target lexical_cast(const Source& value) {
    if constexpr (std::is_same_v<std::remove_cv_t<Target>, Source>) {
        return value;
    } else {
        cast_stream<Target, Source> stream;
        Target result{};
        if (!stream.put(value) || !stream.get(result))
            throw bad_lexical_cast(typeid(Source), typeid(Target));
        return result;
    }
}

} // namespace quorvel

#endif // QUORVEL_TEXT_LEXICAL_CAST_H
