/*
 * Finds embedded files by request path and inflates them. The lookups return a pointer to an entry
 * or null, and that entry still holds gzip bytes, so callers pass its span to gunzip to get the
 * content. Nothing is cached, so a second call inflates again.
 */
#include "app/assets/assets.hpp"

#include <zlib.h>

#include <algorithm>

namespace zorv {

const EmbeddedFile* find_asset(std::string_view path) {
  path = path.substr(0, path.find('?'));
  if (path == "/") path = "/index.html";
  for (const auto& file : embedded_page_files()) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

const EmbeddedFile* find_icon() {
  auto files = embedded_icon_files();
  return files.empty() ? nullptr : &files.front();
}

Result<std::string> gunzip(std::span<const std::uint8_t> data, std::size_t max_size) {
  z_stream zs{};
  // 16 + MAX_WBITS: a gzip wrapper, not a raw zlib stream.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return fail("cannot start zlib inflation");
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  std::string out;
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // At the top of the loop out holds at most max_size bytes, so chunk is at least 1. The extra
    // byte exposes an oversized result: with max_size 10, out can reach 11 bytes and the size
    // check below fails.
    const std::size_t chunk = std::min<std::size_t>(64 * 1024, max_size + 1 - out.size());
    const std::size_t before = out.size();
    out.resize(before + chunk);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    zs.avail_out = static_cast<uInt>(chunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(before + (chunk - zs.avail_out));
    // Z_BUF_ERROR means no progress was possible; with the input used up, the stream stopped
    // before its end.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) return fail("compressed data is truncated");
    if (rc != Z_OK && rc != Z_STREAM_END) return fail(std::string("compressed data is corrupt: ") + (zs.msg ? zs.msg : "inflate failed"));
    if (out.size() > max_size) return fail("inflated data exceeds " + std::to_string(max_size) + " bytes");
  }
  if (zs.avail_in != 0) return fail("compressed data has trailing bytes");
  return out;
}

}  // namespace zorv
