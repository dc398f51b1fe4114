/*
 * Keeps named sets of command-line options as JSON files and merges them into the options of later
 * commands. Saving turns parsed options into one JSON object and writes it under a checked name;
 * showing and merging read it back through load, while listing looks only at file names. The two
 * key tables tie these steps together: run_save writes only the keys in them, and run_show and
 * apply_context look up only those. apply_context works on an already parsed variables map and
 * adds stored values as if they had been typed.
 */
#include "tools/cli/context.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/base/json_args.hpp"
#include "core/base/text.hpp"

namespace zorv::cli {

namespace {

// What a context may hold, by option name. A password is not among them.
constexpr const char* kSessionKeys[] = {"host", "port", "tls", "pin", "client-id", "username", "password-file"};
// apply_context takes either these keys or the session keys, never both, while run_save puts both
// groups into the same file.
constexpr const char* kManagementKeys[] = {"mgmt-host", "mgmt-port", "broker-key", "service-id", "key-file"};
constexpr std::size_t kContextFileLimit = 64 * 1024;

// A name becomes a file name inside the contexts folder: nothing in it may lead elsewhere.
void check_name(const std::string& name) {
  // Throws, so check_name ends at the first rule broken and later checks may rely on earlier ones.
  // The name goes through one_line because it is shown before its characters have been checked.
  const auto bad = [&](const char* why) {
    throw UsageError("invalid context name '" + one_line(name) + "' (" + why + ")");
  };
  if (name.empty()) bad("it is empty");
  // Counts bytes, not characters: with ".json" added a file name has at most 105 bytes, below the
  // 255 that common Linux file systems allow.
  if (name.size() > 100) bad("longer than 100 bytes");
  if (name.find('/') != std::string::npos) bad("it contains '/'");
  // front() needs a non-empty name, which the first check ensures. Refusing a leading dot rules
  // out "." and ".." and keeps names apart from the ".save-" temporaries, which run_list skips by
  // the same dot.
  if (name.front() == '.') bad("it starts with '.'");
  // one_line changes any text that holds a control character, so a name that comes back unchanged
  // has none.
  if (!is_valid_utf8(name) || one_line(name) != name) bad("it contains a control character");
}

std::string contexts_folder() {
  // The XDG base directory rules: a relative XDG_CONFIG_HOME is ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // An empty XDG_CONFIG_HOME fails the '/' test just like a relative one, and HOME is tried next.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.config";
  } else {
    throw CommandFailure("no folder for contexts: neither XDG_CONFIG_HOME nor HOME is an absolute path");
  }
  // With only HOME=/home/u set this gives /home/u/.config/zorv/contexts.
  return base + "/zorv/contexts";
}

// Joins without checking: callers run check_name first, since a '/' in the name would select
// another folder.
std::string context_path(const std::string& name) { return contexts_folder() + "/" + name + ".json"; }

// Creates the contexts folder (and its parents) when missing, and keeps it private.
std::string private_folder() {
  const std::string folder = contexts_folder();
  std::error_code ec;
  // A folder that already exists is no error here, so each save can call this.
  std::filesystem::create_directories(folder, ec);
  if (ec) throw CommandFailure("create " + folder + ": " + ec.message());
  // For /home/u/.config/zorv/contexts this is /home/u/.config/zorv. Only these two levels get
  // their mode set; the folders above them may belong to other programs too.
  const std::string parent = folder.substr(0, folder.rfind('/'));
  for (const std::string& f : {parent, folder}) {
    // Set explicitly, because create_directories is subject to the umask and leaves the mode of an
    // existing folder alone.
    if (::chmod(f.c_str(), 0700) != 0) throw CommandFailure("chmod " + f + ": " + std::strerror(errno));
  }
  return folder;
}

json load(const std::string& name) {
  // Checked before it becomes a path, whether the name came from the command line or from the
  // environment.
  check_name(name);
  const std::string path = context_path(name);
  // Only a missing file is reported as an unknown name; other access errors go on to the read
  // below.
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    throw CommandFailure("no context named '" + name + "' (" + path + " does not exist)");
  }
  const std::string text = read_small_file(path, kContextFileLimit);
  // With exceptions turned off, malformed text gives a discarded value. That is not an object, so
  // the next test covers syntax errors as well as arrays and scalars.
  json stored = json::parse(text, nullptr, false);
  if (!stored.is_object()) throw CommandFailure("read " + path + ": not a JSON object");
  return stored;
}

