/*
 * Turns headers and payloads into sealed or plain wire records, and takes such records apart again
 * with strict checks. The path out is take_send_sequence(), header text, prefix, then sealing in
 * place; the path in is prefix checks, header checks, then opening. A PeerProtection carries state
 * from record to record, so it has to see the records of each direction in rising sequence order.
 * Malformed input comes back as an error text or an empty optional, while failed key setup,
 * sealing or random generation throws.
 */
#include "broker_wire.hpp"

#include <openssl/rand.h>

#include <stdexcept>

#include "support/raw_record.hpp"

namespace zorv::test {

namespace {
// The index of a character is its six-bit value; b64_value() is the inverse and must change
// together with this.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives -1 for anything outside the alphabet, including '+', '/' and the padding '='.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Four prefix bytes, then the sequence number in big-endian order: seq 258 ends the nonce with the
// bytes 1 and 2. A nonce must not repeat under one key, hence one number per record and a separate
// prefix for each direction.
std::array<std::uint8_t, 12> nonce_of(const Prefix4& prefix, std::uint64_t seq) {
  std::array<std::uint8_t, 12> n{};
  std::copy(prefix.begin(), prefix.end(), n.begin());
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
  return n;
}

}  // namespace

std::string b64url(std::span<const std::uint8_t> bytes) {
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two characters, its last four bits zero: 0xFF becomes "_w" (63, then
  // 48). Two leftover bytes give three characters.
  if (rest == 1) {
    std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<Bytes> b64url_decode(std::string_view text) {
  // A single character left after whole groups of four holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = b64_value(c);
    if (v < 0) return std::nullopt;
    // Old bits are shifted out at the top of acc; the low `bits` bits are what still counts. For
    // "_w" acc reaches 0xFF0 with 12 bits, so 0xFF is emitted and four zero bits remain. "_x"
    // would leave a 1 there and is refused below.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;  // non-canonical tail
  return out;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes failed");
  return out;
}

// The two ends need the same key and swapped prefixes, so that what one seals the other can open.
PeerProtection::PeerProtection(std::span<const std::uint8_t, 32> key, Prefix4 send_prefix, Prefix4 receive_prefix)
    : cipher_([&] {
        auto c = crypto::Aes256Gcm::create(key);
        if (!c) throw std::runtime_error("AES-256-GCM key setup failed");
        return std::move(*c);
      }()),
      send_prefix_(send_prefix),
      receive_prefix_(receive_prefix) {}

// Uses the number it is given and leaves next_send_ alone; the caller takes a number from
// take_send_sequence() first, because the header has to contain it before sealing.
std::array<std::uint8_t, 16> PeerProtection::seal(std::uint64_t seq, std::span<const std::uint8_t> aad,
                                                  std::span<std::uint8_t> data) {
  std::array<std::uint8_t, 16> tag{};
  auto nonce = nonce_of(send_prefix_, seq);
  if (!cipher_.seal(nonce, aad, data, tag)) throw std::runtime_error("seal failed");
  return tag;
}

std::string PeerProtection::open(std::uint64_t seq, std::span<const std::uint8_t> aad, std::span<std::uint8_t> data,
                                 std::span<const std::uint8_t, 16> tag) {
  // Gaps are allowed, repeats and steps back are not: after 1, number 5 passes and 3 is then
  // refused. As last_received_ starts at 0, number 0 is refused too.
  if (seq <= last_received_) return "sequence " + std::to_string(seq) + " not above " + std::to_string(last_received_);
  last_received_ = seq;
  auto nonce = nonce_of(receive_prefix_, seq);
  if (!cipher_.open(nonce, aad, data, tag)) return "tag does not verify";
  return "";
}

Bytes encode_wire(std::uint16_t magic, std::uint8_t type, json header, std::span<const std::uint8_t> payload,
                  PeerProtection* seal) {
  std::uint64_t seq = 0;
  if (seal != nullptr) {
    seq = seal->take_send_sequence();
    // `header` is this function's own copy, so the caller's object stays without seq. It must be
    // an object or null here, since nlohmann throws on a string key for other types.
    header["seq"] = seq;
  }
  const std::string text = header.dump();
  Bytes out;
  out.reserve(wire::PREFIX + text.size() + payload.size() + wire::TAG);
  // payload_length leaves the tag out; flag 1 tells the reader to expect it. With the header
  // {"seq":1} and 5 payload bytes, a sealed record has 11 + 9 + 5 + 16 = 41 bytes.
  const auto prefix = raw_prefix(RawPrefix{type, static_cast<std::uint8_t>(seal != nullptr ? 1 : 0),
                                           static_cast<std::uint16_t>(text.size()),
                                           static_cast<std::uint32_t>(payload.size()), magic});
  out.insert(out.end(), prefix.begin(), prefix.end());
  out.insert(out.end(), text.begin(), text.end());
  const std::size_t body = out.size();
  out.insert(out.end(), payload.begin(), payload.end());
  if (seal != nullptr) {
    // Prefix and header travel readable but are authenticated, so changing a type, a length or seq
    // makes the tag fail.
    Bytes aad(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(body));
    auto tag = seal->seal(seq, aad, std::span(out.data() + body, payload.size()));
    out.insert(out.end(), tag.begin(), tag.end());
  }
  return out;
}

// Reads 11 bytes without checking, so the caller must have made sure they are there. Numbers are
// big-endian.
WirePrefix read_prefix(std::span<const std::uint8_t> b) {
  WirePrefix p{};
  p.magic = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
  p.version = b[2];
  p.type = b[3];
  p.flags = b[4];
  p.header_length = static_cast<std::uint16_t>((b[5] << 8) | b[6]);
  // Widened before the shift, because a byte promotes to int and a high one shifted by 24 would
  // reach the sign bit.
  p.payload_length = (std::uint32_t{b[7]} << 24) | (std::uint32_t{b[8]} << 16) | (std::uint32_t{b[9]} << 8) | b[10];
  return p;
}

Parsed decode_wire(std::span<const std::uint8_t> bytes, std::uint16_t magic, PeerProtection* open) {
  if (bytes.size() < wire::PREFIX) return {std::nullopt, "shorter than a prefix"};
  const WirePrefix p = read_prefix(bytes);
  if (p.magic != magic) return {std::nullopt, "wrong magic"};
  if (p.version != 1) return {std::nullopt, "wrong version"};
  if (p.flags > 1) return {std::nullopt, "wrong flags"};
  if (p.header_length > 1024 || p.payload_length > 65536) return {std::nullopt, "over the limits"};
  // Trailing bytes are refused as well as missing ones. From here on the header, payload and tag
  // offsets lie within `bytes`.
  if (bytes.size() != wire::PREFIX + p.body()) return {std::nullopt, "length does not match the prefix"};

  WireRecord r;
  r.magic = p.magic;
  r.version = p.version;
  r.type = p.type;
  r.flags = p.flags;
  r.raw.assign(bytes.begin(), bytes.end());
  r.header_text.assign(bytes.begin() + wire::PREFIX, bytes.begin() + wire::PREFIX + p.header_length);
  r.header = json::parse(r.header_text, nullptr, false);
  if (r.header.is_discarded()) return {std::nullopt, "header is not JSON"};
  // Serialising again gives the one accepted spelling, so {"b":1,"a":2}, added spaces or a
  // repeated key differ from it and are refused.
  if (r.header_text != r.header.dump()) return {std::nullopt, "header is not compact with sorted keys"};
  const std::size_t payload_at = wire::PREFIX + p.header_length;
  r.payload.assign(bytes.begin() + payload_at, bytes.begin() + payload_at + p.payload_length);
  if (r.header.is_object()) {
    // A negative or text seq counts as absent, which makes a protected record fail below.
    if (auto it = r.header.find("seq"); it != r.header.end() && it->is_number_unsigned()) r.seq = it->get<std::uint64_t>();
  }
  if (p.flags == 1) {
    if (open == nullptr) return {std::nullopt, "protected record before the key"};
    if (!r.seq || *r.seq == 0) return {std::nullopt, "protected record without a positive seq"};
    std::span<const std::uint8_t, 16> tag(bytes.data() + payload_at + p.payload_length, 16);
    // Decrypts r.payload in place, while r.raw keeps the bytes as they arrived.
    auto failure = open->open(*r.seq, bytes.first(payload_at), r.payload, tag);
    if (!failure.empty()) return {std::nullopt, failure};
  } else if (r.seq) {
    return {std::nullopt, "plain record carries seq"};
  }
  return {std::move(r), ""};
}

std::optional<std::array<std::uint8_t, 32>> aes_only_session_key(std::span<const std::uint8_t, 32> own_private,
                                                                 std::span<const std::uint8_t, 32> peer_public,
                                                                 std::span<const std::uint8_t> salt) {
  // X25519 gives both sides the same secret from their own private and the other's public key.
  // HKDF then mixes in the salt and binds the result to the info text, so salt and text must be
  // identical on both sides for the keys to match.
  auto shared = crypto::x25519_shared_secret(own_private, peer_public);
  if (!shared) return std::nullopt;
  auto prk = crypto::hkdf_extract(salt, shared->span());
  if (!prk) return std::nullopt;
  static constexpr std::string_view info = "ZORV/1 AES-only session key";
  std::array<std::uint8_t, 32> key{};
  if (!crypto::hkdf_expand(prk->span(), bytes_of(info), key)) return std::nullopt;
  return key;
}

}  // namespace zorv::test
