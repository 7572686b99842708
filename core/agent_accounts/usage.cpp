#include "core/agent_accounts/usage.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/agent_accounts/usage_pricing.hpp"
#include "core/base/files.hpp"
#include "core/base/sqlite.hpp"
#include "core/base/text.hpp"

namespace tep_core::usage {

namespace fs = std::filesystem;

namespace {

const Json* child(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A count: a non-negative JSON integer, else 0.
std::uint64_t count(const Json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return 0;
}

std::optional<std::string> text_member(const Json& object, const char* key) {
  const Json* value = child(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A decimal field of fixed width, with an optional sign as in ordinary integer parsing.
std::optional<std::int64_t> field(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

Json totals_json(const TokenTotals& t) { return to_json(t); }

}  // namespace

Json to_json(const TokenTotals& t) {
  return Json{{"inputTokens", t.input_tokens},
              {"outputTokens", t.output_tokens},
              {"cacheReadTokens", t.cache_read_tokens},
              {"cacheWriteTokens", t.cache_write_tokens},
              {"costUsd", t.cost_usd},
              {"pricedTurns", t.priced_turns},
              {"unpricedTurns", t.unpriced_turns}};
}

Json to_json(const RateLimitWindow& w) {
  return Json{{"usedPercent", w.used_percent},
              {"windowMinutes", w.window_minutes},
              {"resetsAt", w.resets_at ? Json(*w.resets_at) : Json(nullptr)},
              {"asOfMs", w.as_of_ms},
              {"planType", w.plan_type ? Json(*w.plan_type) : Json(nullptr)}};
}

Json to_json(const UsageSummary& s) {
  Json agents = Json::array();
  for (const auto& a : s.agents)
    agents.push_back(
        {{"agent", a.agent}, {"today", totals_json(a.today)}, {"week", totals_json(a.week)}});
  Json sessions = Json::array();
  for (const auto& session : s.sessions)
    sessions.push_back({{"sessionId", session.session_id}, {"week", totals_json(session.week)}});
  Json windows = Json::array();
  for (const auto& w : s.codex_rate_limits) windows.push_back(to_json(w));
  return Json{{"agents", agents},
              {"sessions", sessions},
              {"codexRateLimits", windows},
              {"scannedFiles", s.scanned_files},
              {"skippedFiles", s.skipped_files},
              {"scanMs", s.scan_ms}};
}

void add_turn(TokenTotals& t, std::int64_t week_start_ms, const TurnSummary& turn) {
  if (turn.time < week_start_ms) return;
  t.input_tokens += turn.input_tokens;
  t.output_tokens += turn.output_tokens;
  t.cache_read_tokens += turn.cache_read_tokens;
  t.cache_write_tokens += turn.cache_write_tokens;
  if (turn.cost) {
    t.cost_usd += *turn.cost;
    ++t.priced_turns;
  } else {
    ++t.unpriced_turns;
  }
}

void add_turn(AgentUsage& usage, std::int64_t today_start_ms, std::int64_t week_start_ms,
              const TurnSummary& turn) {
  if (turn.time < week_start_ms) return;
  add_turn(usage.week, week_start_ms, turn);
  if (turn.time >= today_start_ms) add_turn(usage.today, week_start_ms, turn);
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * ((m + 9) % 12) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> iso8601_to_epoch_ms(std::string_view text) {
  if (text.size() < 19 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i = 0; i < 19; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return std::nullopt;
  const auto year = field(text.substr(0, 4)), month = field(text.substr(5, 2)),
             day = field(text.substr(8, 2)), hour = field(text.substr(11, 2)),
             minute = field(text.substr(14, 2)), second = field(text.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  std::int64_t millis = 0;
  if (text.size() > 19 && text[19] == '.') {
    std::string digits;
    for (std::size_t i = 20;
         i < text.size() && digits.size() < 3 && text[i] >= '0' && text[i] <= '9'; ++i)
      digits += text[i];
    while (digits.size() < 3) digits += '0';
    millis = std::stoll(digits);
  }
  std::size_t at = 19;
  while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || text[at] == '.')) ++at;
  const std::string_view zone = text.substr(at);
  std::int64_t offset = 0;
  if (!zone.empty() && zone[0] != 'Z' && zone[0] != 'z') {
    if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
    if (zone.size() < 3) return std::nullopt;
    const auto hours = field(zone.substr(1, 2));
    if (!hours || zone[1] == '+' || zone[1] == '-') return std::nullopt;
    std::int64_t minutes = 0;
    std::optional<std::int64_t> read;
    if (zone.size() >= 6)
      read = field(zone.substr(4, 2));
    else if (zone.size() == 5)
      read = field(zone.substr(3, 2));
    if (read) minutes = *read;
    offset = (*hours * 60 + minutes) * 60 * (zone[0] == '-' ? -1 : 1);
  }
  const std::int64_t days =
      days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  return (days * 86400 + *hour * 3600 + *minute * 60 + *second - offset) * 1000 + millis;
}

void list_jsonl_files(const fs::path& folder, int depth, std::vector<fs::path>& list) {
  if (depth > 8) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    const auto status = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(status))
      list_jsonl_files(it->path(), depth + 1, list);
    else if (fs::is_regular_file(status) && it->path().extension() == ".jsonl")
      list.push_back(it->path());
  }
}

std::optional<std::int64_t> modified_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

namespace {

#if defined(__x86_64__)
// The ASCII check with 32-byte registers, chosen at run time where the processor has them:
// the scan passes over every byte of a gigabyte of logs with it.
// The processor's features are read first: this runs among the static constructors.
const bool kWide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

__attribute__((target("avx2"))) bool all_ascii_wide(const char* bytes, std::size_t size,
                                                    std::size_t& i) {
  for (; i + 64 <= size; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0) return false;
  }
  return true;
}

#endif

// Whether `bytes` are all ASCII, 32 at a time: a log is almost all ASCII, and a piece found
// so needs no line of it checked as UTF-8 again.
bool all_ascii(const char* bytes, std::size_t size) {
  std::size_t i = 0;
#if defined(__x86_64__)
  if (kWide && !all_ascii_wide(bytes, size, i)) return false;
#endif
  for (; i + 32 <= size; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, bytes + i, sizeof w);
    if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < size; ++i)
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  return true;
}

// Whether `needle` occurs in `text`.
bool contains(std::string_view text, std::string_view needle) {
  return find_bytes(text, needle) != std::string_view::npos;
}

}  // namespace

void stream_lines(const fs::path& path, const std::function<void(std::string_view)>& each,
                  std::string_view needle) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return;
  // The file is read into one buffer in large pieces and each line is handed on where it
  // lies; only the unfinished line at a piece's end moves to the front. The buffer grows
  // only for a line longer than itself. A log of a gigabyte is mostly this loop, so it
  // neither copies every piece a second time nor searches a line's start twice.
  constexpr std::size_t kPiece = 256 * 1024;
  // One buffer per thread, kept between files: a scan opens thousands of them, and a fresh
  // buffer would be cleared each time. One grown for a long line goes back to its size.
  thread_local std::string buffer;
  if (buffer.size() != kPiece) {
    buffer.resize(kPiece);
    buffer.shrink_to_fit();
  }
  std::size_t held = 0;  // bytes of an unfinished line at the front, with no newline in them
  bool held_ascii = true;
  for (;;) {
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t n =
        retry_eintr([&] { return ::read(fd.get(), buffer.data() + held, buffer.size() - held); });
    if (n < 0) return;
    if (n == 0) break;
    const char* data = buffer.data();
    const std::size_t filled = held + static_cast<std::size_t>(n);
    std::size_t start = 0;
    std::size_t from = held;
    const bool ascii = held_ascii && all_ascii(data + held, static_cast<std::size_t>(n));
    if (ascii && !needle.empty()) {
      // Every line of an ASCII piece is valid, so only the lines holding the needle need to
      // be found: the piece is searched for it as a whole and a line is cut around each
      // occurrence, which skips the lines without it (most of a log) at the search's pace.
      for (std::size_t hit; (hit = find_bytes(std::string_view(data + start, filled - start),
                                              needle)) != std::string_view::npos;) {
        const std::size_t at = start + hit;
        const void* end = std::memchr(data + at, '\n', filled - at);
        if (end == nullptr) break;
        const auto newline = static_cast<std::size_t>(static_cast<const char*>(end) - data);
        const void* before = ::memrchr(data + start, '\n', at - start);
        const std::size_t first =
            before ? static_cast<std::size_t>(static_cast<const char*>(before) - data) + 1 : start;
        std::string_view line(data + first, newline - first);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        each(line);
        start = newline + 1;
      }
      // The lines after the last occurrence are skipped up to the last line end.
      if (const void* last = ::memrchr(data + start, '\n', filled - start))
        start = static_cast<std::size_t>(static_cast<const char*>(last) - data) + 1;
      from = filled;
    }
    while (const void* found = std::memchr(data + from, '\n', filled - from)) {
      const auto newline = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      std::string_view line(data + start, newline - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!ascii && !is_valid_utf8(line)) return;
      if (needle.empty() || contains(line, needle)) each(line);
      start = from = newline + 1;
    }
    held = filled - start;
    if (start > 0 && held > 0) std::memmove(buffer.data(), data + start, held);
    held_ascii = ascii || all_ascii(buffer.data(), held);
  }
  const std::string_view rest(buffer.data(), held);
  if (!rest.empty() && is_valid_utf8(rest) && (needle.empty() || contains(rest, needle)))
    each(rest);
}

namespace {

// The fields an assistant line is read for, gathered while the line is parsed instead of
// from a whole document built for it: most of a line's bytes are its message's content,
// which is checked as JSON but never kept. Each field follows the document's own rules: a
// key given twice counts with its last value (the earlier one's nested fields go with it),
// a text field counts only as a string, a count only as a non-negative integer.
class ClaudeLineReader final : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> type, timestamp, request_id, uuid, message_id, model;
  bool usage = false;  // the message is an object with a "usage" object
  std::uint64_t input = 0, output = 0, cache_read = 0, cache_creation = 0, one_hour = 0;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t value) override {
    if (value >= 0) count(static_cast<std::uint64_t>(value));
    return true;
  }
  bool number_unsigned(number_unsigned_t value) override {
    count(value);
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& value) override {
    if (auto* field = text(slot())) *field = std::move(value);
    return true;
  }
  bool binary(binary_t&) override { return true; }
  // Whether the string value about to come is kept: a reader that hands every other string
  // over empty spares itself decoding the message's content.
  bool wants_text() { return text(slot()) != nullptr; }
  bool start_object(std::size_t) override {
    Place place = Place::Other;
    if (levels_.empty())
      place = Place::Top;
    else if (slot() == Key::Message)
      place = Place::Message;
    else if (slot() == Key::Usage) {
      place = Place::Usage;
      usage = true;
    } else if (slot() == Key::Creation)
      place = Place::Creation;
    levels_.push_back({place, Key::None});
    return true;
  }
  bool key(string_t& name) override {
    Level& level = levels_.back();
    level.key = key_of(level.place, name);
    forget(level.key);
    return true;
  }
  bool end_object() override {
    levels_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    levels_.push_back({Place::Other, Key::None});
    return true;
  }
  bool end_array() override {
    levels_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Place { Top, Message, Usage, Creation, Other };
  enum class Key {
    None,
    Type,
    Timestamp,
    RequestId,
    Uuid,
    Message,
    Id,
    Model,
    Usage,
    Input,
    Output,
    CacheRead,
    CacheCreation,
    Creation,
    OneHour
  };
  struct Level {
    Place place;
    Key key;
  };
  std::vector<Level> levels_;

  Key slot() const { return levels_.empty() ? Key::None : levels_.back().key; }

  static Key key_of(Place place, std::string_view name) {
    switch (place) {
      case Place::Top:
        if (name == "type") return Key::Type;
        if (name == "timestamp") return Key::Timestamp;
        if (name == "requestId") return Key::RequestId;
        if (name == "uuid") return Key::Uuid;
        if (name == "message") return Key::Message;
        return Key::None;
      case Place::Message:
        if (name == "id") return Key::Id;
        if (name == "model") return Key::Model;
        if (name == "usage") return Key::Usage;
        return Key::None;
      case Place::Usage:
        if (name == "input_tokens") return Key::Input;
        if (name == "output_tokens") return Key::Output;
        if (name == "cache_read_input_tokens") return Key::CacheRead;
        if (name == "cache_creation_input_tokens") return Key::CacheCreation;
        if (name == "cache_creation") return Key::Creation;
        return Key::None;
      case Place::Creation:
        return name == "ephemeral_1h_input_tokens" ? Key::OneHour : Key::None;
      case Place::Other:
        return Key::None;
    }
    return Key::None;
  }

  std::optional<std::string>* text(Key key) {
    switch (key) {
      case Key::Type:
        return &type;
      case Key::Timestamp:
        return &timestamp;
      case Key::RequestId:
        return &request_id;
      case Key::Uuid:
        return &uuid;
      case Key::Id:
        return &message_id;
      case Key::Model:
        return &model;
      default:
        return nullptr;
    }
  }

  std::uint64_t* number(Key key) {
    switch (key) {
      case Key::Input:
        return &input;
      case Key::Output:
        return &output;
      case Key::CacheRead:
        return &cache_read;
      case Key::CacheCreation:
        return &cache_creation;
      case Key::OneHour:
        return &one_hour;
      default:
        return nullptr;
    }
  }

  void count(std::uint64_t value) {
    if (auto* field = number(slot())) *field = value;
  }

  // A key given again replaces what its earlier value gave.
  void forget(Key key) {
    if (auto* field = text(key)) field->reset();
    if (auto* field = number(key)) *field = 0;
    if (key == Key::Message) {
      message_id.reset();
      model.reset();
    }
    if (key == Key::Message || key == Key::Usage) {
      usage = false;
      input = output = cache_read = cache_creation = 0;
    }
    if (key == Key::Message || key == Key::Usage || key == Key::Creation) one_hour = 0;
  }
};

// The events of the library's JSON parser for one line, made by a reader that passes over
// the bytes of strings it does not keep in large steps: the library's parser copies every
// byte of every string, and the turns' lines are mostly their message's content. It drives
// the same handler, so the fields are read by the same rules. It answers true only for a
// text that is one valid JSON value (white space around it allowed) whose events it has
// all handed over; on anything it does not take (an error, nesting past its own limit, text
// that is not UTF-8) it answers false and the caller lets the library's parser decide.
// Floating-point values reach the handler as 0: the handler reads counts only from
// integers.
template <class Handler>
class LineEvents {
 public:
  LineEvents(std::string_view text, Handler& handler)
      : at_(text.data()), end_(text.data() + text.size()), handler_(handler) {}

