#include "core/protocol/header_text.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <string_view>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/base/bytes.hpp"
#include "core/base/json_fields.hpp"
#include "core/base/json_text.hpp"

namespace zorv {

namespace {

using json = nlohmann::json;

constexpr int kMaxDepth = 8;

// Printable ASCII other than the quote and the backslash: written and read verbatim.
constexpr bool plain_char(std::uint8_t c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; }

// plain_char() as a table, for the last bytes of a text.
constexpr std::array<bool, 256> kPlainChar = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = plain_char(static_cast<std::uint8_t>(c));
  return table;
}();

// The first byte at or after `p` that is not plain_char (or `end`): sixteen bytes at a time
// where the machine has SSE2, then eight, then the last few one by one. In each test of the
// eight-byte step the lowest marked byte of a word is exact (a borrow or carry that marks a
// byte wrongly comes from a lower byte that is itself marked), so on a little-endian machine
// the lowest mark is the answer; elsewhere the marked word goes byte by byte.
const std::uint8_t* skip_plain(const std::uint8_t* p, const std::uint8_t* end) {
#ifdef __SSE2__
  // Sixteen bytes at a time: a signed comparison below 0x20 also catches the bytes of 0x80 and
  // more, which are negative.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  while (end - p >= 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)),
                                         _mm_or_si128(_mm_cmplt_epi8(w, space), _mm_cmpeq_epi8(w, del)));
    if (const int mask = _mm_movemask_epi8(special); mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t special = has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) |
                                  ((w - kOnes * 0x20) & ~w & kHigh) |  // a byte below 0x20
                                  (((w + kOnes) | w) & kHigh);         // a byte of 0x7F or more
    if (special != 0) {
      if constexpr (std::endian::native == std::endian::little) return p + std::countr_zero(special) / 8;
      break;
    }
    p += 8;
  }
  while (p != end && kPlainChar[*p]) ++p;
  return p;
}

// Writes into a fixed window of the output; running out of room answers "not handled" and
// the library writes the header instead (the codec's limit check then applies to its text).
class Writer {
 public:
  Writer(std::uint8_t* begin, std::size_t room) : p_(begin), end_(begin + room) {}
  std::uint8_t* position() const { return p_; }

  bool put(char c) {
    if (p_ == end_) return false;
    *p_++ = static_cast<std::uint8_t>(c);
    return true;
  }
  bool put(std::string_view s) {
    if (static_cast<std::size_t>(end_ - p_) < s.size()) return false;
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
    return true;
  }
  template <class Int>
  bool integer(Int n) {
    char digits[24];
    auto last = std::to_chars(digits, digits + sizeof digits, n).ptr;
    return put(std::string_view(digits, static_cast<std::size_t>(last - digits)));
  }
  bool string(std::string_view s) {
    if (static_cast<std::size_t>(end_ - p_) < s.size() + 2) return false;
    const auto* text = reinterpret_cast<const std::uint8_t*>(s.data());
    if (skip_plain(text, text + s.size()) != text + s.size()) return false;
    p_[0] = '"';
    if (!s.empty()) std::memcpy(p_ + 1, text, s.size());
    p_[s.size() + 1] = '"';
    p_ += s.size() + 2;
    return true;
  }
  bool member(bool& first, std::string_view key, const json& value, int depth) {
    if (!first && !put(',')) return false;
    first = false;
    return string(key) && put(':') && value_of(value, depth);
  }

  bool value_of(const json& v, int depth) {
    switch (v.type()) {
      case json::value_t::null: return put("null");
      case json::value_t::boolean: return put(v.get_ref<const json::boolean_t&>() ? "true" : "false");
      case json::value_t::number_integer: return integer(v.get_ref<const json::number_integer_t&>());
      case json::value_t::number_unsigned: return integer(v.get_ref<const json::number_unsigned_t&>());
      case json::value_t::string: return string(v.get_ref<const json::string_t&>());
      case json::value_t::object: {
        if (depth >= kMaxDepth || !put('{')) return false;
        bool first = true;
        for (const auto& [key, value] : v.get_ref<const json::object_t&>())
          if (!member(first, key, value, depth + 1)) return false;
        return put('}');
      }
      case json::value_t::array: {
        if (depth >= kMaxDepth || !put('[')) return false;
        bool first = true;
        for (const auto& item : v.get_ref<const json::array_t&>()) {
          if (!first && !put(',')) return false;
          first = false;
          if (!value_of(item, depth + 1)) return false;
        }
        return put(']');
      }
      default: return false;  // floats, binary, discarded
    }
  }

