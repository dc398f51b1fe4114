// zorv-cli pub: publish one message, a file's content, or each line of standard input.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "core/base/text.hpp"
#include "core/protocol/record.hpp"
#include "core/session/commands.hpp"
#include "tools/cli/commands.hpp"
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
  d.add(connection_options()).add(common_options());
  return d;
}

// The lines of standard input, read in large blocks. Lines already read can be taken without
// waiting, so that a burst of input is published in one go while typed lines still go out one
// by one. A line longer than kReadLimit keeps only its first kReadLimit bytes.
class InputLines {
 public:
  // Waits for the next line (without its LF); false at the end of input or once a stop signal
  // arrived.
  bool next(std::string& line) {
    for (;;) {
      if (ready(line)) return true;
      if (eof_) {
        if (pos_ >= buf_.size()) return false;
        line.assign(buf_, pos_, std::min(buf_.size() - pos_, kReadLimit));
        pos_ = buf_.size();
        return true;
      }
      if (stop_requested()) return false;
      fill();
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
    // The signal may be taken by any thread of the process, so a blocked read would not notice
    // it: the wait for input is cut into short slices that look at the stop flag in between.
    pollfd input{0, POLLIN, 0};
    const int polled = ::poll(&input, 1, 50);
    if (polled == 0 || (polled < 0 && errno == EINTR)) return;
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

struct BatchOutcome {
  std::vector<std::string> errors;
  bool session_gone = false;
};

// Publishes the lines one after another, each waiting for its acknowledgement.
awaitable<BatchOutcome> publish_batch(AppHandle app, std::string topic, std::vector<std::string> lines) {
  BatchOutcome outcome;
  for (auto& line : lines) {
    json args = json::object();
    args["topic"] = topic;
    args["payload"] = std::move(line);
    auto published = co_await publish_utf8_command(app, std::move(args));
    if (!published) {
      outcome.errors.push_back(published.error().text());
      if (published.error().message() == "No active ZORV session") {
        outcome.session_gone = true;
        break;
      }
    }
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
  const std::string topic = text_value(vm, "topic");
  auto options = read_connection_options(vm, flag(vm, "lines") ? "--lines" : nullptr);
  std::string single;
  if (vm.count("message")) single = text_value(vm, "message");
  if (vm.count("file")) single = read_file_prefix(text_value(vm, "file"));

  install_stop_signals();
  Runtime runtime(2);
  auto app = make_app_state(runtime.executor());
  connect_or_fail(runtime, app, options);

  std::uint64_t failed = 0;
  auto publish = [&](const std::string& payload) {
    json args = json::object();
    args["topic"] = topic;
    args["payload"] = payload;
    auto published = block_on(runtime, publish_utf8_command(app, std::move(args)));
    if (!published) {
      ++failed;
      std::fprintf(stderr, "zorv-cli: %s\n", one_line(published.error().text()).c_str());
      return published.error().message() != "No active ZORV session";
    }
    return true;
  };

  if (flag(vm, "lines")) {
    InputLines input;
    std::string line;
    while (!stop_requested() && input.next(line)) {
      std::vector<std::string> batch{line};
      while (batch.size() < 1024 && input.ready(line)) batch.push_back(line);
      auto outcome = block_on(runtime, publish_batch(app, topic, std::move(batch)));
      for (const auto& e : outcome.errors) std::fprintf(stderr, "zorv-cli: %s\n", one_line(e).c_str());
      failed += outcome.errors.size();
      if (outcome.session_gone) break;
    }
  } else {
    publish(single);
  }
  disconnect(runtime, app);
  runtime.stop();
  if (stop_requested()) return 130;
  return failed == 0 ? 0 : 1;
}

}  // namespace

Subcommand pub_subcommand() {
  return {"pub", "publish a message, a file, or each line of standard input",
          "zorv-cli pub [connection options] --topic T (--message TEXT | --file FILE | --lines)",
          "Every publish waits for the Broker's acknowledgement. The exit status is 0 only when every\n"
          "publish was acknowledged; each failure is reported on standard error with the client's error text.\n"
          "With --lines the password cannot come from standard input: use --password-file.\n"
          "\nExamples:\n"
          "  zorv-cli pub --client-id c1 --username alice --password-file pw --topic greetings --message hello\n"
          "  seq 1000 | zorv-cli pub --client-id c1 --username alice --password-file pw --topic numbers --lines\n",
          &pub_options, &run_pub};
}

}  // namespace zorv::cli