  bool run() {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return at_ == end_;
  }

 private:
  static constexpr int kDeepest = 100;
  static constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);

  void skip_space() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }

  bool value(int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"': {
        const bool keep = handler_.wants_text();
        std::string text;
        if (!string_text(keep ? &text : nullptr)) return false;
        return handler_.string(text);
      }
      case 't':
        return literal("true") && handler_.boolean(true);
      case 'f':
        return literal("false") && handler_.boolean(false);
      case 'n':
        return literal("null") && handler_.null();
      default:
        return number();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::memcmp(at_, word.data(), word.size()) != 0)
      return false;
    at_ += word.size();
    return true;
  }

  bool object(int depth) {
    if (depth > kDeepest) return false;
    ++at_;
    if (!handler_.start_object(kUnknownSize)) return false;
    skip_space();
    if (at_ < end_ && *at_ == '}') {
      ++at_;
      return handler_.end_object();
    }
    std::string key;
    for (;;) {
      if (at_ == end_ || *at_ != '"') return false;
      key.clear();
      if (!string_text(&key) || !handler_.key(key)) return false;
      skip_space();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      skip_space();
      if (!value(depth)) return false;
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == ',') {
        ++at_;
        skip_space();
        continue;
      }
      if (*at_ != '}') return false;
      ++at_;
      return handler_.end_object();
    }
  }

  bool array(int depth) {
    if (depth > kDeepest) return false;
    ++at_;
    if (!handler_.start_array(kUnknownSize)) return false;
    skip_space();
    if (at_ < end_ && *at_ == ']') {
      ++at_;
      return handler_.end_array();
    }
    for (;;) {
      if (!value(depth)) return false;
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == ',') {
        ++at_;
        skip_space();
        continue;
      }
      if (*at_ != ']') return false;
      ++at_;
      return handler_.end_array();
    }
  }

  // The first quote, backslash or control character from `at_` on, 16 bytes at a time.
  const char* special() const {
    const char* p = at_;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1f);
    for (; end_ - p >= 16; p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hits =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                       _mm_cmpeq_epi8(_mm_max_epu8(bytes, control), control));
      if (const int mask = _mm_movemask_epi8(hits)) return p + __builtin_ctz(mask);
    }
