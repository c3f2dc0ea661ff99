// Where a request goes: the host program's HOST PORT PATH arguments or an http:// URL.
#ifndef QUORVEL_TOOLS_TARGET_H
#define QUORVEL_TOOLS_TARGET_H

#include <string>
#include <vector>

struct target {
    std::string host;
    int port = 80;
    std::string path = "/";
};

// Takes a target from the front of `args`: either one http:// URL (port 80 and path "/" unless
// given; a fragment is dropped, since it never goes on the wire) or the three words HOST PORT
// PATH. Removes what it used from `args`. Returns false with a message in `error` when neither
// form fits.
bool take_target(std::vector<std::string>& args, target& out, std::string& error);

#endif
