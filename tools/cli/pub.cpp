// zorv-cli pub: publish one message, a file's content, or each line of standard input.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "core/base/text.hpp"
#include "core/protocol/record.hpp"
#include "core/session/commands.hpp"
#include "core/session/connection.hpp"
#include "tools/cli/commands.hpp"
#include "tools/cli/reconnect.hpp"
#include "tools/cli/session.hpp"

namespace zorv::cli {

namespace {

// A payload one byte over the record limit is still handed to the core, whose own error then
// names the limit; anything beyond is never read into memory.
constexpr std::size_t kReadLimit = kDefaultLimits.payload + 1;

po::options_description pub_options() {
  po::options_description d("Publish options");
  d.add_options()
      ("topic,t", po::value<std::string>()->required()->value_name("T"), "topic to publish to (required)")
      ("message,m", po::value<std::string>()->value_name("TEXT"), "publish TEXT as one message")
      ("file", po::value<std::string>()->value_name("FILE"), "publish the content of FILE as one message")
      ("lines", po::bool_switch(), "publish each line of standard input as its own message");
  d.add(delivery_options("with --lines: seconds without any record from the Broker, while waiting for input, "
                         "before a TCP ping checks the connection (0: never)"))
      .add(connection_options())
      .add(common_options());
  return d;
}

// The lines of standard input, read in large blocks. Lines already read can be taken without
// waiting, so that a burst of input is published in one go while typed lines still go out one
// by one. A line longer than kReadLimit keeps only its first kReadLimit bytes.
class InputLines {
 public:
  // Waits for the next line (without its LF); false at the end of input or on a stop signal.
  // While no input comes, `idle` is called about every half second.
  bool next(std::string& line, const std::function<void()>& idle) {
    for (;;) {
      if (ready(line)) return true;
      if (eof_) {
        if (pos_ >= buf_.size()) return false;
        line.assign(buf_, pos_, std::min(buf_.size() - pos_, kReadLimit));
        pos_ = buf_.size();
        return true;
      }
      if (stop_requested()) return false;
      pollfd p{0, POLLIN, 0};
      const int n = ::poll(&p, 1, 500);
      if (n == 0) {
        idle();
      } else if (n > 0 || errno != EINTR) {
        fill();
      }
    }
  }
  // The next line if it has been read completely already.
  bool ready(std::string& line) {
    for (;;) {
      const auto nl = buf_.find('\n', pos_);
      if (nl == std::string::npos) {
        if (buf_.size() - pos_ > kReadLimit && !skipping_) {
          // Too long to be a payload: hand out its head (refused by the core) and drop the rest.
          line.assign(buf_, pos_, kReadLimit);
          buf_.clear();
          pos_ = 0;
          skipping_ = true;
          return true;
        }
        if (skipping_) {
          buf_.clear();
          pos_ = 0;
        }
        return false;
      }
      if (skipping_) {
        pos_ = nl + 1;
        skipping_ = false;
        continue;
      }
      line.assign(buf_, pos_, std::min(nl - pos_, kReadLimit));
      pos_ = nl + 1;
      return true;
    }
  }

