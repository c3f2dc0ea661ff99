// Where a request of get or post goes, as the command line names it: a URL, whose scheme may be
// left out for http, or the three words HOST PORT PATH. Both become the library's own target
// type, and a URL is read by the library's own parser, so the program and the library never
// disagree about what a URL means.
#ifndef QUORVEL_TOOLS_TARGET_H
#define QUORVEL_TOOLS_TARGET_H

#include "client/url.h"

#include <optional>
#include <string>
#include <vector>

// The forms the get and post commands take, named when the target is missing.
extern const char* const target_forms;

// Reads a URL of the command line with quorvel::parse_absolute_url, after putting "http://" in
// front of a URL that begins with no scheme of its own ("SCHEME://"). Nothing, with the
// library's reason ("URL rejected: ...") in `why`, when the library refuses the URL.
std::optional<quorvel::absolute_url> read_url(const std::string& text, std::string& why);

// Takes a target from the front of `args`: the three words HOST PORT PATH when the first word is
// a bare host followed by a port number, otherwise one URL. Removes what it used from `args`.
// In the three-word form HOST and PATH are not checked here: they go to the export as given,
// which says itself what it cannot request; PATH may then be empty.
bool take_target(std::vector<std::string>& args, quorvel::absolute_url& out, std::string& error);

// The host text of the request exports: "https://HOST" over TLS, HOST alone otherwise.
std::string export_host_text(const quorvel::absolute_url& where);

#endif // QUORVEL_TOOLS_TARGET_H
