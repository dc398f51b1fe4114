// The fault relay itself: it forwards faithfully, and each fault looks to both peers the way
// the network would make it look.
#include "support/fault_relay.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zorv::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

void receive_limit(tcp::socket& s, std::chrono::milliseconds limit) {
  // Splits the limit into whole seconds and the rest in microseconds: 300 ms becomes 0 s and
  // 300000 us, 5 s becomes 5 s and 0 us.
  timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// One receive with the socket's time limit (Asio's own blocking read would wait past it):
// the bytes, or how the stream failed: eof, connection_reset, or would_block when it is silent.
std::size_t receive(tcp::socket& s, char* data, std::size_t size, error_code& ec) {
  for (;;) {
    const ssize_t n = ::recv(s.native_handle(), data, size, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    // Zero from recv means an orderly close only because callers ask for at least one byte; a size
    // of 0 would look like eof too.
    if (n == 0) {
      ec = asio::error::eof;
    } else if (errno == EINTR) {
      // An interrupted call starts over with the full time limit, so a signal is not taken for
      // silence.
      continue;
    } else {
      // An expired SO_RCVTIMEO shows up as EAGAIN. It is turned into EWOULDBLOCK so that it
      // compares equal to asio::error::would_block, which silent() looks for.
      ec = error_code(errno == EAGAIN ? EWOULDBLOCK : errno, boost::system::system_category());
    }
    return 0;
  }
}

// The target: echoes what it reads and keeps it, one thread per connection.
class EchoTarget {
 public:
  // Port 0 lets the system pick a free port. The acceptor already listens before the thread
  // starts, so a peer may connect as soon as the constructor returns.
  EchoTarget() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket s(io_);
        error_code ec;
        acceptor_.accept(s, ec);
        if (ec) return;
        // The slot and its index are taken under one lock, because workers of earlier connections
        // append to received_ at the same time.
        std::lock_guard lk(mutex_);
        received_.emplace_back();
        // The worker gets an index and not a reference, since a later emplace_back may move the
        // strings. The lambda owns the socket, which therefore stays open until serve has
        // returned.
        workers_.emplace_back([this, index = received_.size() - 1, s = std::move(s)]() mutable { serve(index, s); });
      }
    });
  }
  ~EchoTarget() {
    // The shutdown makes a blocked accept return with an error, which is how the accept thread
    // leaves its loop; without that the join below would hang.
    error_code ignored;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    acceptor_.close(ignored);
    thread_.join();
    // Safe to walk without the lock: the accept thread, the only one that adds workers, has been
    // joined.
    for (auto& w : workers_) w.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // What connection `index` received, once it ended (within 5 s); nullopt while it is open.
  std::optional<std::string> received_when_ended(std::size_t index) {
    std::unique_lock lk(mutex_);
    // The size is checked first because ended_ grows only when a connection ends; until then an
    // index may lie past its end.
    if (!changed_.wait_for(lk, 5s, [&] { return index < ended_.size() && ended_[index]; })) return std::nullopt;
    return received_[index];
  }

 private:
  void serve(std::size_t index, tcp::socket& s) {
    // Bounds each receive, so a worker whose peer went silent still ends and the destructor can
    // join it.
    receive_limit(s, 10s);
    char buffer[4096];
    for (;;) {
      error_code ec;
      const std::size_t n = receive(s, buffer, sizeof buffer, ec);
      if (ec) break;
      {
        // Recorded before the echo goes out, so a client that has read its echo knows the target
        // holds those bytes. The lock is released before the write, which may block.
        std::lock_guard lk(mutex_);
        received_[index].append(buffer, n);
      }
      // The error_code overload keeps a failed write from throwing out of the thread; the next
      // receive finds out whether the stream is over.
      asio::write(s, asio::buffer(buffer, n), ec);
    }
    std::lock_guard lk(mutex_);
    // Connections may end in any order: if number 1 ends first, ended_ grows to two entries and
    // entry 0 stays false.
    if (ended_.size() <= index) ended_.resize(index + 1);
    ended_[index] = true;
    changed_.notify_all();
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> received_;
  std::vector<bool> ended_;
  std::vector<std::thread> workers_;
};

struct Client {
  // A refused connect throws from here, so a Client that exists was connected.
  explicit Client(std::uint16_t port) : socket(io) {
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    receive_limit(socket, 5s);
  }
  void send(const std::string& text) { asio::write(socket, asio::buffer(text)); }
  // Exactly n bytes, or what came before the stream failed; `ec` tells how it failed.
  std::string read(std::size_t n, error_code& ec) {
    std::string out(n, '\0');
    // Needs `ec` clear on entry, otherwise nothing is read. If 6 bytes are asked for and the
    // stream closes after "abc", got stops at 3 and the result is cut to "abc".
    std::size_t got = 0;
    while (got < n && !ec) got += receive(socket, out.data() + got, n - got, ec);
    out.resize(got);
    return out;
  }
  // How the stream ends: eof, connection_reset, or would_block when it is silent.
  error_code end_within(std::chrono::milliseconds limit) {
    // The new limit stays on the socket for later reads.
    receive_limit(socket, limit);
    char byte;
    error_code ec;
    // A byte that does arrive is consumed and leaves `ec` clear, which matches none of the
    // expected endings, so unexpected data fails the caller's check.
    receive(socket, &byte, 1, ec);
    return ec;
  }
  asio::io_context io;
  tcp::socket socket;
};

bool silent(const error_code& ec) { return ec == asio::error::would_block; }

TEST(FaultRelay, ForwardsBothWaysAndCounts) {
  EchoTarget target;
  FaultRelay relay(target.port());
  Client c(relay.port());
  c.send("hello relay");
  error_code ec;
  EXPECT_EQ(c.read(11, ec), "hello relay");
  ASSERT_FALSE(ec) << ec.message();
  const RelayStats s = relay.stats();
  EXPECT_EQ(s.accepted, 1u);
  EXPECT_EQ(s.open, 1u);
  EXPECT_EQ(s.bytes_to_target, 11u);
  EXPECT_EQ(s.bytes_to_client, 11u);
  EXPECT_EQ(s.cut, 0u);
}

TEST(FaultRelay, CutAllEndsEveryConnectionOnBothSides) {
  struct Case {
    CutMode mode;
    error_code client_sees;
  };
  for (const Case& c : {Case{CutMode::reset, asio::error::connection_reset}, Case{CutMode::close, asio::error::eof}}) {
    EchoTarget target;
    FaultRelay relay(target.port());
    Client a(relay.port()), b(relay.port());
    error_code ec;
    a.send("a");
    b.send("b");
    // The echoes prove that both connections reach the target before the cut.
    ASSERT_EQ(a.read(1, ec), "a");
    ASSERT_EQ(b.read(1, ec), "b");
    EXPECT_EQ(relay.cut_all(c.mode), 2u);
    EXPECT_EQ(a.end_within(5s), c.client_sees) << static_cast<int>(c.mode);
    EXPECT_EQ(b.end_within(5s), c.client_sees) << static_cast<int>(c.mode);
    EXPECT_EQ(target.received_when_ended(0), "a");
    EXPECT_EQ(target.received_when_ended(1), "b");
    EXPECT_EQ(relay.stats().cut, 2u);
    EXPECT_EQ(relay.stats().open, 0u);
    // The relay itself goes on.
    Client again(relay.port());
    again.send("c");
    EXPECT_EQ(again.read(1, ec), "c");
  }
}

TEST(FaultRelay, CutAfterBytesForwardsExactlyThatManyInOneDirection) {
  {
    EchoTarget target;
    FaultRelay relay(target.port());
    Client c(relay.port());
    relay.cut_after(RelayDirection::to_target, 10);
    c.send("0123456789abcdefghij");
    error_code ec;
    const std::string back = c.read(20, ec);
    // A close with bytes the relay had not read yet goes out as a reset.
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    // The cut may overtake echoed bytes, so only a prefix is certain: if "0123" came back, it is
    // compared with the first four of the ten.
    EXPECT_EQ(back, std::string("0123456789").substr(0, back.size()));
    EXPECT_EQ(target.received_when_ended(0), "0123456789");
  }
  {
    EchoTarget target;
    FaultRelay relay(target.port());
    Client c(relay.port());
    relay.cut_after(RelayDirection::to_client, 3);
    c.send("abcdef");
    error_code ec;
    // Asks for all six bytes, so read returns early only because the stream ended after the third.
    EXPECT_EQ(c.read(6, ec), "abc");
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(relay.stats().cut, 1u);
  }
}

TEST(FaultRelay, BlackHoleSilencesPresentConnectionsWhileNewOnesPass) {
  EchoTarget target;
  FaultRelay relay(target.port());
  Client lost(relay.port());
  error_code ec;
  lost.send("1");
  ASSERT_EQ(lost.read(1, ec), "1");

  relay.black_hole_start();
  lost.send("2");
  Client next(relay.port());
  next.send("3");
  EXPECT_EQ(next.read(1, ec), "3");
  EXPECT_TRUE(silent(lost.end_within(300ms)));
  // Counts only the connection caught in the hole, not `next`, which was made after the start.
  EXPECT_EQ(relay.black_hole_end(), 1u);
  EXPECT_EQ(lost.end_within(5s), asio::error::connection_reset);
  // The "2" sent into the hole is dropped for good, not delivered when the hole ends.
  EXPECT_EQ(target.received_when_ended(0), "1");
}

TEST(FaultRelay, BlackHoleOfAFrozenHostSilencesNewConnectionsTooThenResets) {
  EchoTarget target;
  FaultRelay relay(target.port());
  Client before(relay.port());
  error_code ec;
  before.send("1");
  ASSERT_EQ(before.read(1, ec), "1");

  relay.black_hole_start(true);
  before.send("2");
  // Connecting still succeeds in this mode; the silence begins only with the data.
  Client during(relay.port());
  during.send("3");
  EXPECT_TRUE(silent(before.end_within(300ms)));
  EXPECT_TRUE(silent(during.end_within(300ms)));
  EXPECT_EQ(relay.stats().open, 2u);

  EXPECT_EQ(relay.black_hole_end(), 2u);
  EXPECT_EQ(before.end_within(5s), asio::error::connection_reset);
  EXPECT_EQ(during.end_within(5s), asio::error::connection_reset);
  EXPECT_EQ(target.received_when_ended(0), "1") << "nothing passed the hole";

  Client after(relay.port());
  after.send("4");
  EXPECT_EQ(after.read(1, ec), "4");
}

TEST(FaultRelay, RefusesNewConnectionsForAWhile) {
  EchoTarget target;
  FaultRelay relay(target.port());
  Client kept(relay.port());
  error_code ec;
  kept.send("k");
  ASSERT_EQ(kept.read(1, ec), "k");
  relay.refuse_for(400ms);
  EXPECT_THROW(Client refused(relay.port()), boost::system::system_error);
  // The connection made before goes on.
  kept.send("K");
  EXPECT_EQ(kept.read(1, ec), "K") << ec.message();

  // An emplace that throws leaves the optional empty, so the loop tries again every 50 ms until
  // the relay listens or 10 s have passed.
  std::optional<Client> later;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!later && std::chrono::steady_clock::now() < deadline) {
    try {
      later.emplace(relay.port());
    } catch (const boost::system::system_error&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_TRUE(later) << "the relay never listened again";
  later->send("l");
  EXPECT_EQ(later->read(1, ec), "l") << ec.message();
}

TEST(FaultRelay, DelayHoldsEveryChunk) {
  EchoTarget target;
  FaultRelay relay(target.port());
  relay.set_delay(150ms);
  Client c(relay.port());
  // Taken before the send so that both delays, 150 ms each way, fall inside the measured time.
  const auto start = std::chrono::steady_clock::now();
  c.send("d");
  error_code ec;
  EXPECT_EQ(c.read(1, ec), "d");
  // Once on the way there and once on the way back.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(FaultRelay, NothingBehindTheRelayLooksLikeAReset) {
  std::uint16_t unused;
  {
    EchoTarget gone;
    // The port was just in use and is released at the end of this block, so nothing listens on it.
    unused = gone.port();
  }
  FaultRelay relay(unused);
  // The relay itself accepts, so the connect succeeds and the missing target shows only as a reset
  // afterwards.
  Client c(relay.port());
  EXPECT_EQ(c.end_within(5s), asio::error::connection_reset);
}

}  // namespace
}  // namespace zorv::test
