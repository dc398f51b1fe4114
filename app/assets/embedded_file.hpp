#pragma once
// Files compiled into the executable, gzip-compressed at build time (embed_files.py).
#include <cstdint>
#include <span>
#include <string_view>

namespace zorv {

struct EmbeddedFile {
  std::string_view path;          // "/index.html", "/assets/app.js", ...
  std::string_view content_type;  // the Content-Type it is served with
  std::span<const std::uint8_t> gzip;
};

// The page: index.html, assets/app.js and assets/app.css.
std::span<const EmbeddedFile> embedded_page_files();
// The application icon (icons/icon.png of the project) as "/icon.png".
std::span<const EmbeddedFile> embedded_icon_files();

}  // namespace zorv