#endif
    for (; p < end_; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20) return p;
    }
    return end_;
  }

  // Four hexadecimal digits after "\u"; -1 when they are not.
  int unit() {
    if (end_ - at_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = tep_core::hex_value(at_[i]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    at_ += 4;
    return value;
  }

  // A string from its opening quote, decoded into `out` when one is given. Escapes are
  // checked as the library checks them: a high surrogate must be followed by a low one,
  // and a low one never stands alone.
  bool string_text(std::string* out) {
    ++at_;
    for (;;) {
      const char* stop = special();
      if (stop == end_) return false;
      if (out) out->append(at_, stop);
      at_ = stop + 1;
      if (*stop == '"') return true;
      if (*stop != '\\') return false;  // a raw control character
      if (at_ == end_) return false;
      const char escaped = *at_++;
      if (const char plain = tep_core::json_escaped(escaped)) {
        if (out) *out += plain;
        continue;
      }
      if (escaped != 'u') return false;
      const int first = unit();
      if (first < 0 || (first >= 0xdc00 && first <= 0xdfff)) return false;
      std::uint32_t code = static_cast<std::uint32_t>(first);
      if (first >= 0xd800 && first <= 0xdbff) {
        if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
        at_ += 2;
        const int second = unit();
        if (second < 0xdc00 || second > 0xdfff) return false;
        code = 0x10000 + ((code - 0xd800) << 10) + static_cast<std::uint32_t>(second - 0xdc00);
      }
      if (out) tep_core::append_utf8(*out, code);
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number() {
    const char* start = at_;
    const bool negative = at_ < end_ && *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_) return false;
    if (*at_ == '0') {
      ++at_;
    } else if (digit(*at_)) {
      while (at_ < end_ && digit(*at_)) ++at_;
    } else {
      return false;
    }
    bool integer = true;
    if (at_ < end_ && *at_ == '.') {
      integer = false;
      ++at_;
      if (at_ == end_ || !digit(*at_)) return false;
      while (at_ < end_ && digit(*at_)) ++at_;
    }
    if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
      integer = false;
      ++at_;
      if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || !digit(*at_)) return false;
      while (at_ < end_ && digit(*at_)) ++at_;
    }
    // Integers beyond 64 bits become floating-point values, as in the library.
    if (integer && negative) {
      std::int64_t value = 0;
      const auto [end, error] = std::from_chars(start, at_, value);
      if (error == std::errc() && end == at_) return handler_.number_integer(value);
    } else if (integer) {
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(start, at_, value);
      if (error == std::errc() && end == at_) return handler_.number_unsigned(value);
    }
    // The library refuses a number too large for a double; one out of range either way is
    // left to it to settle.
    double value = 0;
    const auto [end, error] = std::from_chars(start, at_, value);
    if (error != std::errc() || end != at_ || !std::isfinite(value)) return false;
    const std::string ignored;
    return handler_.number_float(0.0, ignored);
  }

  const char* at_;
  const char* end_;
  Handler& handler_;
};