  // The members of `header` in the library's (sorted) order with `seq` placed where the
  // library would put it after header["seq"] = n.
  bool object_with_seq(const json& header, std::uint64_t seq) {
    constexpr std::string_view kSeq = "seq";
    if (!put('{')) return false;
    bool first = true;
    bool seq_written = false;
    const json seq_value(seq);
    for (const auto& [key, value] : header.get_ref<const json::object_t&>()) {
      if (!seq_written && std::string_view(key) >= kSeq) {
        if (!member(first, kSeq, seq_value, 1)) return false;
        seq_written = true;
        if (key == kSeq) continue;
      }
      if (!member(first, key, value, 1)) return false;
    }
    if (!seq_written && !member(first, kSeq, seq_value, 1)) return false;
    return put('}');
  }

 private:
  std::uint8_t* p_;
  std::uint8_t* end_;
};

// Where HeaderMembers (or HeaderMemberViews) keeps the member `key`; nullptr for the members
// it does not look at.
template <class Members>
auto* member_slot(Members& m, std::string_view key) {
  using Slot = decltype(&m.seq);
  switch (key.size()) {
    case 3: return key == "seq" ? &m.seq : Slot{};
    case 5: return key == "topic" ? &m.topic : Slot{};
    case 9: return key == "requestId" ? &m.request_id : Slot{};
    case 13: return key == "topicSequence" ? &m.topic_sequence : Slot{};
    case 14: return key == "subscriptionId" ? &m.subscription_id : Slot{};
    case 17: return key == "publisherSequence" ? &m.publisher_sequence : Slot{};
    default: return Slot{};
  }
}

// Recursive-descent reader of the simple shape. Every deviation answers "not handled".
class SimpleReader {
 public:
  explicit SimpleReader(std::span<const std::uint8_t> text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<json> document() {
    skip_space();
    if (p_ == end_ || *p_ != '{') return std::nullopt;  // headers are objects; the rest goes to the library
    json value;
    if (!read_value(value, 0)) return std::nullopt;
    skip_space();
    if (p_ != end_) return std::nullopt;
    return value;
  }

  // The same grammar as document(), with the values of the members that HeaderMembers looks at
  // kept (as views) as they are read and every other value only checked.
  bool members(HeaderMemberViews& m) {
    skip_space();
    if (p_ == end_ || *p_ != '{') return false;
    ++p_;
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
    } else {
      for (;;) {
        if (p_ == end_ || *p_ != '"') return false;
        std::string_view key;
        if (!read_string(key)) return false;
        skip_space();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        skip_space();
        if (!read_member(member_slot(m, key))) return false;
        skip_space();
        if (p_ == end_) return false;
        if (*p_ == '}') {
          ++p_;
          break;
        }
        if (*p_ != ',') return false;
        ++p_;
        skip_space();
      }
    }
    skip_space();
    return p_ == end_;
  }

