/*
 * Turns the connection options into settings with a password, and brackets a session's life for
 * the subcommands. read_connection_options runs first, while standard input is still free;
 * subscribe_observed or connect_or_fail then opens the session, and end_observed or disconnect
 * closes it. Session work runs as coroutines on the Runtime while the calling thread waits in
 * block_on. The one piece of global state is the stop flag, set by the signal handler and polled
 * through stop_requested().
 */
#include "tools/cli/session.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/base/text.hpp"
#include "core/session/commands.hpp"
#include "tools/cli/context.hpp"
#include "tools/cli/line_protocol.hpp"

namespace zorv::cli {

namespace {
// A password file longer than this is refused; a password line is cut here.
constexpr std::size_t kPasswordBytes = 4096;

// The handler may interrupt any code, so it does nothing but store to this flag; the waiting loops
// poll it and do the actual stopping.
volatile std::sig_atomic_t g_stop = 0;
void on_stop_signal(int) { g_stop = 1; }

// The first line of `text`, without its line end.
std::string first_line(std::string text) {
  const auto nl = text.find('\n');
  if (nl != std::string::npos) {
    // Shrinking a string leaves the old characters in its buffer, so whatever followed the
    // password line is zeroed first. For "pw\r\nrest", nl is 3: the resize leaves "pw\r", and the
    // step below drops the '\r' to give "pw".
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(nl), text.end(), '\0');
    text.resize(nl);
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}
}  // namespace

// The port stays text here and is parsed and range-checked in read_connection_options. The
// password options that take a value have no default, so count() there tells whether the user gave
// one.
po::options_description connection_options() {
  po::options_description d("Connection options");
  d.add_options()
      ("host,H", po::value<std::string>()->default_value("127.0.0.1")->value_name("H"), "Broker host name or address")
      ("port,p", po::value<std::string>()->default_value("6688")->value_name("N"), "Broker TCP port")
      ("tls", po::bool_switch(), "use TLS 1.3 (the certificate is checked against the system's trust store)")
      ("pin", po::value<std::string>()->value_name("KEY"),
       "the Broker's AES-only X25519 public key (base64url), pinned when TLS is off")
      ("client-id,i", po::value<std::string>()->required()->value_name("ID"), "client identifier (required)")
      ("username,u", po::value<std::string>()->required()->value_name("NAME"), "user name (required)")
      ("password-file", po::value<std::string>()->value_name("FILE"), "read the password from the first line of FILE")
      ("password-stdin", po::bool_switch(), "read the password from the first line of standard input")
      ("password", po::value<std::string>()->value_name("PW"),
       "the password itself; avoid it: other users can read it in the process list and it stays in the shell "
       "history. Without any password option the password is asked for on the terminal, without echo");
  d.add(context_option());
  return d;
}

ConnectionOptions::~ConnectionOptions() { wipe_string(settings.password); }

ConnectionOptions read_connection_options(const po::variables_map& vm, const char* stdin_busy) {
  ConnectionOptions options;
  ConnectionSettings& o = options.settings;
  o.host = text_value(vm, "host");
  // The upper bound 65535 is the largest std::uint16_t, so the cast loses nothing.
  o.port = static_cast<std::uint16_t>(whole_number(vm, "port", 1, 65535));
  o.tls = flag(vm, "tls");
  o.aes_only_broker_public_key = text_value(vm, "pin");
  o.client_id = text_value(vm, "client-id");
  o.username = text_value(vm, "username");

  // A bool_switch has a default value and is counted even when not given, so --password-stdin is
  // tested with flag() and the other two with count(). Both --password-file and --password given
  // makes 2, which is refused before any source is read.
  const int sources = (vm.count("password-file") ? 1 : 0) + (flag(vm, "password-stdin") ? 1 : 0) +
                      (vm.count("password") ? 1 : 0);
  if (sources > 1) throw UsageError("give only one of --password-file, --password-stdin and --password");
  if (flag(vm, "password-stdin") && stdin_busy != nullptr) {
    throw UsageError(std::string("--password-stdin cannot be used with ") + stdin_busy +
                     ", which reads standard input; use --password-file");
  }
  if (vm.count("password-file")) {
    std::string text = read_small_file(vm["password-file"].as<std::string>(), kPasswordBytes);
    o.password = first_line(std::move(text));
  } else if (flag(vm, "password-stdin")) {
    std::string line;
    (void)read_line(stdin, line, kPasswordBytes);
    o.password = first_line(std::move(line));
  } else if (vm.count("password")) {
    o.password = vm["password"].as<std::string>();
  } else if (stdin_is_terminal()) {
    // The prompt goes to stderr, which keeps standard output for the subcommand's data.
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    termios saved{};
    const bool restore = ::tcgetattr(0, &saved) == 0;
    // Echo is changed only when the current settings could be read, since those are what gets put
    // back afterwards.
    if (restore) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(0, TCSAFLUSH, &quiet);
    }
    std::string line;
    (void)read_line(stdin, line, kPasswordBytes);
    if (restore) ::tcsetattr(0, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the line is ended here.
    std::fputc('\n', stderr);
    o.password = first_line(std::move(line));
  } else {
    throw UsageError("no password: use --password-file FILE or --password-stdin (standard input is not a terminal)");
  }
  // Holds for every source: an empty file, an empty first line or end of input all end up here,
  // before any connection is tried.
  if (o.password.empty()) throw CommandFailure("the password is empty");
  return options;
}

bool stop_requested() { return g_stop != 0; }

void install_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  // Without SA_RESTART a blocked write returns with EINTR instead of resuming. run_sub needs this:
  // its fflush fails, it sees stop_requested() and leaves the loop.
  sa.sa_flags = 0;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

StopSignalsHeld::StopSignalsHeld() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &stop, &saved_);
}

