// The socket calls that POSIX sockets and Winsock spell alike, both keeping the BSD socket
// interface, written once for the two. Each platform's socket_calls.cpp includes this file at its
// end, after its system headers and after defining, in an unnamed namespace within
// quorvel::test::socket_calls:
//   - native(s): the system's own socket for a std::intptr_t;
//   - address_length: the type in which getsockname reports an address's length;
//   - connect_under_way(): whether the failure just seen means a non-blocking connect has begun.

namespace quorvel::test::socket_calls {
namespace {

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

std::intptr_t listen_on_loopback(int backlog, std::uint16_t& port) {
    const std::intptr_t s = open_stream();
    if (s == no_socket)
        return no_socket;
    sockaddr_in address = loopback_address(0);
    address_length length = sizeof address;
    if (::bind(native(s), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(native(s), backlog) != 0 ||
        ::getsockname(native(s), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close_socket(s);
        return no_socket;
    }
    port = ntohs(address.sin_port);
    return s;
}

bool start_connect(std::intptr_t s, std::uint16_t port) {
    const sockaddr_in address = loopback_address(port);
    return ::connect(native(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
           connect_under_way();
}

void reset_socket(std::intptr_t s) {
    // Lingering for no time makes the close drop what is unsent and answer with a reset.
    linger option{1, 0};
    ::setsockopt(native(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
                 sizeof option);
    close_socket(s);
}

} // namespace quorvel::test::socket_calls