// A stored value as option text; "" when it is neither a string nor a number.
std::string option_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  // The parser types non-negative integers as unsigned, so a stored port 6688 comes back as
  // "6688"; a negative or fractional number falls through to the empty text.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  return "";
}

// The options that take a value have no defaults, so vm.count tells run_save which ones were
// really given. The switches are always present in the map and have to be read with flag().
po::options_description save_options() {
  po::options_description d("Context options");
  d.add_options()
      ("name", po::value<std::string>()->required()->value_name("NAME"), "the context's name (the bare argument)")
      ("host,H", po::value<std::string>()->value_name("H"), "Broker host name or address")
      ("port,p", po::value<std::string>()->value_name("N"), "Broker TCP port")
      ("tls", po::bool_switch(), "use TLS 1.3")
      ("pin", po::value<std::string>()->value_name("KEY"), "the Broker's AES-only X25519 public key (base64url)")
      ("client-id,i", po::value<std::string>()->value_name("ID"), "client identifier")
      ("username,u", po::value<std::string>()->value_name("NAME"), "user name")
      ("password-file", po::value<std::string>()->value_name("FILE"),
       "the file the password is read from (its absolute path is stored, never the password)")
      ("mgmt-host", po::value<std::string>()->value_name("H"), "management listener host")
      ("mgmt-port", po::value<std::string>()->value_name("N"), "management listener port")
      ("broker-key", po::value<std::string>()->value_name("KEY"), "the Broker's management X25519 public key")
      ("service-id", po::value<std::string>()->value_name("ID"), "management service identifier")
      ("key-file", po::value<std::string>()->value_name("PEM"), "the service's Ed25519 private key file (its path)")
      // Accepted only to be refused with a reason.
      ("password", po::value<std::string>()->value_name("PW"), "refused: a context never holds a password")
      ("password-stdin", po::bool_switch(), "refused: a context never holds a password");
  d.add(common_options());
  return d;
}

po::options_description name_options() {
  po::options_description d("Context");
  d.add_options()("name", po::value<std::string>()->required()->value_name("NAME"), "the context's name (the bare argument)");
  d.add(common_options());
  return d;
}

po::options_description list_options() { return common_options(); }

