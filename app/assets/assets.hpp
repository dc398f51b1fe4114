#pragma once
// The embedded page as both front ends serve it: lookup by request path, inflation, and the
// headers that go with every response.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/assets/embedded_file.hpp"
#include "core/base/error.hpp"

namespace zorv {

// No inline script or style, nothing from elsewhere, no framing, no form targets.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
inline constexpr std::string_view kContentTypeOptions = "nosniff";

// The page file served at `path` ("/" is the document; a query is not part of the path),
// or null when there is none.
const EmbeddedFile* find_asset(std::string_view path);

// The application icon, or null when it was not embedded.
const EmbeddedFile* find_icon();

// Inflates gzip data. Fails on corrupt or truncated input, trailing bytes, or an output
// larger than `max_size`.
Result<std::string> gunzip(std::span<const std::uint8_t> data, std::size_t max_size = 32u << 20);

}  // namespace zorv
