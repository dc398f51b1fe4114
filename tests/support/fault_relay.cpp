/*
 * Forwards TCP connections from a local port to a target and breaks them on request: cuts,
 * silence, delay or a closed listener. An accept loop starts relay() for each connection, which
 * connects to the target and runs one pump() per direction. After the constructor's first
 * listen(), the state in Impl is touched on the relay's own thread; the public methods get there
 * through run(), so no locks are needed. end() is the one place where a pair is closed and
 * forgotten.
 */
#include "fault_relay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <iostream>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/base/async.hpp"

namespace zorv::test {

namespace {

using tcp = asio::ip::tcp;

// One client connection and its connection to the target.
struct Pair {
  explicit Pair(asio::io_context& io, std::uint64_t id, tcp::socket client)
      : id(id), client(std::move(client)), target(io) {}
  std::uint64_t id;
  tcp::socket client;
  tcp::socket target;
  bool silenced = false;  // inside a black hole: read and drop
  // Set by end(). Coroutines check it after each wait, because the sockets may have been closed
  // meanwhile.
  bool ended = false;
};

// Fires once and counts the bytes of all connections in its direction together, not of each one.
struct CutRule {
  bool armed = false;
  RelayDirection direction = RelayDirection::to_target;
  std::uint64_t remaining = 0;
  CutMode mode = CutMode::close;
};

// Receives what a coroutine ended with; an error is printed and the other connections carry on.
void report(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& error) {
    std::cerr << "fault relay: " << error.what() << "\n";
  }
}

}  // namespace

struct FaultRelay::Impl {
  asio::io_context io;  // first: destroyed last, after every socket below
  // Keeps io.run() from returning while no operation is pending.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  asio::steady_timer reopen{io};
  std::uint16_t port = 0;
  tcp::endpoint target;
  std::map<std::uint64_t, std::shared_ptr<Pair>> pairs;
  std::uint64_t next_id = 1;
  std::uint64_t generation = 0;  // of the listener: an accept loop of a closed one ends
  bool refusing = false;
  bool black_hole = false;  // new connections are silenced too
  std::chrono::milliseconds delay{0};
  CutRule rule;
  RelayStats stats;
  std::thread thread;

  void listen() {
    const tcp::endpoint local(asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(local.protocol());
    // Lets refuse_for() bind the same port again while old connections on it are still in
    // TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(local);
    acceptor.listen();
    // With port 0 the system picks a free one; storing it makes a later listen() return to the
    // same port.
    port = acceptor.local_endpoint().port();
    asio::co_spawn(io, accept_loop(++generation), report);
  }

  awaitable<void> accept_loop(std::uint64_t mine) {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_nothrow);
      // The loop of a closed listener may resume after the acceptor is open again. is_open() alone
      // would then keep two loops running; the generation ends the older one.
      if (mine != generation || !acceptor.is_open()) co_return;
      if (ec) continue;
      ++stats.accepted;
      asio::co_spawn(io, relay(std::move(socket)), report);
    }
  }

  awaitable<void> relay(tcp::socket socket) {
    // The map and the running coroutines share ownership, so a pair outlives its removal from the
    // map until its coroutines have finished.
    auto p = std::make_shared<Pair>(io, next_id++, std::move(socket));
    pairs.emplace(p->id, p);
    if (black_hole) {
      // No connection to the target: the client's bytes vanish until the hole ends.
      p->silenced = true;
      co_await pump(p, RelayDirection::to_target);
      co_return;
    }
    auto [ec] = co_await p->target.async_connect(target, use_nothrow);
    // A cut or the destructor can end the pair during the connect.
    if (p->ended) co_return;
    if (ec) {
      // Nothing listens behind the relay: the client sees its connection reset.
      end(*p, CutMode::reset);
      co_return;
    }
    asio::co_spawn(io, pump(p, RelayDirection::to_client), report);
    co_await pump(p, RelayDirection::to_target);
  }

  awaitable<void> pump(std::shared_ptr<Pair> p, RelayDirection direction) {
    const bool up = direction == RelayDirection::to_target;
    tcp::socket& from = up ? p->client : p->target;
    tcp::socket& to = up ? p->target : p->client;
    std::vector<char> buffer(16 * 1024);
    asio::steady_timer timer(io);
    for (;;) {
      auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), use_nothrow);
      if (p->ended) co_return;
      if (ec && p->silenced && !up) co_return;  // the target's end is lost in the hole as well
      if (ec) {
        // The other side learns of the end the way this side ended.
        end(*p, ec == asio::error::connection_reset ? CutMode::reset : CutMode::close);
        co_return;
      }
      // Dropped bytes are neither added to the statistics nor counted towards a cut.
      if (p->silenced) continue;
      // The next read waits until this chunk is sent, so the delay limits throughput too: at 40
      // ms, at most 25 chunks of 16 KiB a second, or 400 KiB, pass in each direction of a
      // connection.
      if (delay.count() > 0) {
        timer.expires_after(delay);
        co_await timer.async_wait(use_nothrow);
        if (p->ended) co_return;
        if (p->silenced) continue;
      }
      std::size_t forward = n;
      std::optional<CutMode> cut;
      if (rule.armed && rule.direction == direction) {
        // With 100 bytes remaining, a chunk of 60 leaves 40; of the next 60, 40 are forwarded, 20
        // are dropped and the connection is cut. A rule for 0 bytes cuts at the next chunk and
        // forwards none of it.
        if (n >= rule.remaining) {
          forward = static_cast<std::size_t>(rule.remaining);
          cut = rule.mode;
          // Disarmed before the write below suspends, so that another pump cannot fire the same
          // rule.
          rule.armed = false;
        } else {
          rule.remaining -= n;
        }
      }
      if (forward > 0) {
        // Counted before the write: a peer that has the bytes finds them counted.
        (up ? stats.bytes_to_target : stats.bytes_to_client) += forward;
        auto [wec, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), forward), use_nothrow);
        if (p->ended) co_return;
        if (wec) {
          end(*p, CutMode::close);
          co_return;
        }
      }
      if (cut) {
        ++stats.cut;
        end(*p, *cut);
        co_return;
      }
    }
  }

  // Both pumps may arrive here; the first one decides the mode. Erasing from the map can release
  // the map's share, so callers hold a shared_ptr of their own.
  void end(Pair& p, CutMode mode) {
    if (p.ended) return;
    p.ended = true;
    for (tcp::socket* s : {&p.client, &p.target}) {
      if (!s->is_open()) continue;
      error_code ignored;
      if (mode == CutMode::reset) {
        // Closing with a linger time of zero sends a reset in place of the normal end of stream.
        s->set_option(asio::socket_base::linger(true, 0), ignored);
      } else {
        s->shutdown(tcp::socket::shutdown_send, ignored);
      }
      s->close(ignored);
    }
    pairs.erase(p.id);
  }

  std::size_t cut_where(CutMode mode, bool only_silenced) {
    // Collected first, because end() erases from `pairs` and would invalidate the loop over it.
    std::vector<std::shared_ptr<Pair>> chosen;
    for (auto& [id, p] : pairs) {
      if (!only_silenced || p->silenced) chosen.push_back(p);
    }
    for (auto& p : chosen) end(*p, mode);
    stats.cut += chosen.size();
    return chosen.size();
  }

  // Runs `fn` on the relay's thread and waits for its result.
  template <class Fn>
  auto run(Fn fn) {
    // Must not be called on the relay's thread: get() would wait for a task that this same thread
    // has yet to run. An exception from `fn` reaches the caller through the future.
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }
};