int run_save(const po::variables_map& vm) {
  const std::string name = text_value(vm, "name");
  check_name(name);
  // All usage errors are raised before private_folder is called, so a refused command creates
  // nothing on disk.
  if (vm.count("password") || flag(vm, "password-stdin")) {
    throw UsageError("a context never stores a password; give --password-file FILE (only its path is stored)");
  }
  ordered_json stored = ordered_json::object();
  for (const char* key : kSessionKeys) {
    if (std::string(key) == "tls") {
      // A switch cannot tell "not given" from "off", so only true is stored; a missing key means
      // the context says nothing about TLS.
      if (flag(vm, "tls")) stored["tls"] = true;
    } else if (std::string(key) == "port") {
      if (vm.count("port")) stored["port"] = whole_number(vm, "port", 1, 65535);
    } else if (std::string(key) == "password-file") {
      // Made absolute so that the context works from any current directory: saved in /home/u,
      // "keys/../pw" is stored as /home/u/pw. lexically_normal works on the text alone and does
      // not need the file to exist.
      if (vm.count(key)) stored[key] = std::filesystem::absolute(text_value(vm, key)).lexically_normal().string();
    } else if (vm.count(key)) {
      stored[key] = text_value(vm, key);
    }
  }
  for (const char* key : kManagementKeys) {
    if (std::string(key) == "mgmt-port") {
      if (vm.count(key)) stored[key] = whole_number(vm, key, 1, 65535);
    } else if (std::string(key) == "key-file") {
      if (vm.count(key)) stored[key] = std::filesystem::absolute(text_value(vm, key)).lexically_normal().string();
    } else if (vm.count(key)) {
      stored[key] = text_value(vm, key);
    }
  }
  if (stored.empty()) throw UsageError("nothing to save: give the options the context should hold");

  const std::string folder = private_folder();
  const std::string text = stored.dump(2) + "\n";
  // Written beside its final name and renamed over it, so that a reader never sees half a file.
  std::string temp = folder + "/.save-XXXXXX";
  // mkstemp writes the chosen name over the six X's, hence the mutable temp.data(). The temporary
  // lies in the same folder because rename cannot cross file systems.
  const int fd = ::mkstemp(temp.data());  // mode 0600
  if (fd < 0) throw CommandFailure("create a file in " + folder + ": " + std::strerror(errno));
  // A short count is a failure too, and close is checked because some file systems report a write
  // error only then.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  const std::string path = context_path(name);
  // The conditions stop at the first failure, so an incomplete file is never renamed and an
  // existing context of this name stays as it was.
  if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
    // Copied before unlink, which can change errno itself.
    const std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    throw CommandFailure("write " + path + ": " + reason);
  }
  std::fprintf(stderr, "zorv-cli: saved context %s in %s\n", name.c_str(), path.c_str());
  return 0;
}

int run_list(const po::variables_map&) {
  const std::string folder = contexts_folder();
  std::vector<std::string> names;
  // A missing folder means that nothing has been saved yet: the list is empty and the status 0.
  if (DIR* dir = ::opendir(folder.c_str()); dir != nullptr) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string file = entry->d_name;
      // "a.json" yields the name "a". The size test also keeps file.size() - 5 from wrapping
      // around for shorter names.
      if (file.empty() || file.front() == '.' || file.size() <= 5 || file.compare(file.size() - 5, 5, ".json") != 0) {
        continue;
      }
      names.push_back(file.substr(0, file.size() - 5));
    }
    ::closedir(dir);
  } else if (errno != ENOENT) {
    throw CommandFailure("read " + folder + ": " + std::strerror(errno));
  }
  std::sort(names.begin(), names.end());
  // A file put here by other means can have a name that check_name would refuse, so one_line keeps
  // it to a single line.
  for (const auto& n : names) std::printf("%s\n", one_line(n).c_str());
  return 0;
}

int run_show(const po::variables_map& vm) {
  const json stored = load(text_value(vm, "name"));
  // Walking the tables gives a fixed order whatever the file's own order, and leaves out keys that
  // are in neither. The tables differ in length, so they are passed as pointers to their first
  // elements, which also tell below which length applies.
  for (const auto* keys : {&kSessionKeys[0], &kManagementKeys[0]}) {
    const std::size_t n = keys == &kSessionKeys[0] ? std::size(kSessionKeys) : std::size(kManagementKeys);
    for (std::size_t i = 0; i < n; ++i) {
      const auto it = stored.find(keys[i]);
      if (it == stored.end()) continue;
      // Booleans are handled first, since option_text would give empty text for them.
      const std::string value = it->is_boolean() ? (it->get<bool>() ? "yes" : "no") : option_text(*it);
      // Fourteen columns fit "password-file:", the longest key with its colon.
      std::printf("%-14s %s\n", (std::string(keys[i]) + ":").c_str(), one_line(value).c_str());
    }
  }
  return 0;
}

int run_delete(const po::variables_map& vm) {
  const std::string name = text_value(vm, "name");
  check_name(name);
  const std::string path = context_path(name);
  // Removed without calling load, so a context whose content no longer parses can still be
  // deleted.
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) throw CommandFailure("no context named '" + name + "'");
    throw CommandFailure("delete " + path + ": " + std::strerror(errno));
  }
  return 0;
}

}  // namespace

