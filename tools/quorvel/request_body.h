// The body of a URL request, whichever options gave it (-d, --data-binary, --json, -T), read
// once into one description: bytes held in memory, or a file whose bytes are sent as they are
// read. Both request exports take the body from here (HttpRequest as text, HttpRequestFile as a
// file), so that where the answer goes can never change what is sent.
#ifndef QUORVEL_TOOLS_REQUEST_BODY_H
#define QUORVEL_TOOLS_REQUEST_BODY_H

#include "commands.h"
#include "own_file.h"

#include <string>

class request_body {
public:
    // Reads the body that the options give. -T FILE and a lone --data-binary @FILE stay in their
    // file, standard input ("-") first copied to a file of this program's own. -d, --data-binary
    // and --json are read into memory (@FILE and @- read here; -d drops their CR and LF bytes),
    // -d pieces joined by '&', --json pieces as they stand, and refused when they hold a zero
    // byte, which the text export would cut the body at. False, with a one-line message on
    // io.err, when a file cannot be read or the bytes are refused.
    bool take(const settings& how, streams& io);

    // True when the body is a file: only HttpRequestFile can send it.
    bool in_file() const { return !file_.empty(); }

    // The data text of HttpRequest: the bytes in memory (empty for no body). Only for a body
    // that is not in a file.
    const std::string& text() const { return bytes_; }

    // The dataFile text of HttpRequestFile: the body's file, or a file of this program's own
    // that the bytes in memory are written to; empty text for no body. False, with a one-line
    // message on io.err, when the bytes cannot be written.
    bool file_text(streams& io, std::string& name);

private:
    std::string bytes_;
    std::string file_;
    own_file spool_; // standard input or bytes in memory, kept for HttpRequestFile
};

#endif // QUORVEL_TOOLS_REQUEST_BODY_H