std::optional<ClaudeRow> claude_row(const ClaudeLineReader& read) {
  if (read.type != std::string("assistant")) return std::nullopt;
  const auto time = read.timestamp ? iso8601_to_epoch_ms(*read.timestamp) : std::nullopt;
  if (!time || !read.usage) return std::nullopt;
  ClaudeRow row;
  row.time = *time;
  row.input = read.input;
  row.output = read.output;
  row.cache_read = read.cache_read;
  row.cache_creation = read.cache_creation;
  row.one_hour = std::min(read.one_hour, row.cache_creation);
  if (row.input == 0 && row.output == 0 && row.cache_read == 0 && row.cache_creation == 0)
    return std::nullopt;
  if (read.message_id && read.request_id)
    row.key = *read.message_id + ":" + *read.request_id;
  else if (read.message_id)
    row.key = "msg:" + *read.message_id;
  else if (read.uuid)
    row.key = "uuid:" + *read.uuid;
  row.model = read.model;
  return row;
}

}  // namespace

std::optional<ClaudeRow> parse_claude_row_by_library(std::string_view line) {
  if (!contains(line, "assistant")) return std::nullopt;
  ClaudeLineReader read;
  if (!Json::sax_parse(line.begin(), line.end(), &read)) return std::nullopt;
  return claude_row(read);
}

