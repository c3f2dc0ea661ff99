// Messages that carry text from outside: a file name may hold any byte, and the message must
// still be the one line HttpLastError promises, whole up to its end.
#include "failure/failure_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

using namespace std::string_literals;

// Each row passes one name through both read_failed and write_failed. Bytes below 0x20 and 0x7f
// are expected as \x plus two lowercase hex digits, and bytes from 0x80 up are expected unchanged.
TEST(FailureText, ControlCharactersOfAFileNameAreEscaped) {
    // The NUL row is built with the s suffix so its std::string keeps the bytes after the zero; a
    // plain literal would end at it.
    const struct {
        std::string name;
        std::string shown;
        const char* why;
    } rows[] = {
        {"plain name.bin", "plain name.bin", "printable text stays as it is"},
        {"two\nlines", "two\\x0alines", "LF would end the line"},
        {"cr\r\nlf", "cr\\x0d\\x0alf", "CR LF too"},
        {"tab\there", "tab\\x09here", "every C0 control, blanks included"},
        {"zero\0byte"s, "zero\\x00byte", "NUL would cut the message short"},
        {"del\x7f", "del\\x7f", "DEL is a control character"},
        {"\x1b[31mred", "\\x1b[31mred", "no terminal sequence reaches the host"},
        {"caf\xc3\xa9", "caf\xc3\xa9", "bytes from 0x80 up are a name's own (UTF-8)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // The name is embedded in printable text, so the expectations also show that only the
        // name's control bytes change.
        const std::string what = "cannot open '" + row.name + "': No such file or directory";
        const failure read = failure_text::read_failed(what);
        EXPECT_EQ(read.code, failure_code::read_failed);
        EXPECT_EQ(read.message,
                  "Failed to open/read local data from file/application: cannot open '" +
                      row.shown + "': No such file or directory");
        // The same text through write_failed gets its own prefix and code, with identical
        // escaping.
        const failure write = failure_text::write_failed(what);
        EXPECT_EQ(write.code, failure_code::write_failed);
        EXPECT_EQ(write.message, "Failure writing output to destination: cannot open '" +
                                     row.shown + "': No such file or directory");
    }
}

} // namespace
} // namespace quorvel
