// A bounded store of idle connections, each filed under the server it reaches, that hands one
// out to a call and takes it back after the call.
//
// It keeps for each server about as many idle connections as the server had in use at once
// lately: a host that sends a batch of calls at once and waits for all of them finds, at its
// next batch, the connections the last one used, instead of opening (and shaking hands on)
// most of them again. A use begins at take() (which a call makes whether or not it finds a
// connection: on a miss it opens one) and ends at give_back(), or at end_use() when the call
// closed its connection instead.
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

#include <algorithm>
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
// The most idle connections kept for all servers together; the oldest goes first past it.
// 64 holds the connections of 32 calls at once to each of two servers. Every idle connection
// holds a descriptor of the host's (Linux allows a process 1,024 by default: this is a
// sixteenth) and a connection slot of its server's (nginx serves 512 per worker by default,
// Apache 150 at once), so the store keeps no more than a busy host has shown it needs.
inline constexpr std::size_t in_all = 64;
// How long a server's demand is remembered: its idle bound is the most of its connections in
// use at once within the last one to two of these periods. Batches of calls that come back
// within it find their connections kept, even when one batch overlapped less than another;
// when demand falls, the bound follows within two periods (the lifetime below ends the
// connections that no call takes meanwhile).
inline constexpr std::chrono::seconds demand_memory{10};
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
    // Begins one use of a connection to `server`, found here or not; give_back() or end_use()
    // ends it.
    std::unique_ptr<Connection> take(const std::string& server, time_point now, process_id owner) {
        std::vector<std::unique_ptr<Connection>> expired;
        std::vector<idle_connection> foreign;
        std::unique_ptr<Connection> found;
        {
            const std::lock_guard<Mutex> hold(lock_);
            if (owner != owner_) {
                // A child's demand is its own: the parent's calls in flight are not its.
                foreign.swap(idle_);
                demands_.clear();
                owner_ = owner;
            }
            demand& of_server = demand_of(server, now);
            for (std::size_t i = idle_.size(); i-- > 0;) {
                if (idle_[i].until <= now) {
                    expired.push_back(std::move(idle_[i].link));
                    idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
                } else if (!found && idle_[i].server == server) {
                    found = std::move(idle_[i].link);
                    idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            of_server.begin_use();
            forget_lapsed_demand(now);
        }
        drop(std::move(foreign), &Connection::abandon);
        drop(std::move(expired), &Connection::close);
        return found;
    }

    // Keeps `link` idle for `server` until `until`, ending the use take() began; the oldest
    // connections go (closed) when the server's or the store's bound is passed. A lifetime
    // that has already run out is closed at once. A store filled by another process is
    // abandoned first.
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
            demand& of_server = demand_of(server, now);
            // A connection no take() counted was opened before the store existed, by one of
            // the calls that fill it first: it was in use together with those back already.
            if (of_server.in_use == 0)
                of_server.note_in_use(idle_for(server) + 1);
            if (until <= now) {
                leaving.push_back(std::move(link));
            } else {
                idle_.push_back({server, std::move(link), until});
                const std::size_t bound = of_server.bound();
                std::size_t for_server = 0;
                for (std::size_t i = idle_.size(); i-- > 0;) {
                    const bool over_server = idle_[i].server == server && ++for_server > bound;
                    if (over_server || (i == 0 && idle_.size() > idle_bounds::in_all)) {
                        leaving.push_back(std::move(idle_[i].link));
                        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
                    }
                }
            }
            of_server.end_use();
            forget_lapsed_demand(now);
        }
        drop(std::move(foreign), &Connection::abandon);
        drop(std::move(leaving), &Connection::close);
    }

    // Ends the use take() began for a call that kept no connection (it closed the one it had).
    void end_use(const std::string& server, time_point now) noexcept {
        const std::lock_guard<Mutex> hold(lock_);
        for (demand& of_server : demands_) {
            if (of_server.server == server) {
                of_server.catch_up(now);
                of_server.end_use();
                return;
            }
        }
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

    // How many connections to one server were in use at once lately (idle_bounds::demand_memory).
    struct demand {
        std::string server;
        std::size_t in_use = 0;
        std::size_t peak = 0;         // the most in use at once since `since`
        std::size_t earlier_peak = 0; // the same in the period before
        time_point since;

        void note_in_use(std::size_t count) { peak = std::max(peak, count); }
        void begin_use() { note_in_use(++in_use); }
        void end_use() {
            if (in_use > 0)
                --in_use;
        }
        // Starts a new period when the current one is over; one that ended a whole period
        // ago leaves nothing behind.
        void catch_up(time_point now) {
            const auto age = now - since;
            if (age < idle_bounds::demand_memory)
                return;
            earlier_peak = age < 2 * idle_bounds::demand_memory ? peak : 0;
            peak = in_use;
            since = now;
        }
        bool lapsed() const { return in_use == 0 && peak == 0 && earlier_peak == 0; }
        std::size_t bound() const {
            return std::min(std::max(peak, earlier_peak), idle_bounds::in_all);
        }
    };

    // The demand of `server` brought up to `now`, made when there is none. Under the lock.
    demand& demand_of(const std::string& server, time_point now) {
        for (demand& of_server : demands_) {
            if (of_server.server == server) {
                of_server.catch_up(now);
                return of_server;
            }
        }
        demands_.push_back({server, 0, 0, 0, now});
        return demands_.back();
    }

    // Drops the demand of servers no call used for two periods, so that a host that reaches
    // many servers does not collect them. Under the lock.
    void forget_lapsed_demand(time_point now) {
        for (demand& of_server : demands_)
            of_server.catch_up(now);
        demands_.erase(std::remove_if(demands_.begin(), demands_.end(),
                                      [](const demand& of_server) { return of_server.lapsed(); }),
                       demands_.end());
    }

    // How many connections to `server` are idle. Under the lock.
    std::size_t idle_for(const std::string& server) const {
        return static_cast<std::size_t>(
            std::count_if(idle_.begin(), idle_.end(),
                          [&](const idle_connection& entry) { return entry.server == server; }));
    }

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
    std::vector<demand> demands_;       // of the servers used lately
    process_id owner_ = 0;
};

} // namespace quorvel

#endif // QUORVEL_CONNECTION_IDLE_POOL_H
