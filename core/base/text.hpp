#pragma once
// Small text helpers shared by every part of the tree.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorv {

// `text` without ASCII white space at either end.
std::string_view trim_ascii(std::string_view text);
// True when `text` is empty or only ASCII white space. The management channel's required fields
// (and the dev Broker's) are tested with this one; the session's use has_non_space below. The two
// differ only for Unicode white space such as U+00A0: keep each where it is.
bool is_blank(std::string_view text);
// The text without leading and trailing white space (Unicode sense).
std::string_view trim_space(std::string_view text);
// True when the text holds at least one character that is not white space (Unicode sense): the
// test of the session's required settings and of the pinned key. See is_blank.
bool has_non_space(std::string_view text);
// The text with A-Z made a-z; other bytes as they are.
std::string ascii_lower(std::string_view text);
// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);
// `text` with each byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// The most characters of peer text that enter an error, a note, an event or the guidance.
inline constexpr std::size_t kPeerTextLimit = 512;

// Text that came from a peer (a Broker's error code or message, a management listener's
// message), made safe to show as one line of data: every control character (C0 including CR,
// LF and TAB, DEL, C1, and the Unicode line and paragraph separators) becomes a space, an
// invalid UTF-8 byte becomes U+FFFD, and text longer than `limit` characters keeps its first
// limit-1 characters followed by "…".
std::string peer_text(std::string_view text, std::size_t limit = kPeerTextLimit);
// The same without the length cap: only the replacements.
std::string one_line(std::string_view text);

// Makes `to` hold `from` (nothing when absent), keeping the memory `to` already has: the
// reused slots of the bounded logs are written this way.
void assign_text(std::optional<std::string>& to, std::optional<std::string_view> from);

// Overwrites the whole buffer of `text` (not only its length) and empties it.
void wipe_string(std::string& text);

}  // namespace zorv