std::optional<ClaudeRow> parse_claude_row(std::string_view line) {
  if (!contains(line, "assistant")) return std::nullopt;
  ClaudeLineReader read;
  const bool utf8 = all_ascii(line.data(), line.size()) || is_valid_utf8(line);
  if (!utf8 || !LineEvents<ClaudeLineReader>(line, read).run())
    return parse_claude_row_by_library(line);
  return claude_row(read);
}

void ClaudeFile::add(std::string_view line) {
  auto row = parse_claude_row(line);
  if (!row) return;
  if (row->key) {
    auto [it, fresh] = seen_.emplace(*row->key, rows_.size());
    if (!fresh) {
      ClaudeRow& first = rows_[it->second];
      first.input = std::max(first.input, row->input);
      first.output = std::max(first.output, row->output);
      first.cache_read = std::max(first.cache_read, row->cache_read);
      first.cache_creation = std::max(first.cache_creation, row->cache_creation);
      first.one_hour = std::max(first.one_hour, row->one_hour);
      return;
    }
  }
  rows_.push_back(std::move(*row));
}

std::vector<TurnSummary> ClaudeFile::turns(const Prices& prices) const {
  std::vector<TurnSummary> turns;
  turns.reserve(rows_.size());
  for (const auto& row : rows_) {
    std::optional<std::string_view> model;
    if (row.model) model = *row.model;
    turns.push_back(
        {usage_pricing::claude_cost_usd(prices, model, row.input, row.output, row.cache_read,
                                        row.cache_creation, row.one_hour),
         row.time, row.input, row.output, row.cache_read, row.cache_creation});
  }
  return turns;
}