 private:
  void skip_space() {
    // Every white space byte is at most ' ': the first test ends the usual case, no space at all.
    while (p_ != end_ && *p_ <= ' ' && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // The text between the quotes, which the input outlives.
  bool read_string(std::string_view& s) {
    const std::uint8_t* const start = p_ + 1;  // after the opening quote
    const std::uint8_t* q = skip_plain(start, end_);
    if (q == end_ || *q != '"') return false;  // escapes, control and non-ASCII bytes: the library's job
    s = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(q - start));
    p_ = q + 1;
    return true;
  }

  // Integers only. The library reads an unsigned 64-bit or signed 64-bit value without loss
  // whenever it fits; 19 (unsigned) and 18 (negative) digits always fit.
  bool read_integer(bool& negative, std::uint64_t& magnitude) {
    negative = *p_ == '-';
    if (negative) ++p_;
    const std::uint8_t* start = p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || (*p_ >= '0' && *p_ <= '9'))) return false;
    const auto digits = static_cast<std::size_t>(p_ - start);
    if (digits > (negative ? 18 : 19)) return false;
    std::uint64_t n = 0;
    for (const std::uint8_t* q = start; q != p_; ++q) n = n * 10 + static_cast<std::uint64_t>(*q - '0');
    magnitude = n;
    return true;
  }

  bool read_number(json& v) {
    bool negative = false;
    std::uint64_t n = 0;
    if (!read_integer(negative, n)) return false;
    if (negative) {
      v = -static_cast<std::int64_t>(n);
    } else {
      v = n;
    }
    return true;
  }

  // A top-level member's value into `slot` (nullptr: a member nobody looks at). Strings and
  // integers are read without building a value; anything else is read as document() does.
  bool read_member(HeaderMemberView* slot) {
    if (p_ == end_) return false;
    // Written in place, field by field (a repeated key's earlier value is replaced): a copy of
    // a member built aside stalled on its fresh stores.
    HeaderMemberView ignored;
    HeaderMemberView& m = slot != nullptr ? *slot : ignored;
    m.present = true;
    m.is_text = false;
    m.is_number = false;
    if (*p_ == '"') {
      std::string_view text;
      if (!read_string(text)) return false;
      m.is_text = true;
      m.text_data = text.data();
      m.text_size = static_cast<std::uint32_t>(text.size());  // within a header's 16-bit length
    } else if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
      bool negative = false;
      std::uint64_t n = 0;
      if (!read_integer(negative, n)) return false;
      // As the parsed value gives it: -0 is the integer 0, any other negative number is none.
      if (!negative || n == 0) {
        m.is_number = true;
        m.value = n;
      }
    } else {
      json v;  // a literal stays inside the value; only nested values allocate
      if (!read_value(v, 1)) return false;
    }
    return true;
  }

  bool read_value(json& v, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return depth < kMaxDepth && read_object(v, depth + 1);
      case '[': return depth < kMaxDepth && read_array(v, depth + 1);
      case '"': {
        std::string_view text;
        if (!read_string(text)) return false;
        v = text;
        return true;
      }
      case 't': v = true; return literal("true");
      case 'f': v = false; return literal("false");
      case 'n': v = nullptr; return literal("null");
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return read_number(v);
        return false;
    }
  }

  bool read_object(json& v, int depth) {
    ++p_;
    v = json::object();
    auto& members = v.get_ref<json::object_t&>();
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      std::string_view key;
      if (!read_string(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      // Keys usually arrive in order (the library writes them sorted), so the end is the
      // right place; a repeated key keeps its place and takes the last value, as with the
      // library. The value is read straight into its member.
      auto it = members.try_emplace(members.end(), std::string(key));
      if (!read_value(it->second, depth)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  bool read_array(json& v, int depth) {
    ++p_;
    v = json::array();
    auto& items = v.get_ref<json::array_t&>();
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      json item;
      if (!read_value(item, depth)) return false;
      items.push_back(std::move(item));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace

bool append_header_text(const json& header, std::optional<std::uint64_t> seq, Bytes& out) {
  thread_local std::array<std::uint8_t, 2048> scratch;  // twice the usual header limit
  Writer w(scratch.data(), scratch.size());
  const bool done = seq ? header.is_object() && w.object_with_seq(header, *seq) : w.value_of(header, 0);
  if (done) out.insert(out.end(), scratch.data(), w.position());
  return done;
}

bool append_ack_header_text(std::string_view subscription_id, std::string_view topic, std::uint64_t topic_sequence,
                            std::optional<std::uint64_t> seq, Bytes& out) {
  const auto plain = [](std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    return skip_plain(p, p + text.size()) == p + text.size();
  };
  if (!plain(subscription_id) || !plain(topic)) return false;
  // The library's order is the sorted one: seq, subscriptionId, topic, topicSequence. The size
  // is known before anything is written, so the text goes into place in one piece.
  char seq_digits[24];
  char sequence_digits[24];
  const std::string_view seq_text(seq_digits, seq ? std::to_chars(seq_digits, seq_digits + 24, *seq).ptr - seq_digits : 0);
  const std::string_view sequence_text(
      sequence_digits, std::to_chars(sequence_digits, sequence_digits + 24, topic_sequence).ptr - sequence_digits);
  const std::string_view parts[] = {
      seq ? std::string_view(R"({"seq":)") : std::string_view("{"),
      seq_text,
      seq ? std::string_view(R"(,"subscriptionId":")") : std::string_view(R"("subscriptionId":")"),
      subscription_id,
      R"(","topic":")",
      topic,
      R"(","topicSequence":)",
      sequence_text,
      "}",
  };
  std::size_t size = 0;
  for (const auto& part : parts) size += part.size();
  const std::size_t start = out.size();
  out.resize(start + size);
  std::uint8_t* at = out.data() + start;
  for (const auto& part : parts) {
    copy_bytes(at, part.data(), part.size());
    at += part.size();
  }
  return true;
}

std::optional<json> parse_simple_header(std::span<const std::uint8_t> text) { return SimpleReader(text).document(); }

bool read_simple_member_views(std::span<const std::uint8_t> text, HeaderMemberViews& out) {
  // Only the flags say what a member holds.
  for (HeaderMemberView* m :
       {&out.request_id, &out.subscription_id, &out.topic, &out.topic_sequence, &out.publisher_sequence, &out.seq}) {
    m->present = m->is_text = m->is_number = false;
  }
  return SimpleReader(text).members(out);
}

std::optional<HeaderMembers> read_simple_members(std::span<const std::uint8_t> text) {
  HeaderMemberViews views;
  if (!read_simple_member_views(text, views)) return std::nullopt;
  return HeaderMembers(views);
}

namespace {
HeaderMember owned(const HeaderMemberView& v) {
  HeaderMember m;
  m.present = v.present;
  if (v.is_text) m.text.emplace(v.text_data, v.text_size);
  m.number = v.number();
  return m;
}

// The monitor's `sequence` rule over either form of the members: the first of these members
// that is present decides, even when it is not a number.
std::optional<std::uint64_t> number_of(const HeaderMember& m) { return m.number; }
std::optional<std::uint64_t> number_of(const HeaderMemberView& m) { return m.number(); }

template <class Members>
std::optional<std::uint64_t> sequence_of(const Members& m) {
  for (const auto* member : {&m.topic_sequence, &m.publisher_sequence, &m.seq}) {
    if (member->present) return number_of(*member);
  }
  return std::nullopt;
}
}  // namespace

HeaderMembers::HeaderMembers(const HeaderMemberViews& v)
    : request_id(owned(v.request_id)),
      subscription_id(owned(v.subscription_id)),
      topic(owned(v.topic)),
      topic_sequence(owned(v.topic_sequence)),
      publisher_sequence(owned(v.publisher_sequence)),
      seq(owned(v.seq)) {}

std::optional<std::uint64_t> HeaderMemberViews::sequence() const { return sequence_of(*this); }

HeaderMembers::HeaderMembers(const json& header) {
  if (!header.is_object()) return;
  for (const auto& [key, value] : header.get_ref<const json::object_t&>()) {
    HeaderMember* slot = member_slot(*this, key);
    if (slot == nullptr) continue;
    slot->present = true;
    if (value.is_string()) slot->text = value.get_ref<const std::string&>();
    slot->number = as_u64(value);
  }
}

std::optional<std::uint64_t> HeaderMembers::sequence() const { return sequence_of(*this); }

Status write_header(const json& header, std::optional<std::uint64_t> seq, Bytes& out) {
  if (append_header_text(header, seq, out)) return {};
  std::string text;
  try {
    if (seq) {
      json with_seq = header;
      with_seq["seq"] = *seq;
      text = with_seq.dump();
    } else {
      text = header.dump();
    }
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  out.insert(out.end(), text.begin(), text.end());
  return {};
}

Result<json> parse_header(std::span<const std::uint8_t> bytes) {
  if (auto simple = parse_simple_header(bytes)) return std::move(*simple);
  // Without the excerpt of the offending bytes, which can be key material from a KEY header.
  return parse_json_text(bytes);
}

}  // namespace zorv
