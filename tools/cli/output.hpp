#pragma once
// Text that zorv-cli writes for people and scripts, made from data it does not control.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/json_args.hpp"

namespace zorv::cli {

// `value` as compact JSON, with invalid UTF-8 replaced and the C1 controls (U+0080 to U+009F),
// which some terminals obey, escaped as \u0080... like the C0 ones (DEL and the line and
// paragraph separators too): the text stays valid JSON and parses back to the same value.
std::string json_text(const ordered_json& value);

// True when `text` holds a control character (C0 including CR, LF and TAB, DEL, C1) or a
// Unicode line or paragraph separator.
bool has_control(std::string_view text);

// Appends `bytes` as text for one terminal line: invalid UTF-8 becomes U+FFFD and every control
// character a space, so that one message stays one line.
void append_line_text(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace zorv::cli
