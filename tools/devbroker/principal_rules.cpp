/*
 * Holds a principal description to its size, text and pattern limits, from identity through kind
 * and topic patterns to delivery grants. The first broken rule ends the check, so a refusal names
 * one problem even when several exist.
 */
#include "tools/devbroker/principal_rules.hpp"

#include "core/base/text.hpp"
#include "tools/devbroker/topic.hpp"

namespace zorv::devbroker {

namespace {
bool has_control(std::string_view text) {
  for (unsigned char c : text) {
    // With a signed char, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters; unsigned keeps them apart.
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

tl::unexpected<BrokerRefusal> invalid(std::string message) { return refuse("invalid_principal", std::move(message)); }
}  // namespace

bool valid_identity(std::string_view text) {
  // Lengths are in bytes, so 64 two-byte letters just fit.
  return !text.empty() && text.size() <= kMaxIdentityBytes && is_valid_utf8(text) && !has_control(text) &&
         !is_blank(text);
}

Outcome<void> check_principal(const Principal& p) {
  if (!valid_identity(p.client_id) || !valid_identity(p.username)) {
    return invalid("client ID and username must be 1 to 128 printable UTF-8 bytes");
  }
  if (p.principal_kind.size() > 64 || !is_valid_utf8(p.principal_kind) || has_control(p.principal_kind) ||
      is_blank(p.principal_kind)) {
    return invalid("principal kind must be 1 to 64 printable UTF-8 bytes");
  }
  // Each list has its own limit: 256 patterns in both pass, 257 in either do not.
  if (p.publish.size() > kMaxPatterns || p.subscribe.size() > kMaxPatterns) {
    return invalid("too many topic patterns");
  }
  for (const auto& pattern : p.publish) {
    if (!valid_filter(pattern)) return invalid("invalid publish pattern");
  }
  for (const auto& pattern : p.subscribe) {
    if (!valid_filter(pattern)) return invalid("invalid subscribe pattern");
  }
  if (p.delivery_grants.size() > kMaxGrants) return invalid("too many delivery grants");
  for (const auto& g : p.delivery_grants) {
    if (!valid_filter(g.topic_filter)) return invalid("invalid delivery grant topic filter");
    // Only a shared grant goes on to the share group check.
    if (g.delivery_mode == "broadcast") continue;
    if (g.delivery_mode != "shared") return invalid("delivery mode must be \"broadcast\" or \"shared\"");
    if (!valid_identity(g.share_group)) return invalid("a shared delivery grant needs a share group");
  }
  return {};
}

}  // namespace zorv::devbroker