std::vector<TurnSummary> claude_turns_from_lines(const std::vector<std::string>& lines,
                                                 const Prices& prices) {
  ClaudeFile file;
  for (const auto& line : lines) file.add(line);
  return file.turns(prices);
}

std::optional<TurnSummary> codex_usage_turn(const Prices& prices, std::int64_t time,
                                            const Json& usage,
                                            const std::optional<std::string>& model) {
  const std::uint64_t input = count(child(usage, "input_tokens"));
  const std::uint64_t cached = count(child(usage, "cached_input_tokens"));
  const std::uint64_t output = count(child(usage, "output_tokens"));
  if (input + output == 0) return std::nullopt;
  std::optional<std::string_view> name;
  if (model) name = *model;
  return TurnSummary{usage_pricing::codex_cost_usd(prices, name, input, cached, output),
                     time,
                     input > cached ? input - cached : 0,
                     output,
                     std::min(input, cached),
                     count(child(usage, "cache_write_input_tokens"))};
}

std::vector<RateLimitWindow> parse_codex_rate_limits(const Json& payload, std::int64_t time) {
  std::vector<RateLimitWindow> windows;
  const Json* limits = child(payload, "rate_limits");
  if (limits == nullptr) return windows;
  const auto plan = text_member(*limits, "plan_type");
  for (const char* name : {"primary", "secondary"}) {
    const Json* window = child(*limits, name);
    const Json* used = window ? child(*window, "used_percent") : nullptr;
    if (used == nullptr || !used->is_number()) continue;
    RateLimitWindow w;
    w.used_percent = used->get<double>();
    w.window_minutes = count(child(*window, "window_minutes"));
    const Json* resets = child(*window, "resets_at");
    if (resets && resets->is_number_integer() &&
        !(resets->is_number_unsigned() &&
          resets->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
      w.resets_at = resets->get<std::int64_t>();
    w.as_of_ms = time;
    w.plan_type = plan;
    windows.push_back(std::move(w));
  }
  return windows;
}

void CodexFile::add(std::string_view line) {
  // Only these three kinds of line carry a model or a turn's counts; the others (replies,
  // tool calls and their output, most of a session's bytes) are not worth parsing.
  if (!contains(line, "turn_context") && !contains(line, "token_usage_record") &&
      !contains(line, "token_count"))
    return;
  const Json value = Json::parse(line, nullptr, false);
  if (value.is_discarded()) return;
  const auto type = text_member(value, "type");
  if (!type) return;
  const Json* payload = child(value, "payload");
  if (*type == "turn_context") {
    if (payload)
      if (auto m = text_member(*payload, "model")) model_ = *m;
    return;
  }
  const auto stamp = text_member(value, "timestamp");
  const auto time = stamp ? iso8601_to_epoch_ms(*stamp) : std::nullopt;
  if (*type == "token_usage_record") {
    if (!payload || !time) return;
    earliest_record_ = earliest_record_ ? std::min(*earliest_record_, *time) : *time;
    if (auto id = text_member(*payload, "response_id"))
      if (!seen_.insert(*id).second) return;
    if (const Json* usage = child(*payload, "usage"))
      if (auto turn = codex_usage_turn(prices_, *time, *usage, model_)) records_.push_back(*turn);
  } else if (*type == "event_msg") {
    if (!payload || !time || text_member(*payload, "type") != std::string("token_count")) return;
    auto windows = parse_codex_rate_limits(*payload, *time);
    if (!windows.empty() && (windows_.empty() || windows[0].as_of_ms >= windows_[0].as_of_ms))
      windows_ = std::move(windows);
    const Json* info = child(*payload, "info");
    const Json* last = info ? child(*info, "last_token_usage") : nullptr;
    if (last)
      if (auto turn = codex_usage_turn(prices_, *time, *last, model_)) events_.push_back(*turn);
  }
}

CodexFileScan CodexFile::finish() && {
  CodexFileScan scan;
  scan.windows = std::move(windows_);
  scan.turns = std::move(records_);
  for (const auto& turn : events_)
    if (!earliest_record_ || turn.time < *earliest_record_) scan.turns.push_back(turn);
  return scan;
}

CodexFileScan codex_scan_from_lines(const std::vector<std::string>& lines, const Prices& prices) {
  CodexFile file(prices);
  for (const auto& line : lines) file.add(line);
  return std::move(file).finish();
}

namespace {

// The engine keeps the turns of its two route families in two tables: `session_message`
// for the `/api` family, whose rows name their kind and carry the model as an object, and
// `message` for the root family, whose rows carry the role and the provider at the top.
// Both are read, each row a turn; an engine without the second table gives nothing for it.
constexpr const char* kApiTurns =
    "SELECT session_id, time_created, CASE WHEN json_extract(data,'$.model.providerID') = ?2 THEN "
    "NULL ELSE json_extract(data,'$.cost') END, json_extract(data,'$.tokens.input'), "
    "json_extract(data,'$.tokens.output'), json_extract(data,'$.tokens.cache.read'), "
    "json_extract(data,'$.tokens.cache.write') FROM session_message WHERE type IN ('assistant', "
    "'compaction') AND time_created >= ?1";
constexpr const char* kRootTurns =
    "SELECT session_id, time_created, CASE WHEN json_extract(data,'$.providerID') = ?2 THEN "
    "NULL ELSE json_extract(data,'$.cost') END, json_extract(data,'$.tokens.input'), "
    "json_extract(data,'$.tokens.output'), json_extract(data,'$.tokens.cache.read'), "
    "json_extract(data,'$.tokens.cache.write') FROM message WHERE "
    "json_extract(data,'$.role') = 'assistant' AND time_created >= ?1";

// How long a scan waits for the engine's lock on its database before it reads nothing.
constexpr std::chrono::milliseconds kEngineBusyWait{3000};

// Steps through the turns of both tables since `week_start_ms`; `row` is given each turn
// and its session id (empty when the row names none).
template <class F>
void engine_rows(const fs::path& runtime, std::int64_t week_start_ms, F row) {
  const fs::path db_path = runtime / "xdg-data" / "opencode" / "opencode.db";
  std::error_code ec;
  if (!fs::exists(db_path, ec) || ec) return;
  auto db = sqlite::Database::open(db_path, sqlite::OpenMode::ReadOnly);
  if (!db) return;
  // The engine that opens the database first recovers its log, and the last one to close it
  // checkpoints the log, each holding the whole database for a moment; without waiting, a
  // scan that met such a moment read no turn at all and the usage showed nothing.
  db->set_busy_timeout(kEngineBusyWait);
  for (const char* sql : {kApiTurns, kRootTurns}) {
    auto statement = db->prepare(sql);
    if (!statement) continue;
    if (!statement->bind_int64(1, week_start_ms) || !statement->bind_text(2, "quamor")) continue;
    auto tokens = [&](int column) -> std::uint64_t {
      if (statement->column_type(column) == sqlite::ColumnType::Null) return 0;
      const std::int64_t v = statement->column_int64(column);
      return v > 0 ? static_cast<std::uint64_t>(v) : 0;
    };
    for (;;) {
      auto more = statement->step();
      if (!more || !*more) break;
      TurnSummary turn;
      turn.time = statement->column_is_null(1) ? 0 : statement->column_int64(1);
      if (!statement->column_is_null(2)) {
        const double cost = statement->column_double(2);
        if (cost > 0) turn.cost = cost;
      }
      turn.input_tokens = tokens(3);
      turn.output_tokens = tokens(4);
      turn.cache_read_tokens = tokens(5);
      turn.cache_write_tokens = tokens(6);
      row(statement->column_is_null(0) ? std::string() : statement->column_text(0), turn);
    }
  }
}

}  // namespace

std::optional<AgentUsage> collect_workbench_usage(const fs::path& runtime,
                                                  std::int64_t today_start_ms,
                                                  std::int64_t week_start_ms) {
  AgentUsage usage{"workbench", {}, {}};
  engine_rows(runtime, week_start_ms, [&](const std::string&, const TurnSummary& turn) {
    // The statement already keeps only rows since the week start.
    add_turn(usage.week, INT64_MIN, turn);
    if (turn.time >= today_start_ms) add_turn(usage.today, INT64_MIN, turn);
  });
  if (usage.week.empty()) return std::nullopt;
  return usage;
}

std::vector<SessionSpend> collect_session_spend(const fs::path& runtime,
                                                std::int64_t week_start_ms) {
  std::vector<SessionSpend> sessions;
  std::unordered_map<std::string, std::size_t> index;
  engine_rows(runtime, week_start_ms, [&](const std::string& id, const TurnSummary& turn) {
    if (id.empty()) return;
    auto [it, fresh] = index.emplace(id, sessions.size());
    if (fresh) sessions.push_back({id, {}});
    add_turn(sessions[it->second].week, INT64_MIN, turn);
  });
  auto tokens = [](const TokenTotals& t) {
    return t.input_tokens + t.output_tokens + t.cache_read_tokens + t.cache_write_tokens;
  };
  std::stable_sort(sessions.begin(), sessions.end(),
                   [&](const SessionSpend& a, const SessionSpend& b) {
                     if (a.week.cost_usd > b.week.cost_usd) return true;
                     if (a.week.cost_usd < b.week.cost_usd) return false;
                     return tokens(a.week) > tokens(b.week);
                   });
  return sessions;
}

UsageSummary collect_usage(const fs::path& home, const std::optional<fs::path>& runtime,
                           std::int64_t today_start_ms, std::int64_t week_start_ms) {
  const auto start = std::chrono::steady_clock::now();
  UsageSummary summary;
  const Prices prices = Prices::load(runtime);
  if (runtime) {
    if (auto workbench = collect_workbench_usage(*runtime, today_start_ms, week_start_ms))
      summary.agents.push_back(std::move(*workbench));
    summary.sessions = collect_session_spend(*runtime, week_start_ms);
  }
  auto selected = [&](const fs::path& folder) {
    std::vector<fs::path> files;
    list_jsonl_files(folder, 0, files);
    std::vector<fs::path> kept;
    for (auto& file : files) {
      const auto modified = modified_ms(file);
      if (modified && *modified < week_start_ms) {
        ++summary.skipped_files;
        continue;
      }
      ++summary.scanned_files;
      kept.push_back(std::move(file));
    }
    return kept;
  };
  // Each file is read line by line into its accumulator: what stays in memory is one
  // file's kept rows and de-duplication keys, never its text.
  AgentUsage claude{"claude", {}, {}};
  for (const auto& path : selected(home / ".claude" / "projects")) {
    ClaudeFile file;
    // Only a line naming an assistant can hold a turn's counts.
    stream_lines(
        path, [&](std::string_view line) { file.add(line); }, "assistant");
    for (const auto& turn : file.turns(prices))
      add_turn(claude, today_start_ms, week_start_ms, turn);
  }
  AgentUsage codex{"codex", {}, {}};
  for (const auto& path : selected(home / ".codex" / "sessions")) {
    CodexFile file(prices);
    stream_lines(path, [&](std::string_view line) { file.add(line); });
    auto scan = std::move(file).finish();
    for (const auto& turn : scan.turns) add_turn(codex, today_start_ms, week_start_ms, turn);
    if (!scan.windows.empty() &&
        (summary.codex_rate_limits.empty() ||
         scan.windows[0].as_of_ms >= summary.codex_rate_limits[0].as_of_ms))
      summary.codex_rate_limits = std::move(scan.windows);
  }
  for (auto* usage : {&claude, &codex})
    if (!usage->week.empty()) summary.agents.push_back(std::move(*usage));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  summary.scan_ms =
      elapsed.count() < 0
          ? 0
          : static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return summary;
}

}  // namespace tep_core::usage