FaultRelay::FaultRelay(std::uint16_t target_port, std::uint16_t listen_port, std::string target_host)
    : impl_(std::make_shared<Impl>()) {
  Impl& m = *impl_;
  m.target = tcp::endpoint(asio::ip::make_address(target_host), target_port);
  m.port = listen_port;
  try {
    // Done before the thread starts, so a failure to bind is thrown to the caller and the port can
    // be read without a race.
    m.listen();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("fault relay cannot listen: ") + e.what());
  }
  port_ = m.port;
  m.thread = std::thread([&m] { m.io.run(); });
}

FaultRelay::~FaultRelay() {
  Impl& m = *impl_;
  // Closing has to happen while the thread still runs the loop. Cancelling `reopen` keeps a
  // pending refuse_for() from opening the listener again.
  m.run([&m] {
    error_code ignored;
    ++m.generation;
    m.acceptor.close(ignored);
    m.reopen.cancel();
    m.cut_where(CutMode::close, false);
    return 0;
  });
  m.work.reset();
  m.io.stop();
  m.thread.join();
}

void FaultRelay::retarget(std::uint16_t target_port) {
  impl_->run([this, target_port] {
    // Affects connections made from now on; existing ones keep their target.
    impl_->target.port(target_port);
    return 0;
  });
}

std::size_t FaultRelay::cut_all(CutMode mode) {
  return impl_->run([this, mode] { return impl_->cut_where(mode, false); });
}

void FaultRelay::cut_after(RelayDirection direction, std::uint64_t bytes, CutMode mode) {
  impl_->run([this, direction, bytes, mode] {
    // Replaces an earlier rule, fired or not, and counts from this moment.
    impl_->rule = CutRule{true, direction, bytes, mode};
    return 0;
  });
}

void FaultRelay::black_hole_start(bool new_connections_too) {
  impl_->run([this, new_connections_too] {
    impl_->black_hole = new_connections_too;
    // Existing connections are silenced in either case; the flag decides about later ones.
    for (auto& [id, p] : impl_->pairs) p->silenced = true;
    return 0;
  });
}

std::size_t FaultRelay::black_hole_end() {
  return impl_->run([this] {
    impl_->black_hole = false;
    // The dropped bytes cannot be recovered, so silenced connections are reset and clients have to
    // connect again.
    return impl_->cut_where(CutMode::reset, true);
  });
}

void FaultRelay::refuse_for(std::chrono::milliseconds period) {
  impl_->run([this, period] {
    Impl& m = *impl_;
    // A further call during the period keeps the listener closed and restarts the time. Setting
    // the new expiry cancels the earlier wait, whose handler returns on its error code.
    // Connections already accepted carry on.
    if (!m.refusing) {
      m.refusing = true;
      ++m.generation;
      error_code ignored;
      m.acceptor.close(ignored);
    }
    m.reopen.expires_after(period);
    m.reopen.async_wait([&m](error_code ec) {
      if (ec) return;
      m.refusing = false;
      try {
        m.listen();
      } catch (const std::exception& e) {
        std::cerr << "fault relay: cannot listen again on port " << m.port << ": " << e.what() << "\n";
      }
    });
    return 0;
  });
}

void FaultRelay::set_delay(std::chrono::milliseconds delay) {
  impl_->run([this, delay] {
    // Applies to chunks read from now on; one that is already waiting keeps its old delay.
    impl_->delay = delay;
    return 0;
  });
}

RelayStats FaultRelay::stats() const {
  return impl_->run([this] {
    RelayStats s = impl_->stats;
    // Taken from the map at this moment, so pairs still connecting or silenced count as open.
    s.open = impl_->pairs.size();
    return s;
  });
}

}  // namespace zorv::test
