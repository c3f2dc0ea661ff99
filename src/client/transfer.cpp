#include "client/transfer.h"

#include "client/route.h"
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
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace quorvel {

namespace {

using steady = std::chrono::steady_clock;

// The buffer a request body passes through on its way from its source to the connection: large
// enough that each send fills the socket's buffers, small enough to keep a call's memory small.
constexpr std::size_t send_buffer_size = std::size_t(256) << 10;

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

// An answer body held in memory goes to the outcome; one that went to a sink is there already.
void keep_body(outcome& out, body_buffer& body) {
    out.body = std::move(body);
}
void keep_body(outcome&, sink_body&) {}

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
    answer.form.reason_optional = options.reason_optional;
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
                                             options.reason_optional
                                                 ? "no status line of version and code"
                                                 : "no status line of version, code and reason");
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
    keep_body(out, answer.body);
    return out;
}

// The exports' exchange over one socket type; plain and TLS differ in nothing else.
template <class Socket>
outcome exchange_over(const absolute_url& where, const std::string& request,
                      const transfer_options& options) {
    std::optional<basic_http<Socket, body_buffer>> http;
    try {
        // An IPv6 address goes straight to the connect; a name or an IPv4 address is read by
        // the socket's own address record, as the exports always had it.
        if (where.address && where.address->is_v6())
            http.emplace(*where.address, where.host, where.port, options.deadline);
        else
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

// How long a connection may stay idle after this answer: the store's own limit, or a second
// less than the server says it keeps one, so the call that takes it is not the one the
// server's close meets.
steady::duration idle_lifetime(const header_map& answer_headers) {
    steady::duration lifetime = idle_bounds::longest_idle;
    if (const auto announced = keep_alive_timeout(answer_headers)) {
        const steady::duration hinted = *announced - std::chrono::seconds(1);
        if (hinted < lifetime)
            lifetime = hinted;
    }
    return lifetime;
}

// What a request sends: its text, and after it the bytes of `data` when there is one.
struct outgoing {
    const std::string& text;
    body_source* data = nullptr;
};

// Sends the request text, then the body from its source, through one buffer that the text's
// end and the body's first bytes share. The last bytes go out only once the source has shown that
// it holds no more than it announced. True when every byte went out; false when the connection
// failed first. Throws failed when the source fails, or when the server stopped taking bytes.
bool send_streamed(connection& link, const std::string& text, body_source& data) {
    data.rewind();
    const std::unique_ptr<char[]> buffer(new char[send_buffer_size]);
    std::size_t held = 0;
    if (text.size() < send_buffer_size) {
        text.copy(buffer.get(), text.size());
        held = text.size();
    } else if (!link.send_all(text)) {
        return false;
    }
    std::uint64_t left = data.size();
    for (;;) {
        while (held < send_buffer_size && left > 0) {
            const std::size_t room = send_buffer_size - held;
            const std::size_t asked = left < room ? static_cast<std::size_t>(left) : room;
            const std::size_t got = data.read(buffer.get() + held, asked);
            if (got == 0) // never with bytes left: the source throws first; guarded all the same
                throw failed(failure_code::internal, "The body's source ended early");
            held += got;
            left -= got;
        }
        if (left == 0)
            data.check_end();
        if (!link.send_all(buffer.get(), held))
            return false;
        held = 0;
        if (left == 0)
            return true;
    }
}

bool send_request(connection& link, const outgoing& request) {
    if (request.data == nullptr)
        return link.send_all(request.text);
    return send_streamed(link, request.text, *request.data);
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

// The answer's body is read into `body`: an empty body buffer, or a sink_body over the caller's
// sink.
template <class Body>
exchange_result exchange_on(connection& link, const absolute_url& where, const outgoing& request,
                            Body body, const transfer_options& options) {
    exchange_result result;
    bool sent_whole = false;
    try {
        sent_whole = send_request(link, request);
    } catch (const failed& step) {
        // A send that ran out of time counts as any wait for the answer does; a body that could
        // not be read fails the call whatever the time.
        if (step.code() == failure_code::timed_out) {
            result.out = failed_before_answer(step.reason(), options);
        } else {
            result.out.why = step.reason();
        }
        return result;
    }
    basic_response<Body> answer;
    answer.body = std::move(body);
    result.out = answer_outcome(
        link, answer,
        [&] {
            response_reader<connection, basic_sockbuf<connection>, Body> reader(link, link.input(),
                                                                                answer);
            return reader.read(answer_wait_ms());
        },
        sent_whole, where, options);
    result.nothing_came = answer.end == answer_end::nothing_came && !link.timed_out();
    // A request that did not go out whole leaves the server reading a message it never ends, or
    // cut off mid-way, even when it answered early: the connection is of no use to another.
    result.keep = sent_whole && result.out.result > 0 && answer.keep_alive() && !link.timed_out();
    if (result.keep)
        result.idle_for = idle_lifetime(answer.headers);
    return result;
}

// Keeps the connection for the next call to its server when the answer allows; otherwise it
// closes as it goes out of scope (and the call's use ends with `use`).
void release(std::unique_ptr<connection> link, idle_connections::call_use& use,
             const exchange_result& result) {
    if (result.keep)
        use.give_back(std::move(link), steady::now() + result.idle_for);
}

// `make_body()` gives the empty body each attempt reads its answer into.
template <class MakeBody>
outcome run_transfer(const absolute_url& where, const outgoing& request, MakeBody make_body,
                     const transfer_options& options) {
    const proxy::server* const via = options.proxy ? &*options.proxy : nullptr;
    const std::string key = route_key(where, via);
    idle_connections::call_use use(key);
    if (std::unique_ptr<connection> kept = use.take()) {
        kept->begin_call(options.started, options.deadline);
        exchange_result result = exchange_on(*kept, where, request, make_body(), options);
        // A kept connection can have been closed by its server just as the request went out.
        // Only then, before any byte of an answer, is the request sent again, on a connection
        // of its own, and only when sending it twice is harmless.
        if (!result.nothing_came || !options.may_repeat) {
            release(std::move(kept), use, result);
            return std::move(result.out);
        }
    }
    auto link = std::make_unique<connection>(options.started, options.deadline);
    try {
        open_route(*link, where, via);
    } catch (const failed& step) {
        return failed_before_answer(step.reason(), options);
    }
    exchange_result result = exchange_on(*link, where, request, make_body(), options);
    release(std::move(link), use, result);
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
    return guarded([&] {
        return run_transfer(
            where, outgoing{request}, [] { return body_buffer(); }, options);
    });
}

outcome transfer(const absolute_url& where, const std::string& head, body_source* data,
                 body_sink& body, const transfer_options& options) {
    return guarded([&] {
        return run_transfer(
            where, outgoing{head, data}, [&body] { return sink_body(body); }, options);
    });
}

} // namespace quorvel
