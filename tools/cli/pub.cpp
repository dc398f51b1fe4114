// zorv-cli pub: publish one message, a file's content, or each line of standard input.
#include <cerrno>
#include <cstdio>
#include <cstring>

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
      ("topic", po::value<std::string>()->required()->value_name("T"), "topic to publish to (required)")
      ("message", po::value<std::string>()->value_name("TEXT"), "publish TEXT as one message")
      ("file", po::value<std::string>()->value_name("FILE"), "publish the content of FILE as one message")
      ("lines", po::bool_switch(), "publish each line of standard input as its own message");
  d.add(connection_options()).add(common_options());
  return d;
}

// Reads one line of standard input without its LF, keeping at most kReadLimit bytes of it.
bool next_line(std::string& line) {
  line.clear();
  int c = 0;
  bool any = false;
  while ((c = ::getc_unlocked(stdin)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line.size() < kReadLimit) line.push_back(static_cast<char>(c));
  }
  return any;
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
      std::fprintf(stderr, "zorv-cli: %s\n", published.error().text().c_str());
      return published.error().message() != "No active ZORV session";
    }
    return true;
  };

  if (flag(vm, "lines")) {
    std::string line;
    while (!stop_requested() && next_line(line)) {
      if (!publish(line)) break;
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
