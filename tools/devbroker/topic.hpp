#pragma once
// Topic names and filters. Levels are separated by "/"; in a filter "+" stands for exactly
// one level and "#", allowed only as the last level, for all remaining levels (none included).
#include <cstddef>
#include <string_view>

namespace zorv::devbroker {

inline constexpr std::size_t kMaxTopicBytes = 512;

// A topic to publish to: 1..kMaxTopicBytes bytes, valid UTF-8, no wildcard characters.
bool valid_topic(std::string_view topic);
// A filter: 1..kMaxTopicBytes bytes, valid UTF-8, "+" only as a whole level, "#" only as the
// whole last level.
bool valid_filter(std::string_view filter);

// True when `filter` matches the topic `topic` (both assumed valid).
bool topic_matches(std::string_view filter, std::string_view topic);

// True when every topic that `inner` matches is also matched by `outer` (both valid filters).
// A plain topic is a filter without wildcards, so this also answers "may publish to".
bool filter_covers(std::string_view outer, std::string_view inner);

}  // namespace zorv::devbroker
