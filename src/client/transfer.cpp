#include "client/transfer.h"

#include "connection/connection.h"
#include "connection/idle_connections.h"
#include "connection/idle_pool.h"
#include "failure/failure_text.h"
#include "http/http.h"
#include "http/keep_alive_hint.h"
#include "http/response_reader.h"
#include "http/url_encode.h"
#include "socket/io_limits.h"
#include "socket/sockaddress_error.h"
#include "socket/socket_error.h"
#include "socket/tcp_socket.h"
#include "text/lexical_cast.h"
#include "tls/tls_socket.h"

#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace quorvel {

namespace {

using steady = std::chrono::steady_clock;

std::chrono::milliseconds since(steady::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start);
}

// The header text: every field as "Name: value\n" in the header map's order.
std::string field_text(const header_map& headers) {
    std::string text;
    for (const auto& field : headers)
        text.append(field.first).append(": ").append(field.second).append("\n");
    return text;
}

bool has_deadline(const transfer_options& options) {
    return options.deadline != steady::time_point::max();
}

// A failure before the answer began. When the caller's deadline has passed by then, the call had
// no answer in time: the result 0, as for a wait that ran out; otherwise -1.
outcome failed_before_answer(failure why, const transfer_options& options) {
    outcome out;
    out.result = has_deadline(options) && steady::now() >= options.deadline ? 0 : -1;
    out.why = std::move(why);
    return out;
}

// The wait for an answer to begin: the time limit in force, which the socket also ends at the
// deadline.
long answer_wait_ms() {
    return static_cast<long>(io_limits::current().count());
}

// Reads the answer with `read` (true when a status line came) from `from` into `answer`, and
// turns how the reading went into the outcome. `sent_whole` tells whether every byte of the
// request went out: a server may answer early and close, and its answer then counts, but a
// connection that ended with nothing failed for the send.
template <class Connection, class Body, class Read>
outcome answer_outcome(Connection& from, basic_response<Body>& answer, Read read, bool sent_whole,
                       const absolute_url& where, const transfer_options& options) {
    outcome out;
    answer.form.raw_body = options.raw_body;
    answer.form.no_body = options.no_body;
    answer.form.keep_field_lines = options.field_lines;
    bool began = false;
    try {
        began = read();
    } catch (const failed& cut) {
        out.why = cut.code() == failure_code::timed_out
                      ? failure_text::timed_out(since(options.started), answer.body.size())
                      : cut.reason();
        return out;
    } catch (const bad_lexical_cast&) {
        out.why = failure_text::not_http(where.host, where.port, "the status code is not a number");
        return out;
    } catch (const socket_error& error) {
        out.why = failure_text::receive_failed(error.code);
        return out;
    }
    if (!began) {
        out.result = 0;
        if (answer.end == answer_end::no_status_line)
            out.why = failure_text::not_http(where.host, where.port,
                                             "no status line of version, code and reason");
        else if (answer.end == answer_end::wait_ran_out || from.timed_out())
            out.why = failure_text::timed_out(since(options.started), 0);
        else if (!sent_whole)
            out.why = failure_text::send_failed(from.failure_error());
        else if (from.failure_error() != 0)
            out.why = failure_text::receive_failed(from.failure_error());
        else
            out.why = failure_text::empty_reply();
        return out;
    }
    // A receive that ran out of time ends the answer as a close would; when the deadline is the
    // caller's own, the answer it ended is cut short, whatever its framing.
    if (has_deadline(options) && from.timed_out()) {
        out.why = failure_text::timed_out(since(options.started), answer.body.size());
        return out;
    }
    out.result = answer.status;
    if (options.headers == header_text::wanted)
        out.headers =
            options.field_lines ? std::move(answer.field_lines) : field_text(answer.headers);
    out.body = std::move(answer.body);
    return out;
}

// The exports' exchange over one socket type; plain and TLS differ in nothing else.
template <class Socket>
outcome exchange_over(const absolute_url& where, const std::string& request,
                      const transfer_options& options) {
    std::optional<basic_http<Socket, body_buffer>> http;
    try {
        http.emplace(url_encode(where.host), where.port, options.deadline);
    } catch (const sockaddress_error&) {
        return failed_before_answer(failure_text::could_not_resolve(where.host), options);
    } catch (const socket_error& error) {
        const bool timed_out = error.code == platform::timed_out_error();
        return failed_before_answer(
            timed_out ? failure_text::connect_timed_out(since(options.started))
                      : failure_text::could_not_connect(where.host, where.port, error.code),
            options);
    } catch (const failed& refused) { // the TLS handshake
        return failed_before_answer(refused.reason(), options);
    }
    // A send that failed for a reset leaves the answer to the reader, which finds the connection
    // ended; one that timed out (the peer stopped reading) fails the exchange.
    const bool sent_whole = http->send(request) == static_cast<int>(request.size());
    if (http->timed_out())
        return failed_before_answer(failure_text::timed_out(since(options.started), 0), options);
    const double wait_seconds = static_cast<double>(answer_wait_ms()) / 1000.0;
    return answer_outcome(
        *http, *http, [&] { return http->read_response(wait_seconds); }, sent_whole, where,
        options);
}

