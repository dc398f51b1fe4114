#include "core/session/connection.hpp"

#include <boost/asio/dispatch.hpp>
#include <vector>

#include "core/base/text.hpp"
#include "core/crypto/random.hpp"

namespace zorv {

namespace {
asio::io_context& context_of(const asio::any_io_executor& executor) {
  // Every session executor is an executor of the Runtime's io_context.
  return static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
}
}  // namespace

Connection::Connection(asio::any_io_executor executor, std::shared_ptr<Stream> s)
    : strand(asio::make_strand(context_of(executor).get_executor())),
      stream(std::move(s)),
      write_deadline_(strand) {}

void Connection::install_protection(std::optional<SessionCrypto> sending, std::optional<SessionMaterial> material) {
  encrypted = sending.has_value();
  send_crypto_ = std::move(sending);
  session_material_.with([&](auto& m) { m = std::move(material); });
}

std::optional<Error> Connection::failure() const {
  return failure_.with([](const auto& f) { return f; });
}

void Connection::end_session(Error reason) {
  // Socket operations belong to the strand, next to the reader and the writers.
  asio::dispatch(strand, [self = shared_from_this(), reason = std::move(reason)]() mutable {
    self->end_session_on_strand(std::move(reason));
  });
}

void Connection::end_session_on_strand(Error reason) {
  const bool first = failure_.with([&](auto& f) {
    if (f) return false;
    f = std::move(reason);
    return true;
  });
  if (!first) return;
  // The reader's read and a stalled write end with an error; the reason recorded above is what
  // they report.
  stream->close();
  write_deadline_.cancel();
  // Requests still waiting for an answer learn now that none will come (their channels close
  // as the senders go, outside the lock).
  std::unordered_map<std::string, OneshotSender<Record>> senders;
  pending_.with([&](auto& p) { senders.swap(p); });
}

void Connection::register_request(const std::string& id, OneshotSender<Record> sender) {
  std::optional<OneshotSender<Record>> replaced;
  pending_.with([&](auto& p) {
    auto [it, inserted] = p.try_emplace(id, std::move(sender));
    if (!inserted) {
      replaced.emplace(std::move(it->second));
      it->second = std::move(sender);
    }
  });
}

std::optional<OneshotSender<Record>> Connection::take_request(const std::string& id) {
  std::optional<OneshotSender<Record>> sender;
  pending_.with([&](auto& p) {
    auto it = p.find(id);
    if (it == p.end()) return;
    sender.emplace(std::move(it->second));
    p.erase(it);
  });
  return sender;
}

void Connection::forget_request(const std::string& id) {
  // The sender, if any, is dropped here, outside the lock.
  take_request(id);
}

std::size_t Connection::pending_requests() const {
  return pending_.with([](const auto& p) { return p.size(); });
}

std::shared_ptr<UdpConnection> Connection::udp_association() const {
  return udp_.with([](const auto& u) { return u; });
}

awaitable<void> Connection::set_udp_association(std::shared_ptr<UdpConnection> association) {
  // A ping running on an earlier association finishes first.
  auto exchange = co_await udp_exchange_.lock();
  association = swap_udp_association(std::move(association));
}

std::shared_ptr<UdpConnection> Connection::swap_udp_association(std::shared_ptr<UdpConnection> association) {
  udp_.with([&](auto& u) { u.swap(association); });
  return association;
}

awaitable<Status> Connection::udp_exchange(awaitable<Status> (*exchange)(Connection&, std::shared_ptr<UdpConnection>)) {
  auto turn = co_await udp_exchange_.lock();
  co_return co_await exchange(*this, udp_association());
}

void Connection::drop_session_material() {
  std::optional<SessionMaterial> material;
  session_material_.with([&](auto& m) { material.swap(m); });
}

std::optional<SessionMaterial> Connection::session_material() const {
  return session_material_.with([](const auto& m) { return m; });
}

void Connection::add_subscription(ActiveSubscription subscription) {
  subscriptions_.with([&](auto& list) { list.push_back(std::move(subscription)); });
}

void Connection::remove_subscription(const std::string& subscription_id) {
  subscriptions_.with([&](auto& list) {
    std::erase_if(list, [&](const ActiveSubscription& s) { return s.subscription_id == subscription_id; });
  });
}

ActiveSubscriptions Connection::subscriptions_snapshot() const {
  return subscriptions_.with([](const auto& list) { return list; });
}

bool Connection::on_strand(const asio::any_io_executor& executor) const {
  const auto* own = executor.target<Strand>();
  return own != nullptr && *own == strand;
}

std::optional<RecordType> expected_answer(RecordType request) {
  switch (request) {
    case RecordType::ping: return RecordType::pong;
    case RecordType::subscribe: return RecordType::sub_ack;
    case RecordType::unsubscribe: return RecordType::unsub_ack;
    case RecordType::publish: return RecordType::pub_ack;
    case RecordType::udp_bind: return RecordType::udp_bind_ack;
    default: return std::nullopt;
  }
}

awaitable<Status> Connection::send(RecordType type, json header, Bytes payload, bool may_wait) {
  // Stream I/O of a session happens on its strand, next to the reader. A task that already
  // runs on the strand (the reader sending MSG_ACK) writes directly: spawning a task for every
  // acknowledgement cost the reader about a tenth of its work.
  const auto current = co_await asio::this_coro::executor;
  if (on_strand(current))
    co_return co_await send_on_strand(type, std::move(header), std::move(payload), may_wait);
  co_return co_await asio::co_spawn(strand, send_on_strand(type, std::move(header), std::move(payload), may_wait),
                                    asio::use_awaitable);
}

namespace {
// Enough for a few hundred acknowledgements; a longer burst is written in parts.
constexpr std::size_t kQueuedLimit = 32 * 1024;
}  // namespace

awaitable<Status> Connection::send_on_strand(RecordType type, json header, Bytes payload, bool may_wait) {
  auto writer_guard = co_await writer_.lock();
  if (auto ended = failure()) co_return fail(std::move(*ended));
  SessionCrypto* protection = send_crypto_ ? &*send_crypto_ : nullptr;
  auto encoded = encode_record(kStreamMagic, type, header, payload, protection, kDefaultLimits);
  if (!encoded) co_return fail(std::move(encoded.error()));
  if (may_wait && queued_.size() + encoded->size() <= kQueuedLimit) {
    queued_.insert(queued_.end(), encoded->begin(), encoded->end());
  } else if (!queued_.empty()) {
    // Records queued earlier carry lower numbers and go first, in the same write.
    Bytes batch = std::move(queued_);
    queued_.clear();
    batch.insert(batch.end(), encoded->begin(), encoded->end());
    if (auto written = co_await write_on_strand(batch); !written) co_return fail(std::move(written.error()));
  } else if (auto written = co_await write_on_strand(*encoded); !written) {
    co_return fail(std::move(written.error()));
  }
  co_await monitor_sent(monitor, "tcp", type, protection != nullptr, header, payload.size(), *encoded, local_address,
                        remote());
  co_return Status{};
}

awaitable<Status> Connection::send_ack(MessageAck ack, bool may_wait) {
  const auto current = co_await asio::this_coro::executor;
  if (on_strand(current)) co_return co_await send_ack_on_strand(std::move(ack), may_wait);
  co_return co_await asio::co_spawn(strand, send_ack_on_strand(std::move(ack), may_wait), asio::use_awaitable);
}

Result<MonitorEntry> Connection::append_ack_locked(const MessageAck& ack, std::uint64_t at) {
  if (auto ended = failure()) return fail(std::move(*ended));
  auto encoded = append_held_ack(ack.subscription_id, ack.topic, ack.topic_sequence);
  if (!encoded) return fail(std::move(encoded.error()));
  return make_ack_entry(ack, encrypted, *encoded, local_address, remote_address, at);
}

AsyncMutex::Guard Connection::try_hold_writer() {
  auto guard = writer_.try_lock();
  if (guard.owns_lock() && failure()) guard.unlock();
  return guard;
}

Result<std::span<const std::uint8_t>> Connection::append_held_ack(std::string_view subscription_id,
                                                                  std::string_view topic,
                                                                  std::uint64_t topic_sequence) {
  SessionCrypto* protection = send_crypto_ ? &*send_crypto_ : nullptr;
  const std::size_t start = queued_.size();
  if (auto appended = append_msg_ack(kStreamMagic, subscription_id, topic, topic_sequence, protection, kDefaultLimits,
                                     queued_);
      !appended)
    return fail(std::move(appended.error()));
  return std::span<const std::uint8_t>(queued_).subspan(start);
}

bool Connection::queue_full() const { return queued_.size() > kQueuedLimit; }

std::optional<Result<MonitorEntry>> Connection::queue_ack(const MessageAck& ack, std::uint64_t at) {
  auto writer_guard = writer_.try_lock();
  if (!writer_guard.owns_lock()) return std::nullopt;
  return append_ack_locked(ack, at);
}

awaitable<Status> Connection::send_ack_on_strand(MessageAck ack, bool may_wait) {
  auto writer_guard = co_await writer_.lock();
  auto entry = append_ack_locked(ack);
  if (!entry) co_return fail(std::move(entry.error()));
  if (!may_wait || queue_full()) {
    // `queued_` is written in place (the writer lock keeps it still) and keeps its capacity.
    auto written = co_await write_on_strand(queued_);
    queued_.clear();
    if (!written) co_return fail(std::move(written.error()));
  }
  co_await push_monitor(monitor, std::move(*entry));
  co_return Status{};
}

awaitable<Status> Connection::write_on_strand(std::span<const std::uint8_t> bytes) {
  auto now = stream->write_now(bytes);
  if (!now) co_return fail(std::move(now.error()));
  if (*now == bytes.size()) co_return Status{};
  // The socket is full: wait for it, but not for ever. A Broker that stops reading ends its
  // own session, never the application.
  const std::uint64_t epoch = ++write_epoch_;
  write_deadline_.expires_after(kWriteTimeout);
  write_deadline_.async_wait([weak = weak_from_this(), epoch](error_code ec) {
    if (ec) return;
    auto self = weak.lock();
    if (self && self->write_epoch_ == epoch) self->end_session_on_strand(Error(kWriteTimedOut, ErrorKind::timed_out));
  });
  auto rest = co_await stream->write_rest(bytes, *now);
  ++write_epoch_;  // a deadline that fires from here on belongs to no write
  write_deadline_.cancel();
  if (!rest) {
    if (auto ended = failure()) co_return fail(std::move(*ended));
    co_return fail(std::move(rest.error()));
  }
  co_return Status{};
}

awaitable<void> Connection::writes_logged() {
  auto barrier = co_await writer_.lock();
}

awaitable<Status> Connection::flush_queued() {
  // `queued_` is only touched on the strand; the reader, which calls this, runs there.
  const auto current = co_await asio::this_coro::executor;
  if (on_strand(current)) {
    if (queued_.empty()) co_return Status{};
    co_return co_await flush_on_strand();
  }
  co_return co_await asio::co_spawn(strand, flush_on_strand(), asio::use_awaitable);
}

awaitable<Status> Connection::flush_on_strand() {
  auto writer_guard = co_await writer_.lock();
  if (queued_.empty()) co_return Status{};
  if (auto ended = failure()) {
    queued_.clear();
    co_return fail(std::move(*ended));
  }
  // Written in place (the writer lock keeps it still); the buffer keeps its capacity.
  auto written = co_await write_on_strand(queued_);
  queued_.clear();
  co_return written;
}

awaitable<Result<Record>> Connection::request(RecordType type, json header, Bytes payload) {
  const std::string id = random_id(9);
  if (!header.is_object()) co_return fail("header must be object");
  header["requestId"] = id;

  auto [sender, receiver] = make_oneshot<Record>();
  register_request(id, std::move(sender));

  const std::string type_name(record_type_name(type));
  co_await monitor_note(monitor, "tracking", "Waiting for " + type_name + " response", local_address, remote());

  if (auto sent = co_await send(type, std::move(header), std::move(payload)); !sent) {
    forget_request(id);
    co_return fail(std::move(sent.error()));
  }

  auto answer = co_await receiver.receive(kRequestTimeout);
  forget_request(id);
  if (!answer) {
    if (answer.error() == OneshotError::timed_out)
      co_return fail(Error("ZORV request timed out", Error(kDeadlineElapsed, ErrorKind::timed_out)));
    // The session was ended from this side: say why rather than only that the channel closed.
    if (auto ended = failure()) co_return fail(Error("ZORV reader stopped", std::move(*ended)));
    co_return fail(Error("ZORV reader stopped", Error("channel closed", ErrorKind::connection_lost)));
  }
  Record record = std::move(*answer);
  const std::string answer_name(record_type_name(record.record_type));
  co_await monitor_note(monitor, "tracking", "Received " + answer_name + " response", local_address, remote());

  if (record.record_type == RecordType::error) {
    std::string code = "broker_error";
    std::string message;
    if (record.header.is_object()) {
      if (auto it = record.header.find("code"); it != record.header.end() && it->is_string())
        code = peer_text(it->get_ref<const std::string&>());
      if (auto it = record.header.find("message"); it != record.header.end() && it->is_string())
        message = peer_text(it->get_ref<const std::string&>());
    }
    co_return fail("Broker rejected " + type_name + ": " + code + (message.empty() ? "" : " (" + message + ")"),
                   ErrorKind::refused_by_peer);
  }
  auto expected = expected_answer(type);
  if (!expected) co_return fail("unsupported ZORV request type: " + type_name);
  if (record.record_type != *expected)
    co_return fail("Broker returned " + answer_name + " for " + type_name + "; expected " +
                       std::string(record_type_name(*expected)),
                   ErrorKind::invalid_input);
  co_return record;
}

namespace {
// A free coroutine rather than a capturing lambda: GCC 12 miscompiles lambdas that capture
// strings inside coroutines (seen as heap corruption after a refused request).
awaitable<void> send_close(std::shared_ptr<Connection> c, OneshotSender<Status> done) {
  done.send(co_await c->send(RecordType::close, json::object(), {}));
}
}  // namespace

awaitable<void> Connection::close() {
  if (closing_.exchange(true)) co_return;
  // The CLOSE is best effort: it goes out in its turn after the records before it, unless the
  // stream does not move; then the socket is closed rather than waited for.
  auto [sender, receiver] = make_oneshot<Status>();
  asio::co_spawn(strand, send_close(shared_from_this(), std::move(sender)), asio::detached);
  if (auto sent = co_await receiver.receive(kCloseTimeout); !sent) end_session(Error(kCloseTimedOut, ErrorKind::timed_out));
  swap_udp_association(nullptr);
  drop_session_material();
  co_await monitor_note(monitor, "connection", "Local ZORV session closed", local_address, remote());
}

}  // namespace zorv
