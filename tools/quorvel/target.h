// Where a request goes: an http or https URL (the scheme may be left out for http) or the words
// HOST PORT PATH.
#ifndef QUORVEL_TOOLS_TARGET_H
#define QUORVEL_TOOLS_TARGET_H

#include <string>
#include <vector>

struct target {
    std::string host;
    int port = 80;
    std::string path = "/";
    bool secure = false; // over TLS

    // The host text the library is given: "https://HOST" over TLS, HOST alone otherwise.
    std::string host_text() const { return secure ? "https://" + host : host; }
};

// What the program can reach, named in every message about a target it cannot.
extern const char* const supported_targets;

// Reads [http://]HOST[:PORT][PATH] and https://HOST[:PORT][PATH]: the scheme in any letter case,
// port 80 (443 for https) and path "/" unless given, a path that begins with '?' gets a '/'
// before it, and a fragment is dropped, since it never goes on the wire. HOST is an IPv4 address
// or a host name; IPv6 literals, user information, other schemes and bad ports are refused with
// a message in `error`.
bool parse_url(const std::string& url, target& out, std::string& error);

// Takes a target from the front of `args`: the three words HOST PORT PATH when the first word is
// a bare host followed by a port number, otherwise one URL. Removes what it used from `args`.
bool take_target(std::vector<std::string>& args, target& out, std::string& error);

#endif // QUORVEL_TOOLS_TARGET_H
