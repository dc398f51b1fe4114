#include "tools/devbroker/topic.hpp"

#include "core/base/text.hpp"

namespace zorv::devbroker {

namespace {

// Splits off the first level of `rest`; `rest` becomes what follows its "/" (and `more`
// tells whether there was one, since "a/" has an empty second level).
struct Levels {
  std::string_view rest;
  bool more = true;

  std::string_view next() {
    auto slash = rest.find('/');
    std::string_view level = rest.substr(0, slash);
    if (slash == std::string_view::npos) {
      rest = {};
      more = false;
    } else {
      rest.remove_prefix(slash + 1);
    }
    return level;
  }
};

bool basic_text(std::string_view text) {
  return !text.empty() && text.size() <= kMaxTopicBytes && is_valid_utf8(text) &&
         text.find('\0') == std::string_view::npos;
}

}  // namespace

bool valid_topic(std::string_view topic) {
  return basic_text(topic) && topic.find_first_of("+#") == std::string_view::npos;
}

bool valid_filter(std::string_view filter) {
  if (!basic_text(filter)) return false;
  Levels levels{filter};
  while (levels.more) {
    auto level = levels.next();
    if (level.find_first_of("+#") == std::string_view::npos) continue;
    if (level == "+") continue;
    if (level == "#" && !levels.more) continue;
    return false;
  }
  return true;
}

bool topic_matches(std::string_view filter, std::string_view topic) { return filter_covers(filter, topic); }

bool filter_covers(std::string_view outer, std::string_view inner) {
  Levels o{outer};
  Levels i{inner};
  while (o.more) {
    auto a = o.next();
    if (a == "#") return true;  // covers the rest, including nothing at all
    if (!i.more) return false;
    auto b = i.next();
    if (b == "#") return false;  // only "#" covers "#"
    if (a == "+") continue;      // one level: a name or another "+"
    if (b == "+" || a != b) return false;
  }
  return !i.more;
}

}  // namespace zorv::devbroker
