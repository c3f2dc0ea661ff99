// A file of this program's own (a body waiting for its place, standard input kept for a
// request), removed when it goes out of scope unless it took another file's place.
#ifndef QUORVEL_TOOLS_OWN_FILE_H
#define QUORVEL_TOOLS_OWN_FILE_H

#include <iosfwd>
#include <string>

class own_file {
public:
    own_file() = default;
    own_file(const own_file&) = delete;
    own_file& operator=(const own_file&) = delete;
    ~own_file() { remove(); }

    // A new name: `beside` with a random suffix, or one in the system's temporary folder.
    void name_new(const std::string& beside = {});
    const std::string& name() const { return name_; }
    void remove();
    // The file takes `target`'s place, with its permissions; it is no longer this program's to
    // remove.
    bool move_to(const std::string& target);

private:
    std::string name_;
};

// Whether `file` is written into as it is rather than replaced: a device or a FIFO
// (-o /dev/null), which a file put in its place would destroy. The library writes into one
// itself; a body held back is copied into it, and is held back in the temporary folder, not
// beside it.
bool written_in_place(const std::string& file);

// The file a body held back replaces: `file`, or the file it names when it is a symbolic link
// to one, so that the link stays a link.
std::string file_to_replace(const std::string& file);

// Reads the rest of `in` into `text`; false when reading failed.
bool read_all(std::istream& in, std::string& text);

// Copies every byte of `in` to `out`; false when either fails.
bool copy_bytes(std::istream& in, std::ostream& out);

#endif // QUORVEL_TOOLS_OWN_FILE_H