// The ZORV_CONTEXT fallback is resolved in apply_context, not as a default value of this option.
po::options_description context_option() {
  po::options_description d("Context");
  d.add_options()("context", po::value<std::string>()->value_name("NAME"),
                  "take the options not given here from the saved context NAME (default: $ZORV_CONTEXT)");
  return d;
}

void apply_context(const po::options_description& desc, po::variables_map& vm) {
  // A subcommand that does not declare --context is left alone even when ZORV_CONTEXT is set. The
  // false asks for the exact name, not a prefix.
  if (desc.find_nothrow("context", false) == nullptr) return;
  std::string name = text_value(vm, "context");
  if (name.empty()) {
    const char* env = std::getenv("ZORV_CONTEXT");
    if (env == nullptr || env[0] == '\0') return;
    name = env;
  }
  const json stored = load(name);
  const bool management = desc.find_nothrow("mgmt-host", false) != nullptr;
  // Any password source on the command line displaces the stored password-file. With
  // --password-stdin, for example, password-file itself was not given, so the test for each key in
  // take would let the stored path through as a second source.
  const bool password_given = vm.count("password-file") || flag(vm, "password-stdin") || vm.count("password");
  std::vector<std::string> args;
  const auto take = [&](const char* key) {
    const auto it = stored.find(key);
    if (it == stored.end() || desc.find_nothrow(key, false) == nullptr) return;
    // Defaulted values are in the map as well: without the defaulted() test, the default mgmt-port
    // 6689 would win over a stored port.
    if (vm.count(key) && !vm[key].defaulted()) return;  // the command line wins
    const std::string k(key);
    if (k == "tls") {
      // A switch takes no value, so it is added bare, and only when the stored value is true.
      if (it->is_boolean() && it->get<bool>()) args.push_back("--tls");
      return;
    }
    if (k == "password-file" && password_given) return;
    // The "--key=value" form keeps a value that begins with '-' from being read as another option.
    args.push_back("--" + k + "=" + option_text(*it));
  };
  if (management) {
    for (const char* key : kManagementKeys) take(key);
  } else {
    for (const char* key : kSessionKeys) take(key);
  }
  // A second store fills gaps and replaces defaults but keeps values set earlier. It must come
  // before po::notify, which checks required(): otherwise an option supplied by the context would
  // be reported as missing.
  po::store(po::command_line_parser(args).options(desc).run(), vm);
}

// The closing "name" of an entry is the option that the bare argument fills; context list takes no
// such argument.
std::vector<Subcommand> context_subcommands() {
  return {
      {"context save", "save connection and management options under a name",
       "zorv-cli context save NAME [connection options] [management options]",
       "Stores the options given (host, port, TLS, pin, client ID, user name, the password file's path, and\n"
       "the management listener's host, port, key, service ID and key file) in\n"
       "$XDG_CONFIG_HOME/zorv/contexts/NAME.json (default ~/.config/zorv/contexts/), readable only by you.\n"
       "A password is never stored. Any subcommand then takes them with --context NAME or ZORV_CONTEXT=NAME;\n"
       "options given on its command line win.\n"
       "\nExample:\n"
       "  zorv-cli context save local -p 6688 -i c1 -u alice --password-file ~/.zorv-pw\n"
       "  zorv-cli sub --context local -t 'sensors/#'\n",
       &save_options, &run_save, "name"},
      {"context list", "list the saved contexts", "zorv-cli context list", "Prints one name per line.\n",
       &list_options, &run_list},
      {"context show", "show what a saved context holds", "zorv-cli context show NAME",
       "Prints each stored option on its own line.\n", &name_options, &run_show, "name"},
      {"context delete", "delete a saved context", "zorv-cli context delete NAME", "Removes the context's file.\n",
       &name_options, &run_delete, "name"},
  };
}

}  // namespace zorv::cli
