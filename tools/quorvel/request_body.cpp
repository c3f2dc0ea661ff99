/*
 * Builds the body of a URL request once. take decides whether it stays in a file or is read into
 * memory. file_text later yields a file name for HttpRequestFile, writing the memory bytes to the
 * spool only then. spool_ owns any copy of standard input or written bytes and removes it when the
 * request_body goes. take must run before text or file_text.
 */
#include "request_body.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace {

// Returns false so that callers can write `return refuse(...)`.
bool refuse(streams& io, const std::string& message) {
    io.err << "quorvel: " << message << '\n';
    return false;
}

// -d @FILE drops the file's CR and LF bytes, as curl does.
void drop_line_ends(std::string& text) {
    text.erase(
        std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
        text.end());
}

// The pieces of -d, --data-binary or --json, each DATA, @FILE or @-, joined by `separator`.
bool read_pieces(const std::vector<data_piece>& pieces, std::string_view separator, streams& io,
                 std::string& data) {
    for (const data_piece& each : pieces) {
        const std::string& given = each.given;
        std::string piece = given;
        // Only a leading '@' reads a file; a lone "@" names the file "", which does not open and
        // is refused.
        if (!given.empty() && given[0] == '@') {
            const std::string file = given.substr(1);
            bool read = false;
            if (file == "-") {
                // A second "@-" finds standard input already at its end and reads as empty.
                read = read_all(io.in, piece);
            } else {
                std::ifstream in(std::filesystem::u8path(file), std::ios::binary);
                read = in.is_open() && read_all(in, piece);
            }
            if (!read)
                return refuse(io, "cannot read the data file " + file);
            // Line ends are dropped only from what a file or standard input gave, never from a
            // literal DATA.
            if (!each.binary)
                drop_line_ends(piece);
        }
        // Every piece after the first is preceded by the separator: "-d a -d b" gives "a&b".
        if (&each != &pieces.front())
            data += separator;
        data += piece;
    }
    return true;
}

// Writes `bytes` to `file`, which it makes; false when any of it cannot be written.
bool write_file(const std::string& file, const std::string& bytes) {
    std::ofstream out(std::filesystem::u8path(file), std::ios::binary);
    // close flushes the stream, so a write error that only shows then still makes the result
    // false.
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

} // namespace

bool request_body::take(const settings& how, streams& io) {
    // -T wins over any data. A lone --data-binary needs at least one character after '@' to stay
    // in its file.
    if (!how.upload_file.empty())
        file_ = how.upload_file;
    else if (how.data.size() == 1 && how.data[0].binary && how.data[0].given.size() > 1 &&
             how.data[0].given[0] == '@')
        file_ = how.data[0].given.substr(1);
    // This covers both "-T -" and "--data-binary @-".
    if (file_ == "-") {
        spool_.name_new();
        std::ofstream out(std::filesystem::u8path(spool_.name()), std::ios::binary);
        // The comma operator closes first and then tests the stream, so a failed flush counts as a
        // failure.
        if (!copy_bytes(io.in, out) || !(out.close(), out))
            return refuse(io, "cannot copy standard input to " + spool_.name());
        // file_ now names the copy, so in_file() is true from here on.
        file_ = spool_.name();
    }
    if (in_file())
        return true;
    std::vector<data_piece> json;
    // --json pieces are marked binary so that their files keep CR and LF.
    for (const std::string& given : how.json)
        json.push_back({given, true});
    // Both calls append to bytes_, with no separator between the -d part and the --json part: "-d
    // a --json {}" gives "a{}".
    if (!read_pieces(how.data, "&", io, bytes_) || !read_pieces(json, "", io, bytes_))
        return false;
    // Only bytes held in memory are checked; a body left in its file is sent as it stands.
    if (bytes_.find('\0') != std::string::npos) {
        return refuse(io, "the data holds a zero byte: texts cross into the library "
                          "zero-terminated, so it would be cut there");
    }
    return true;
}

bool request_body::file_text(streams& io, std::string& name) {
    // With no file and no bytes the name stays empty, which the file export takes as no body.
    if (!in_file() && !bytes_.empty()) {
        spool_.name_new();
        if (!write_file(spool_.name(), bytes_))
            return refuse(io, "cannot write the data to " + spool_.name());
        file_ = spool_.name();
    }
    name = file_;
    return true;
}
