#pragma once
// Reading and writing one management frame on a connection.
#include <boost/asio/ip/tcp.hpp>

#include "core/base/async.hpp"
#include "core/base/buffered_reader.hpp"
#include "core/base/json_args.hpp"
#include "core/management/management_crypto.hpp"

namespace zorv {

// Writes `value` as one frame, length prefix and body in full.
// Errors: those of management_encode_frame; the I/O error.
awaitable<Status> management_write_frame(asio::ip::tcp::socket& socket, ManagementCrypto& crypto, const json& value);

// Reads one frame through `reader` and returns its payload. The length is checked before the
// body is allocated or read. Errors: "management frame exceeds the client limit", an
// end-of-file error inside the prefix or the body, the I/O error, and those of
// management_decode_frame_body.
awaitable<Result<json>> management_read_frame(BufferedReader<asio::ip::tcp::socket>& reader, ManagementCrypto& crypto);

}  // namespace zorv
