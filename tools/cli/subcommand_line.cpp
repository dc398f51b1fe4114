// Finding the subcommand, reading its options, and turning failures into exit statuses.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "core/base/text.hpp"
#include "core/base/version.hpp"
#include "tools/cli/commands.hpp"
#include "tools/cli/context.hpp"

namespace zorv::cli {

const std::vector<Subcommand>& subcommands() {
  // Built once, on the first call. find() hands out pointers into this vector, so it must not
  // change afterwards.
  static const std::vector<Subcommand> all = [] {
    std::vector<Subcommand> v{sub_subcommand(), pub_subcommand(), ping_subcommand()};
    for (auto& s : principals_subcommands()) v.push_back(s);
    for (auto& s : bench_subcommands()) v.push_back(s);
    for (auto& s : context_subcommands()) v.push_back(s);
    return v;
  }();
  return all;
}

namespace {

constexpr const char* kOverviewHead =
    "usage: zorv-cli                      (JSON lines on standard input: the command surface for scripts)\n"
    "       zorv-cli SUBCOMMAND [OPTIONS]\n"
    "       zorv-cli help [SUBCOMMAND]\n"
    "       zorv-cli --help | --version\n"
    "\nSubcommands:\n";

constexpr const char* kOverviewTail =
    "\nConnection options shared by sub, pub, ping and bench: -H/--host H (default 127.0.0.1),\n"
    "-p/--port N (default 6688), --tls, --pin KEY, -i/--client-id ID, -u/--username NAME, and the\n"
    "password from --password-file FILE, --password-stdin, or a prompt without echo on a terminal.\n"
    "--context NAME (or ZORV_CONTEXT) takes them from a saved context; options given on the command\n"
    "line win.\n"
    "\nExit status: 0 on success, 1 when the command failed, 2 for a bad command line, 130 when\n"
    "interrupted before its work was done.\n"
    "Run 'zorv-cli help SUBCOMMAND' for the options of one subcommand.\n";

std::string overview() {
  std::string text = kOverviewHead;
  for (const auto& s : subcommands()) {
    std::string name(s.name);
    // Pads short names to 20 columns; taking the larger size keeps a longer name whole instead of
    // cutting it.
    name.resize(std::max<std::size_t>(name.size(), 20), ' ');
    text += "  " + name + "  " + std::string(s.summary) + "\n";
  }
  return text + kOverviewTail;
}

std::string help_text(const Subcommand& s) {
  std::ostringstream out;
  std::string summary(s.summary);
  // The summary must not be empty, as its first character is written. toupper is undefined for
  // negative values, hence the cast to unsigned char.
  summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  out << "usage: " << s.synopsis << "\n\n" << summary << ".\n\n" << s.options() << "\n" << s.details;
  return out.str();
}

// The subcommand named by the first one or two arguments; `used` tells how many.
const Subcommand* find(const std::vector<std::string>& args, std::size_t& used) {
  // A one-word name matches on the first argument alone, a two-word name needs both: "bench pub
  // --help" sets `used` to 2 and leaves "--help" for the option parser. When nothing matches,
  // `used` keeps the caller's value.
  for (const auto& s : subcommands()) {
    const std::string name(s.name);
    const auto space = name.find(' ');
    if (space == std::string::npos) {
      if (!args.empty() && args[0] == name) {
        used = 1;
        return &s;
      }
    } else if (args.size() >= 2 && args[0] == name.substr(0, space) && args[1] == name.substr(space + 1)) {
      used = 2;
      return &s;
    }
  }
  return nullptr;
}

// The actions of a two-word group ("list, add, update, delete"), or "" when `word` is none.
std::string group_actions(const std::string& word) {
  std::string actions;
  for (const auto& s : subcommands()) {
    const std::string name(s.name);
    const auto space = name.find(' ');
    // One-word subcommands have no space and so add nothing; callers read an empty result as "not
    // a group".
    if (space != std::string::npos && name.substr(0, space) == word) {
      actions += (actions.empty() ? "" : ", ") + name.substr(space + 1);
    }
  }
  return actions;
}

// Returns the exit status 2, so callers can return the call itself. The usage text has to bring
// its own final newline.
int usage_error(const std::string& where, const std::string& message, const std::string& usage) {
  std::fprintf(stderr, "zorv-cli%s: %s\n%s", where.c_str(), message.c_str(), usage.c_str());
  return 2;
}

std::string short_usage(const Subcommand& s) {
  return "usage: " + std::string(s.synopsis) + "\nRun 'zorv-cli help " + std::string(s.name) +
         "' for the options.\n";
}

std::string top_usage() {
  return "usage: zorv-cli SUBCOMMAND [OPTIONS]   (sub, pub, ping, principals, bench, context, help)\n"
         "Run 'zorv-cli help' for the list.\n";
}

// Edit distance between two option names (insertions, deletions, substitutions, swaps).
std::size_t distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b. The first
  // row and column compare with an empty string, which takes one edit per character.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbouring letters in swapped order cost one edit, so "hsot" is 1 away from "host"
      // instead of 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// "; did you mean --filter?" for the option nearest to an unknown one, or "" when none is near.
std::string suggestion(const po::options_description& desc, const std::string& unknown) {
  std::string typed = unknown;
  while (!typed.empty() && typed.front() == '-') typed.erase(0, 1);
  // Drops an attached value, so "--hots=x" is compared as "hots" and the value does not add to the
  // distance.
  if (const auto eq = typed.find('='); eq != std::string::npos) typed.resize(eq);
  // A single letter is within two edits of every two-letter name, so it gets no suggestion.
  if (typed.size() < 2) return "";
  std::string best;
  std::size_t best_distance = 3;  // farther than two edits is a different word
  for (const auto& option : desc.options()) {
    const std::string name = option->long_name();
    if (name.empty()) continue;
    std::size_t d = distance(typed, name);
    // A typed prefix of three or more letters counts as two edits however much is left out: "user"
    // is four insertions from "username" but still suggests it. A real one-edit match beats it,
    // and on a tie the option listed first stays.
    if (d >= best_distance && typed.size() >= 3 && name.rfind(typed, 0) == 0) d = 2;  // an abbreviation
    if (d < best_distance) {
      best_distance = d;
      best = name;
    }
  }
  return best.empty() ? "" : "; did you mean --" + best + "?";
}

int run_one(const Subcommand& s, const std::vector<std::string>& rest) {
  const std::string where = " " + std::string(s.name);
  po::variables_map vm;
  const auto desc = s.options();
  try {
    // With guessing off, Boost does not complete "--user" to "--username"; it throws
    // unknown_option, which suggestion() then answers.
    const int style = po::command_line_style::default_style & ~po::command_line_style::allow_guessing;
    po::positional_options_description operands;  // only an operand option takes a bare argument
    // The count of 1 makes a second bare argument a parse error. Without an operand the
    // description stays empty, and the first bare argument is already refused.
    if (s.operand != nullptr) operands.add(s.operand, 1);
    po::store(po::command_line_parser(rest).options(desc).positional(operands).style(style).run(), vm);
    // Help and version are answered before apply_context and notify, so neither a context problem
    // nor a missing required option can keep the user from reading them.
    if (vm.count("help")) {
      std::fputs(help_text(s).c_str(), stdout);
      return 0;
    }
    if (vm.count("version")) {
      // Prints by length, so the version text need not end in NUL.
      std::printf("zorv-cli %.*s\n", static_cast<int>(version().size()), version().data());
      return 0;
    }
    // Runs after store, when the command line's values are already in vm, and before notify, which
    // checks required options and calls the notifiers.
    apply_context(desc, vm);
    po::notify(vm);
  } catch (const po::unknown_option& e) {
    return usage_error(where, e.what() + suggestion(desc, e.get_option_name()), short_usage(s));
  } catch (const po::error& e) {
    return usage_error(where, e.what(), short_usage(s));
  } catch (const UsageError& e) {
    return usage_error(where, e.what(), short_usage(s));
  } catch (const CommandFailure& e) {
    std::fprintf(stderr, "zorv-cli: %s\n", one_line(e.what()).c_str());
    return 1;
  }
  try {
    // The subcommand's return value becomes the exit status. Only failures thrown from here can be
    // printed as a report of several lines; those from the option stage above are put on one line.
    return s.run(vm);
  } catch (const UsageError& e) {
    return usage_error(where, e.what(), short_usage(s));
  } catch (const CommandFailure& e) {
    if (e.report) {
      std::fprintf(stderr, "%s\n", e.what());
    } else {
      // Failures can carry text a peer chose: shown as one line of data.
      std::fprintf(stderr, "zorv-cli: %s\n", one_line(e.what()).c_str());
    }
    return 1;
  }
}

}  // namespace

int run_subcommand_line(const std::vector<std::string>& args) {
  // The caller must pass at least one argument, since front() on an empty vector is undefined.
  const std::string& first = args.front();
  if (first == "--help" || first == "-h") {
    if (args.size() > 1) return usage_error("", "unexpected argument '" + args[1] + "'", top_usage());
    std::fputs(overview().c_str(), stdout);
    return 0;
  }
  if (first == "--version") {
    if (args.size() > 1) return usage_error("", "unexpected argument '" + args[1] + "'", top_usage());
    std::printf("zorv-cli %.*s\n", static_cast<int>(version().size()), version().data());
    return 0;
  }
  if (first == "help") {
    std::vector<std::string> topic(args.begin() + 1, args.end());
    if (topic.empty()) {
      std::fputs(overview().c_str(), stdout);
      return 0;
    }
    std::size_t used = 0;
    // The whole topic has to be used up: "help sub extra" finds "sub" with used = 1 of 2 words and
    // falls through to the error.
    if (const Subcommand* s = find(topic, used); s != nullptr && used == topic.size()) {
      std::fputs(help_text(*s).c_str(), stdout);
      return 0;
    }
    if (topic.size() == 1 && !group_actions(topic[0]).empty()) {
      std::string text;
      for (const auto& s : subcommands()) {
        // The added space makes the match end at a whole word, so "bench" selects "bench pub" but
        // not a name that merely starts with the same letters.
        if (std::string(s.name).rfind(topic[0] + " ", 0) == 0) text += help_text(s) + "\n";
      }
      std::fputs(text.c_str(), stdout);
      return 0;
    }
    return usage_error(" help", "no such subcommand: " + topic[0], top_usage());
  }
  std::size_t used = 0;
  const Subcommand* s = find(args, used);
  if (s == nullptr) {
    // A group word without a valid action gets its own message: "bench" alone reports a missing
    // action, "bench foo" an unknown one, and both list the actions that exist.
    const std::string actions = group_actions(first);
    if (!actions.empty()) {
      const std::string message = args.size() < 2 ? "missing action (" + actions + ")"
                                                  : "unknown action '" + args[1] + "' (expected " + actions + ")";
      return usage_error(" " + first, message, "Run 'zorv-cli help " + first + "' for the actions.\n");
    }
    return usage_error("", "unknown subcommand '" + first + "'", top_usage());
  }
  // Passes on only what follows the name: for "bench pub --help", used is 2 and run_one gets just
  // "--help".
  return run_one(*s, std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(used), args.end()));
}

}  // namespace zorv::cli