// Puts back the mask saved by the constructor rather than unblocking both signals, so one that was
// blocked before stays blocked. The mask belongs to a thread: construct and destroy the object on
// the same one.
StopSignalsHeld::~StopSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

Status connect_once(Runtime& runtime, const AppHandle& app, const ConnectionOptions& options) {
  return block_on(runtime, connect_session(app, options.settings));
}

void connect_or_fail(Runtime& runtime, const AppHandle& app, const ConnectionOptions& options) {
  auto connected = connect_once(runtime, app, options);
  if (!connected) throw CommandFailure(connected.error().text());
}

namespace {
awaitable<void> disconnect_task(AppHandle app) { (void)co_await disconnect_command(std::move(app)); }
}  // namespace

void disconnect(Runtime& runtime, const AppHandle& app) { block_on(runtime, disconnect_task(app)); }

std::shared_ptr<EventObserver> subscribe_observed(Runtime& runtime, const AppHandle& app,
                                                  const ConnectionOptions& options, SubscriptionRequest request,
                                                  Acknowledgement acknowledgement) {
  auto observer = std::make_shared<EventObserver>(8192, 8u << 20, acknowledgement);
  block_on(runtime, set_event_observer(app, observer));
  connect_or_fail(runtime, app, options);
  auto subscribed = block_on(runtime, subscribe(app, std::move(request)));
  if (!subscribed) throw CommandFailure(subscribed.error().text());
  return observer;
}

namespace {
awaitable<bool> has_session(AppHandle app) { co_return (co_await active(std::move(app))).has_value(); }
}  // namespace

void end_observed(Runtime& runtime, const AppHandle& app, EventObserver& observer,
                  const std::optional<std::string>& ended) {
  // The session is already gone, so there is nothing to close or drain; the observer and runtime
  // are shut down before the throw.
  if (ended) {
    observer.close();
    runtime.stop();
    throw CommandFailure(*ended);
  }
  // Asked before disconnect, which ends the session. Without an open session no "disconnected"
  // event is due, and the wait below would only cost its two seconds.
  const bool open = block_on(runtime, has_session(app));
  disconnect(runtime, app);
  if (open) {
    // The Broker answers CLOSE by closing the stream once it has read everything before it,
    // the last acknowledgements included. Leaving earlier, with records still unread on this
    // side, resets the connection, and a reset can discard what the Broker has not read yet.
    // Whatever arrives meanwhile is dropped unacknowledged.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::deque<ObservedEvent> events;
    bool closed = false;
    while (!closed) {
      const auto now = std::chrono::steady_clock::now();
      // The deadline is fixed once, so a steady flow of messages cannot prolong the wait: after
      // 1.5 s, take gets at most 500 ms more.
      if (now >= until) break;
      if (!observer.take(events, std::chrono::duration_cast<std::chrono::milliseconds>(until - now))) break;
      for (const auto& e : events) closed = closed || e.kind == "disconnected";
      events.clear();
    }
  }
  observer.close();
  runtime.stop();
}

}  // namespace zorv::cli
