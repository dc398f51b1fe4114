// zorv-web [--port N]: the page and its commands for a browser, on 127.0.0.1 only.
// Prints the address to open (with a fresh access token) as one line, then serves until
// SIGINT or SIGTERM.
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <future>
#include <string_view>

#include "core/base/runtime.hpp"
#include "core/base/version.hpp"
#include "core/session/commands.hpp"
#include "tools/web/access_token.hpp"
#include "tools/web/http_server.hpp"

namespace {

constexpr const char* kUsage = R"(usage: zorv-web [--port N] | --help | --version
Serves the client's page and its commands to a browser on 127.0.0.1 only.
Prints the address to open, with a fresh access token, as one line, then serves until
SIGINT or SIGTERM.
  --port N     port to listen on (0..65535; default 0 picks a free port)
)";

bool parse_port(std::string_view text, std::uint16_t& port) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc && parse_port(argv[i + 1], port)) {
      ++i;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("zorv-web %.*s\n", static_cast<int>(zorv::version().size()), zorv::version().data());
      return 0;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  zorv::Runtime runtime(2);
  auto app = zorv::make_app_state(runtime.executor());

  // Watch for the signals before the address is printed: whoever reads it may stop us at once.
  std::promise<void> stop_requested;
  boost::asio::signal_set signals(runtime.context(), SIGINT, SIGTERM);
  signals.async_wait([&](const zorv::error_code& ec, int) {
    if (!ec) stop_requested.set_value();
  });

  auto server = zorv::web::HttpServer::start(runtime.executor(), port, app, zorv::web::make_access_token());
  if (!server) {
    std::fprintf(stderr, "zorv-web: %s\n", server.error().text().c_str());
    return 1;
  }
  std::string line = (*server)->url() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  stop_requested.get_future().wait();
  (*server)->stop();
  zorv::disconnect_before_exit(runtime.executor(), app);
  runtime.stop();
  return 0;
}
