// A socket without a network, for reading answers in tests and fuzzers.
//
// It has the interface of tcp::basic_socket<2> that basic_http and basic_sockbuf use. connect()
// only counts, addr.assign() only remembers its arguments, and recv() hands out a scripted answer
// in scripted piece sizes, logging the size of every call, so a test can feed the same answer
// whole, split at any offset or one byte at a time. After the script it returns 0 (the peer
// closed) or, if asked, -1 (a failed receive) on every call. A script may also stand for a peer
// that keeps the connection open after it: a real receive would then block for good, so each
// call past the end is counted (recv_past_held_end) for the test to check, and returns 0 so
// that the read still ends. truncated() reports what the test set. A script may also end in
// silence that outlasts the time limit: each call past the end then fails (-1) and timed_out()
// turns true, as on a real socket. The wait for the answer to begin (wait_readable) reports
// readable at once unless nothing would ever come (a held-open or silent end with the whole
// script delivered), and logs each limit it was given.
#ifndef QUORVEL_TESTS_SUPPORT_SCRIPTED_SOCKET_H
#define QUORVEL_TESTS_SUPPORT_SCRIPTED_SOCKET_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel::test {

// Stands in for basic_sockaddress: no resolving, just the last arguments.
struct scripted_address {
    std::string host;
    int port = -1;
    int assigns = 0;

    scripted_address& assign(const char* host_text, int port_number) {
        host = host_text;
        port = port_number;
        ++assigns;
        return *this;
    }
};

// What the peer does once the scripted answer has gone out.
enum class script_end { close, fail, hold_open, time_out };

class scripted_socket {
public:
    scripted_socket() = default;
    virtual ~scripted_socket() {
        if (close_log != nullptr)
            close_log->push_back("destroyed");
    }
    scripted_socket(const scripted_socket&) = delete;
    scripted_socket& operator=(const scripted_socket&) = delete;

    // What the next recv() calls deliver: `answer`, cut into pieces of the sizes in `pieces`
    // taken in turn (the last size repeats; none means as much as each call asks for). Sizes are
    // above 0: a recv() that returns 0 means the peer closed.
    void script(std::string answer, std::vector<std::size_t> pieces = {},
                bool fail_at_end = false) {
        script(std::move(answer), std::move(pieces),
               fail_at_end ? script_end::fail : script_end::close);
    }
    void script(std::string answer, std::vector<std::size_t> pieces, script_end end) {
        answer_ = std::move(answer);
        pieces_ = std::move(pieces);
        end_ = end;
        offset_ = 0;
        piece_ = 0;
        recv_past_held_end = 0;
        timed_out_ = false;
    }

    scripted_socket& connect() {
        ++connects;
        return *this;
    }
    scripted_socket& connect(const std::string& name) {
        connected_name = name;
        return connect();
    }
    virtual void close() {
        ++closes;
        if (close_log != nullptr)
            close_log->push_back("close");
    }
    std::int32_t descriptor() const { return -1; }

    virtual int send(const std::string& data) { return send(data.data(), int(data.size())); }
    virtual int send(const char* data, int length) {
        sent.append(data, static_cast<std::size_t>(length));
        return length;
    }

    virtual int recv(char* buffer, int size) {
        recv_sizes.push_back(size);
        const std::size_t left = answer_.size() - offset_;
        if (left == 0) {
            if (end_ == script_end::hold_open)
                ++recv_past_held_end;
            if (end_ == script_end::time_out)
                timed_out_ = true;
            return end_ == script_end::fail || end_ == script_end::time_out ? -1 : 0;
        }
        std::size_t take = std::min(left, static_cast<std::size_t>(size));
        if (!pieces_.empty()) {
            take = std::min(take, pieces_[std::min(piece_, pieces_.size() - 1)]);
            ++piece_;
        }
        std::memcpy(buffer, answer_.data() + offset_, take);
        offset_ += take;
        return static_cast<int>(take);
    }

    // What a secure stream would report at its end: true for one cut off without its closing
    // alert.
    virtual bool truncated() const { return truncated_end; }

    virtual int wait_readable(long milliseconds) {
        waits.push_back(milliseconds);
        const bool silent = end_ == script_end::hold_open || end_ == script_end::time_out;
        return offset_ < answer_.size() || !silent ? 1 : 0;
    }

    void set_deadline(std::chrono::steady_clock::time_point when) { deadline = when; }
    bool timed_out() const { return timed_out_; }

    scripted_address addr;
    bool truncated_end = false;
    int connects = 0;
    std::string connected_name; // the host text the latest connect(name) was given
    int closes = 0;
    std::vector<std::string>* close_log = nullptr; // "close", then "destroyed"; outlives us
    std::vector<int> recv_sizes;
    int recv_past_held_end = 0; // receives that would have blocked on a held-open connection
    std::string sent;
    std::vector<long> waits; // the limit of every wait_readable call, in milliseconds
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

private:
    std::string answer_;
    std::vector<std::size_t> pieces_;
    script_end end_ = script_end::close;
    std::size_t offset_ = 0;
    std::size_t piece_ = 0;
    bool timed_out_ = false;
};

} // namespace quorvel::test

#endif // QUORVEL_TESTS_SUPPORT_SCRIPTED_SOCKET_H
