#pragma once
// Small text helpers of the management channel.
#include <string>
#include <string_view>

namespace zorv {

// `text` without ASCII white space at either end.
std::string_view trim_ascii(std::string_view text);
// True when `text` is empty or only ASCII white space.
bool is_blank(std::string_view text);
// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);
// Overwrites the whole buffer of `text` (not only its length) and empties it.
void wipe_string(std::string& text);

}  // namespace zorv
