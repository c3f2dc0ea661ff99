// A bounded store of idle connections, each filed under the server it reaches, that hands one
// out to a call and takes it back after the call.
//
// The store is pure bookkeeping over time and owners: the caller passes in the moment and the
// process it runs in (its fork generation), and the kind of lock it needs, so the rules (bounds,
// lifetimes, which process may use a connection) are the same under test as in the library. It does
// no I/O but through Connection's two ways of ending, both called outside its lock:
//   close()    the connection's own goodbye (a TLS close_notify, then the TCP close);
//   abandon()  the descriptor released without a byte sent, for a connection that is not this
//              process's own to end (a child after fork shares its parent's sockets).
#ifndef QUORVEL_CONNECTION_IDLE_POOL_H
#define QUORVEL_CONNECTION_IDLE_POOL_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// The bounds of the idle store.
namespace idle_bounds {
// The most idle connections kept for one server, and for all servers together: the oldest
// goes first when either is reached.
inline constexpr std::size_t per_server = 4;
inline constexpr std::size_t in_all = 32;
// How long a connection is kept idle at most, whatever its server announces.
inline constexpr std::chrono::seconds longest_idle{30};
} // namespace idle_bounds

template <class Connection, class Mutex = std::mutex>
class idle_pool {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using process_id = std::uint64_t;

    idle_pool() = default;
    idle_pool(const idle_pool&) = delete;
    idle_pool& operator=(const idle_pool&) = delete;

    // Whatever is still idle is released without a byte sent: a destructor may run where no
    // goodbye can be said (a child process, a library's unload). Say goodbye with leave() first.
    ~idle_pool() { abandon_all(); }

    // The most recently returned idle connection for `server` that is still within its
    // lifetime at `now`, or null. Connections past their time are closed on the way; when the
    // store was filled by another process (`owner` differs: this is a child after fork), every
    // connection in it is abandoned instead, never used or closed for the parent.
    std::unique_ptr<Connection> take(const std::string& server, time_point now, process_id owner) {
        std::vector<std::unique_ptr<Connection>> expired;
        std::vector<idle_connection> foreign;
        std::unique_ptr<Connection> found;
        {
            const std::lock_guard<Mutex> hold(lock_);
            if (owner != owner_) {
                foreign.swap(idle_);
                owner_ = owner;
            }
            for (std::size_t i = idle_.size(); i-- > 0;) {
                if (idle_[i].until <= now) {
                    expired.push_back(std::move(idle_[i].link));
                    idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
                } else if (!found && idle_[i].server == server) {
                    found = std::move(idle_[i].link);
                    idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
        drop(std::move(foreign), &Connection::abandon);
        drop(std::move(expired), &Connection::close);
        return found;
    }

    // Keeps `link` idle for `server` until `until`; the oldest connections go (closed) when
    // the server's or the store's bound is passed. A lifetime that has already run out is
    // closed at once. A store filled by another process is abandoned first.
    void give_back(const std::string& server, std::unique_ptr<Connection> link, time_point until,
                   time_point now, process_id owner) {
        std::vector<std::unique_ptr<Connection>> leaving;
        std::vector<idle_connection> foreign;
        {
            const std::lock_guard<Mutex> hold(lock_);
            if (owner != owner_) {
                foreign.swap(idle_);
                owner_ = owner;
            }
            if (until <= now) {
                leaving.push_back(std::move(link));
            } else {
                idle_.push_back({server, std::move(link), until});
                std::size_t for_server = 0;
                for (std::size_t i = idle_.size(); i-- > 0;) {
                    const bool over_server =
                        idle_[i].server == server && ++for_server > idle_bounds::per_server;
                    if (over_server || (i == 0 && idle_.size() > idle_bounds::in_all)) {
                        leaving.push_back(std::move(idle_[i].link));
                        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
                    }
                }
            }
        }
        drop(std::move(foreign), &Connection::abandon);
        drop(std::move(leaving), &Connection::close);
    }

    // Empties the store for a library being unloaded in process `current`: its own connections
    // end with their goodbye, a parent's (after fork) are abandoned.
    void leave(process_id current) noexcept {
        std::vector<idle_connection> taken;
        bool own = false;
        {
            const std::lock_guard<Mutex> hold(lock_);
            own = current == owner_;
            taken.swap(idle_);
        }
        drop(std::move(taken), own ? &Connection::close : &Connection::abandon);
    }

    // Empties the store, releasing every descriptor without a byte sent.
    void abandon_all() noexcept { drop(all_taken(), &Connection::abandon); }

    // Empties the store without touching a connection: each one's memory and descriptor are
    // left to the system, for a process that is ending and may not call into the network
    // any more.
    void forget() noexcept {
        const std::lock_guard<Mutex> hold(lock_);
        for (idle_connection& entry : idle_)
            static_cast<void>(entry.link.release());
        idle_.clear();
    }

    // How many connections are idle now.
    std::size_t size() const {
        const std::lock_guard<Mutex> hold(lock_);
        return idle_.size();
    }

private:
    struct idle_connection {
        std::string server;
        std::unique_ptr<Connection> link;
        time_point until;
    };

    // Every entry, taken out by a swap, which allocates nothing.
    std::vector<idle_connection> all_taken() noexcept {
        std::vector<idle_connection> taken;
        const std::lock_guard<Mutex> hold(lock_);
        taken.swap(idle_);
        return taken;
    }

    // Ends each connection outside the lock: a goodbye may wait on the network.
    static void drop(std::vector<std::unique_ptr<Connection>> links, void (Connection::*end)()) {
        for (std::unique_ptr<Connection>& link : links) {
            if (link)
                ((*link).*end)();
        }
    }
    static void drop(std::vector<idle_connection> entries, void (Connection::*end)()) noexcept {
        for (idle_connection& entry : entries) {
            if (entry.link)
                ((*entry.link).*end)();
        }
    }

    mutable Mutex lock_;
    std::vector<idle_connection> idle_; // oldest first
    process_id owner_ = 0;
};

} // namespace quorvel

#endif // QUORVEL_CONNECTION_IDLE_POOL_H