// The store's name for the connections of a target: scheme, host text as given, port. A TLS
// connection is only ever handed to a call that would verify the same name, since the name is
// part of the key.
std::string server_key(const absolute_url& where) {
    std::string key = where.secure ? "https://" : "http://";
    key.append(where.host).append(":").append(std::to_string(where.port));
    return key;
}

// How long a connection may stay idle after this answer: the store's own limit, or a second
// less than the server says it keeps one, so the call that takes it is not the one the
// server's close meets.
steady::duration idle_lifetime(const basic_response<body_buffer>& answer) {
    steady::duration lifetime = idle_bounds::longest_idle;
    if (const auto announced = keep_alive_timeout(answer.headers)) {
        const steady::duration hinted = *announced - std::chrono::seconds(1);
        if (hinted < lifetime)
            lifetime = hinted;
    }
    return lifetime;
}

// One request over `link`, connected and secured already.
struct exchange_result {
    outcome out;
    // Nothing at all came back, through no time limit: a kept connection the server had given
    // up on, which may be retried on a fresh one when the request allows.
    bool nothing_came = false;
    bool keep = false; // the connection may carry another request
    steady::duration idle_for{};
};

exchange_result exchange_on(connection& link, const absolute_url& where, const std::string& request,
                            const transfer_options& options) {
    exchange_result result;
    bool sent_whole = false;
    try {
        sent_whole = link.send_all(request);
    } catch (const failed& step) {
        result.out = failed_before_answer(step.reason(), options);
        return result;
    }
    basic_response<body_buffer> answer;
    result.out = answer_outcome(
        link, answer,
        [&] {
            response_reader<connection, basic_sockbuf<connection>, body_buffer> reader(
                link, link.input(), answer);
            return reader.read(answer_wait_ms());
        },
        sent_whole, where, options);
    result.nothing_came = answer.end == answer_end::nothing_came && !link.timed_out();
    result.keep = result.out.result > 0 && answer.keep_alive() && !link.timed_out();
    if (result.keep)
        result.idle_for = idle_lifetime(answer);
    return result;
}

// Keeps the connection for the next call to its server when the answer allows; otherwise it
// closes as it goes out of scope.
void release(std::unique_ptr<connection> link, const std::string& key,
             const exchange_result& result) {
    if (result.keep)
        idle_connections::give_back(key, std::move(link), steady::now() + result.idle_for);
}

outcome run_transfer(const absolute_url& where, const std::string& request,
                     const transfer_options& options) {
    const std::string key = server_key(where);
    if (std::unique_ptr<connection> kept = idle_connections::take(key)) {
        kept->begin_call(options.started, options.deadline);
        exchange_result result = exchange_on(*kept, where, request, options);
        // A kept connection can have been closed by its server just as the request went out.
        // Only then, before any byte of an answer, is the request sent again, on a connection
        // of its own, and only when sending it twice is harmless.
        if (!result.nothing_came || !options.may_repeat) {
            release(std::move(kept), key, result);
            return std::move(result.out);
        }
    }
    auto link = std::make_unique<connection>(options.started, options.deadline);
    try {
        link->connect(where.host, where.port, where.address);
        if (where.secure)
            link->secure(where.host);
    } catch (const failed& step) {
        return failed_before_answer(step.reason(), options);
    }
    exchange_result result = exchange_on(*link, where, request, options);
    release(std::move(link), key, result);
    return std::move(result.out);
}

// Runs a request, turning what nothing below could name into a reason too.
template <class Run>
outcome guarded(Run run) noexcept {
    try {
        return run();
    } catch (const std::bad_alloc&) {
    } catch (...) {
        // Whatever else escaped is a defect; its reason carries no message, so that naming it
        // cannot fail in turn.
        outcome out;
        out.why.code = failure_code::internal;
        return out;
    }
    outcome out;
    out.why.code = failure_code::out_of_memory;
    return out;
}

} // namespace

outcome exchange(const absolute_url& where, const std::string& request,
                 const transfer_options& options) {
    return guarded([&] {
        if (where.secure)
            return exchange_over<tls::socket>(where, request, options);
        return exchange_over<tcp::basic_socket<2>>(where, request, options);
    });
}

outcome transfer(const absolute_url& where, const std::string& request,
                 const transfer_options& options) {
    return guarded([&] { return run_transfer(where, request, options); });
}

} // namespace quorvel