 private:
  void fill() {
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    char chunk[65536];
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      eof_ = true;
      return;
    }
    buf_.append(chunk, static_cast<std::size_t>(n));
  }

  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  bool skipping_ = false;
};

// What became of a run of lines published one after another.
struct BatchOutcome {
  std::size_t done = 0;  // lines acknowledged or refused for good, from the first one given
  std::uint64_t published = 0;
  std::uint64_t failed = 0;
  // The line after those when its session was lost (a broken or silent connection, or none).
  std::optional<Error> lost;
  bool reached_session = false;  // whether that line went out on a session
};

// Publishes lines[first..] one after another, each waiting for its acknowledgement, and stops
// at the first line whose session is lost: that line is to be sent again, with the same text,
// on the next session. A line the Broker refuses is reported at once and skipped. `number` is
// the line number of lines[0]; 0 for a single message, whose errors carry no number.
awaitable<BatchOutcome> publish_batch(AppHandle app, std::string topic, const std::vector<std::string>& lines,
                                      std::size_t first, std::uint64_t number) {
  BatchOutcome outcome;
  for (std::size_t i = first; i < lines.size(); ++i) {
    auto connection = co_await active(app);
    if (!connection) {
      outcome.lost = std::move(connection.error());
      break;
    }
    auto published = co_await publish_utf8(app, topic, lines[i]);
    if (published) {
      ++outcome.published;
      ++outcome.done;
      continue;
    }
    if (worth_retrying(published.error())) {
      // A publish without its acknowledgement is a lost session even when the stream is still
      // open: ended here, its reader stops and the line goes out again on the next session.
      (*connection)->end_session(published.error());
      outcome.lost = std::move(published.error());
      outcome.reached_session = true;
      break;
    }
    if (number == 0) {
      std::fprintf(stderr, "zorv-cli: %s\n", one_line(published.error().text()).c_str());
    } else {
      std::fprintf(stderr, "zorv-cli: line %llu: %s\n", static_cast<unsigned long long>(number + i),
                   one_line(published.error().text()).c_str());
    }
    ++outcome.failed;
    ++outcome.done;
  }
  co_return outcome;
}

// The first kReadLimit bytes of a file.
std::string read_file_prefix(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw CommandFailure("read " + path + ": " + std::strerror(errno));
  std::string data(kReadLimit, '\0');
  const std::size_t n = std::fread(data.data(), 1, data.size(), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw CommandFailure("read " + path + ": read error");
  data.resize(n);
  return data;
}

int run_pub(const po::variables_map& vm) {
  const int modes = (vm.count("message") ? 1 : 0) + (vm.count("file") ? 1 : 0) + (flag(vm, "lines") ? 1 : 0);
  if (modes != 1) throw UsageError("give exactly one of --message, --file and --lines");
  const bool lines_mode = flag(vm, "lines");
  const std::string topic = text_value(vm, "topic");
  const DeliveryOptions delivery = read_delivery_options(vm);
  auto options = read_connection_options(vm, lines_mode ? "--lines" : nullptr);
  std::vector<std::string> batch(lines_mode ? 0 : 1);
  if (vm.count("message")) batch[0] = text_value(vm, "message");
  if (vm.count("file")) batch[0] = read_file_prefix(text_value(vm, "file"));

  install_stop_signals();
  auto held = std::make_unique<StopSignalsHeld>();
  Runtime runtime(2);
  held.reset();
  auto app = make_app_state(runtime.executor());
  // A publish waiting on a session whose reader has stopped fails at once, not after 10 s.
  SessionEndWatch watch(runtime, app);
  connect_or_fail(runtime, app, options);

  InputLines input;
  Backoff backoff;
  Keepalive keepalive(runtime, app, lines_mode ? delivery.keepalive : 0);
  std::uint64_t read = batch.size();  // lines taken from the input so far
  std::uint64_t base = 1;             // the line number of batch[0]
  std::uint64_t published = 0;
  std::uint64_t failed = 0;
  std::size_t next = 0;        // the next line of the batch to publish
  std::uint64_t lost_line = 0;  // the line whose sessions were lost, and on how many in a row
  unsigned lost_on = 0;

  // Where the lines stand when pub gives up on line `number`.
  auto summary = [&](std::uint64_t number) {
    std::fprintf(stderr, "zorv-cli: %llu of %llu published; line %llu unconfirmed; %llu not sent\n",
                 static_cast<unsigned long long>(published), static_cast<unsigned long long>(read),
                 static_cast<unsigned long long>(number), static_cast<unsigned long long>(read - number));
  };
  // A new session after a loss; a refusal ends pub with the guidance report.
  auto replace_session = [&](const Error& error, std::uint64_t number) {
    if (!delivery.reconnect) {
      std::fprintf(stderr, "zorv-cli: %s\n", one_line(error.text()).c_str());
      if (number != 0) summary(number);
      disconnect(runtime, app);
      runtime.stop();
      return false;
    }
    try {
      if (!reconnect(runtime, app, options, error.text(), backoff, [] { return Status{}; })) return false;
    } catch (const CommandFailure&) {
      if (number != 0) summary(number);
      runtime.stop();
      throw;
    }
    backoff.reset();
    keepalive.heard();
    std::fprintf(stderr, "zorv-cli: reconnected\n");
    return true;
  };
  // While waiting for input: a ping when the Broker has been silent for the keepalive time.
  auto idle = [&] {
    if (keepalive.due_in() > 0) return;
    auto pinged = keepalive.ping_and_wait();
    if (pinged || !worth_retrying(pinged.error())) return;
    if (!delivery.reconnect) throw CommandFailure(pinged.error().text());
    (void)replace_session(pinged.error(), 0);
  };

  for (;;) {
    if (next == batch.size()) {
      if (!lines_mode || stop_requested()) break;
      base += batch.size();
      batch.clear();
      next = 0;
      std::string line;
      if (!input.next(line, idle)) break;
      batch.push_back(std::move(line));
      while (batch.size() < 1024 && input.ready(line)) batch.push_back(line);
      read += batch.size();
    }
    const std::uint64_t number = lines_mode ? base : 0;
    auto outcome = block_on(runtime, publish_batch(app, topic, batch, next, number));
    published += outcome.published;
    failed += outcome.failed;
    next += outcome.done;
    if (outcome.published > 0) keepalive.heard();
    if (!outcome.lost) continue;

    // The line at `next` is unconfirmed. On two sessions in a row is enough: the Broker may
    // have stored it, and repeating it for ever would hide a Broker that no longer works.
    const std::uint64_t line = base + next;
    if (outcome.reached_session) {
      lost_on = lost_line == line ? lost_on + 1 : 1;
      lost_line = line;
    }
    if (lost_on >= 2) {
      if (lines_mode) {
        std::fprintf(stderr, "zorv-cli: line %llu not acknowledged after 2 attempts (the Broker may have stored it): %s\n",
                     static_cast<unsigned long long>(line), one_line(outcome.lost->text()).c_str());
        summary(line);
      } else {
        std::fprintf(stderr, "zorv-cli: message not acknowledged after 2 attempts (the Broker may have stored it): %s\n",
                     one_line(outcome.lost->text()).c_str());
      }
      runtime.stop();
      return 1;
    }
    if (!replace_session(*outcome.lost, lines_mode ? line : 0)) {
      if (stop_requested()) break;
      return 1;
    }
  }
  disconnect(runtime, app);
  runtime.stop();
  if (stop_requested()) return 130;
  return failed == 0 ? 0 : 1;
}

}  // namespace

Subcommand pub_subcommand() {
  return {"pub", "publish a message, a file, or each line of standard input",
          "zorv-cli pub [connection options] --topic T (--message TEXT | --file FILE | --lines)\n"
          "             [--no-reconnect] [--keepalive SECONDS]",
          "Every publish waits for the Broker's acknowledgement. The exit status is 0 only when every\n"
          "publish was acknowledged; each failure is reported on standard error when it happens, with the\n"
          "client's error text (and with --lines, the line number).\n"
          "A lost session, or a publish not acknowledged within 10 s, is replaced (0.5 s doubling to 10 s\n"
          "between attempts) and the line is sent again with the same text, which the Broker recognises;\n"
          "a line unacknowledged on two sessions in a row ends pub with status 1. --no-reconnect ends on\n"
          "the first loss.\n"
          "With --lines the password cannot come from standard input: use --password-file.\n"
          "\nExamples:\n"
          "  zorv-cli pub --client-id c1 --username alice --password-file pw --topic greetings --message hello\n"
          "  seq 1000 | zorv-cli pub --client-id c1 --username alice --password-file pw --topic numbers --lines\n",
          &pub_options, &run_pub};
}

}  // namespace zorv::cli
