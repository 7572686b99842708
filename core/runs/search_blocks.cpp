#include "core/runs/search_blocks.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace tep_core::runs {

namespace {

constexpr std::uint32_t kBuckets = 65536;
// Buckets per stored row: 64 words of 8 bytes, so that the rows of one part and many
// segments share a page and a search reads few pages per three letters.
constexpr std::uint32_t kPartBuckets = 64;
constexpr std::size_t kPartBytes = kPartBuckets * 8;
static_assert(kSearchSegmentRuns == 64 * kSearchBlockRuns, "one bit per block in a 64-bit word");
// A longer search is left to the plain scan: its LIKE pattern nears SQLite's limit, whose
// refusal the scan must still give.
constexpr std::size_t kLongestNarrowedSearch = 1000;
// The listing of a segment's runs is stored beside its signature parts, under a part number
// past the last part of buckets.
constexpr std::uint32_t kListingPart = kBuckets / kPartBuckets;

std::int64_t part_id(std::uint32_t part, std::int64_t segment) {
  return (static_cast<std::int64_t>(part) << 32) | segment;
}

std::uint32_t bucket_of(std::uint32_t trigram) { return (trigram * 0x9E3779B1u) >> 16; }

// Calls `each` with the bucket of every three consecutive bytes of `text` that are all ASCII
// and, when `wildcards` is set, none of them one of LIKE's wildcards. Letters are folded as
// LIKE folds them (ASCII only). Only ASCII bytes count because they are whole characters
// on both sides: a pattern's ASCII character matches that same byte and nothing else, so
// three of them in a row must stand in a row in any text the pattern matches, whatever the
// characters around them are.
template <class Each>
void for_each_trigram(std::string_view text, bool wildcards, Each&& each) {
  std::uint32_t window = 0;
  int have = 0;
  for (unsigned char c : text) {
    if (c >= 0x80 || (wildcards && (c == '%' || c == '_'))) {
      have = 0;
      continue;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    window = ((window << 8) | c) & 0xffffffu;
    if (++have >= 3) each(bucket_of(window));
  }
}

std::uint64_t word_at(const std::string& bits, std::uint32_t slot) {
  std::uint64_t word = 0;
  for (int i = 7; i >= 0; --i) {
    word = (word << 8) | static_cast<unsigned char>(bits[slot * 8 + static_cast<unsigned>(i)]);
  }
  return word;
}

Result<std::int64_t> last_rowid(sqlite::Database& db) {
  auto stmt = TRY(db.prepare("SELECT COALESCE(MAX(rowid), 0) FROM runs"));
  return TRY(stmt.step()) ? stmt.column_int64(0) : 0;
}

// The words of every bucket of one segment: bit b of a bucket's word is set when a run of
// block b fills that bucket.
using SegmentWords = std::vector<std::uint64_t>;

// The listing's entry flags: which of the three texts the run has no value for.
constexpr unsigned char kNoStatus = 1, kNoSurface = 2, kNoCommand = 4;

void put_u32(std::string& out, std::size_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

// What signing a segment makes: the words, and the listing of its runs.
struct SignedSegment {
  SegmentWords words;
  std::string listing;
};

Result<SignedSegment> segment_words(sqlite::Database& db, std::int64_t segment) {
  SignedSegment out;
  out.words.assign(kBuckets, 0);
  SegmentWords& words = out.words;
  const std::int64_t first = segment * kSearchSegmentRuns + 1;
  auto stmt = TRY(db.prepare(
      "SELECT rowid, command, json, status, surface FROM runs WHERE rowid BETWEEN ?1 AND ?2"));
  TRY_STATUS(stmt.bind_int64(1, first));
  TRY_STATUS(stmt.bind_int64(2, first + kSearchSegmentRuns - 1));
  while (TRY(stmt.step())) {
    const std::int64_t offset = stmt.column_int64(0) - first;
    const std::uint64_t bit = std::uint64_t{1} << (offset / kSearchBlockRuns);
    auto mark = [&](std::uint32_t bucket) { words[bucket] |= bit; };
    // The listing: offset, flags, then status, surface and command, each with its length.
    // The command is kept up to its first NUL, where LIKE stops reading it. (The types are
    // asked before any text, which may convert a value.)
    unsigned char flags = 0;
    if (stmt.column_type(3) == sqlite::ColumnType::Null) flags |= kNoStatus;
    if (stmt.column_type(4) == sqlite::ColumnType::Null) flags |= kNoSurface;
    if (stmt.column_type(1) == sqlite::ColumnType::Null) flags |= kNoCommand;
    const std::string command = stmt.column_text(1);
    for_each_trigram(command, false, mark);
    for_each_trigram(stmt.column_text(2), false, mark);
    out.listing.push_back(static_cast<char>(offset & 0xff));
    out.listing.push_back(static_cast<char>((offset >> 8) & 0xff));
    out.listing.push_back(static_cast<char>(flags));
    for (int column : {3, 4}) {
      const std::string text = stmt.column_text(column);
      put_u32(out.listing, text.size());
      out.listing += text;
    }
    const std::string_view cut(command.c_str());
    put_u32(out.listing, cut.size());
    out.listing += cut;
    out.listing.push_back('\0');
  }
  return out;
}

// Only the words of a segment that hold a bit, by bucket in ascending order: most buckets
// of a segment stay empty, so a segment signed ahead is kept in a few kilobytes.
using SparseWords = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

SparseWords sparse(const SegmentWords& words) {
  SparseWords out;
  for (std::uint32_t bucket = 0; bucket < kBuckets; ++bucket) {
    if (words[bucket] != 0) out.emplace_back(bucket, words[bucket]);
  }
  return out;
}

// A segment ready to be stored: its listing and the words that hold a bit.
struct SegmentToStore {
  std::string_view listing;
  const SparseWords* words = nullptr;
};

// Stores the listings of consecutive segments from `first` and the words of the parts any
// of their runs fill. The rows go in in the order of their ids (a part's rows of all the
// segments, part after part, then the listings), so the table grows by whole pages
// instead of splitting a page for nearly every row.
Status store_segments(sqlite::Database& db, std::int64_t first,
                      const std::vector<SegmentToStore>& segments) {
  auto put = TRY(db.prepare("INSERT OR REPLACE INTO run_search(id, bits) VALUES(?1, ?2)"));
  std::vector<std::size_t> at(segments.size(), 0);  // the next word of each segment
  std::string bits(kPartBytes, '\0');
  for (std::uint32_t part = 0; part < kBuckets / kPartBuckets; ++part) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const SparseWords& words = *segments[i].words;
      if (at[i] == words.size() || words[at[i]].first / kPartBuckets != part) continue;
      std::fill(bits.begin(), bits.end(), '\0');
      for (; at[i] != words.size() && words[at[i]].first / kPartBuckets == part; ++at[i]) {
        std::uint64_t word = words[at[i]].second;
        const std::uint32_t slot = words[at[i]].first % kPartBuckets;
        for (int b = 0; b < 8; ++b, word >>= 8) bits[slot * 8 + b] = static_cast<char>(word & 0xff);
      }
      put.reset();
      TRY_STATUS(put.bind_int64(1, part_id(part, first + static_cast<std::int64_t>(i))));
      TRY_STATUS(put.bind_blob(2, bits));
      TRY(put.step());
    }
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    put.reset();
    TRY_STATUS(put.bind_int64(1, part_id(kListingPart, first + static_cast<std::int64_t>(i))));
    TRY_STATUS(put.bind_blob(2, segments[i].listing));
    TRY(put.step());
  }
  return {};
}

// Reads the runs of segments [from, to) on up to eight connections of their own and gives
// their words in order, or nothing when that cannot be done here (an index in memory, one
// core, a failure on the way: the caller then reads them itself). The caller holds the
// write lock and has not changed the runs in its transaction, so every connection reads
// the runs exactly as the caller sees them.
std::optional<std::vector<SignedSegment>> words_side_by_side(sqlite::Database& db,
                                                             std::int64_t from, std::int64_t to) {
  const char* name = sqlite3_db_filename(db.handle(), "main");
  const unsigned cores = std::thread::hardware_concurrency();
  if (!name || !*name || cores < 2 || to - from < 2) return std::nullopt;
  const std::filesystem::path file(name);
  const auto count = static_cast<std::size_t>(to - from);
  const unsigned threads = std::min<unsigned>({8u, cores, static_cast<unsigned>(count)});
  std::vector<SignedSegment> out(count);
  std::vector<char> ok(threads, 0);
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        auto read = [&]() -> Status {
          auto conn = TRY(sqlite::Database::open(file, sqlite::OpenMode::ReadWrite));
          conn.set_busy_timeout(std::chrono::seconds(5));
          auto snapshot = TRY(sqlite::Transaction::begin(conn));
          for (std::size_t i = t; i < count; i += threads) {
            out[i] = TRY(segment_words(conn, from + static_cast<std::int64_t>(i)));
          }
          return {};
        };
        ok[t] = read() ? 1 : 0;
      });
    }
  }
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
  return out;
}

// What the signing beside an ingest holds at most; past it, the rest is read at the end.
constexpr std::size_t kMostSignedBeside = 256u << 20;

}  // namespace

struct SignsBeside::Signed {
  std::string listing;
  SparseWords words;
};

struct SignsBeside::State {
  std::int64_t data_version = 0;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::int64_t commits = 0;  // guarded by `mutex`, as is `done`
  std::vector<Signed> done;
  std::jthread thread;
};

namespace {

Result<std::int64_t> data_version(sqlite::Database& db) {
  auto stmt = TRY(db.prepare("PRAGMA data_version"));
  if (!TRY(stmt.step())) return fail("PRAGMA data_version gave no value.");
  return stmt.column_int64(0);
}

}  // namespace

SignsBeside::SignsBeside(sqlite::Database& db) {
  const char* name = sqlite3_db_filename(db.handle(), "main");
  if (!name || !*name || !db.is_autocommit()) return;
  auto version = data_version(db);
  if (!version) return;
  state_ = std::make_unique<State>();
  state_->data_version = *version;
  state_->thread = std::jthread(
      [state = state_.get(), file = std::filesystem::path(name)](std::stop_token stop) {
        // It only reads: what the ingest committed, each pass in one snapshot.
        auto conn = sqlite::Database::open(file, sqlite::OpenMode::ReadOnly);
        if (!conn) return;
        conn->set_busy_timeout(std::chrono::seconds(5));
        std::int64_t seen = 0;
        std::size_t held = 0;
        std::unique_lock lock(state->mutex);
        while (held < kMostSignedBeside) {
          if (!state->wake.wait(lock, stop, [&] { return state->commits != seen; })) return;
          seen = state->commits;
          std::int64_t next = static_cast<std::int64_t>(state->done.size());
          lock.unlock();
          // One snapshot for the pass: the segments it completed, in order from the first not
          // yet signed. A failure leaves the rest to the end of the sync.
          auto pass = [&]() -> Status {
            auto snapshot = TRY(sqlite::Transaction::begin(*conn));
            const std::int64_t complete = TRY(last_rowid(*conn)) / kSearchSegmentRuns;
            for (; next < complete && held < kMostSignedBeside; ++next) {
              if (stop.stop_requested()) return {};
              SignedSegment made = TRY(segment_words(*conn, next));
              Signed packed{std::move(made.listing), sparse(made.words)};
              held += packed.listing.size() + packed.words.size() * sizeof(SparseWords::value_type);
              std::lock_guard add(state->mutex);
              state->done.push_back(std::move(packed));
            }
            return {};
          };
          const bool ok = static_cast<bool>(pass());
          lock.lock();
          if (!ok || stop.stop_requested()) return;
        }
      });
}

SignsBeside::~SignsBeside() { finish(); }

void SignsBeside::committed() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->commits;
  state_->wake.notify_all();
}

void SignsBeside::finish() {
  if (!state_ || !state_->thread.joinable()) return;
  state_->thread.request_stop();
  state_->thread.join();
}

Result<std::int64_t> SignsBeside::ready(sqlite::Database& db) const {
  if (!state_ || state_->thread.joinable()) return 0;
  // Another connection that committed since the ingest began may have changed any run.
  if (TRY(data_version(db)) != state_->data_version) return 0;
  return static_cast<std::int64_t>(state_->done.size());
}

const SignsBeside::Signed& SignsBeside::segment(std::int64_t segment) const {
  return state_->done.at(static_cast<std::size_t>(segment));
}

Result<SearchState> search_state(sqlite::Database& db) {
  // Signatures made by a build that did not list the segments' runs count as out of date, so
  // that the next sync signs them anew with their listings: the first segment tells.
  auto stmt =
      TRY(db.prepare("SELECT COALESCE((SELECT value FROM meta WHERE key = 'search_segments'), 0),"
                     " (SELECT value FROM meta WHERE key = 'search_generation') IS"
                     " (SELECT value FROM meta WHERE key = 'generation'),"
                     " EXISTS (SELECT 1 FROM run_search WHERE id = ?1)"));
  TRY_STATUS(stmt.bind_int64(1, part_id(kListingPart, 0)));
  if (!TRY(stmt.step())) return SearchState{};
  const std::int64_t segments = stmt.column_int64(0);
  const bool listed = segments == 0 || stmt.column_int64(2) != 0;
  return SearchState{segments, stmt.column_int64(1) != 0 && listed};
}

Status sign_search_blocks(sqlite::Database& db, const SearchState& before, std::int64_t most,
                          SignOn where, const SignsBeside* beside) {
  const std::int64_t complete = TRY(last_rowid(db)) / kSearchSegmentRuns;
  std::int64_t signed_segments = before.current ? before.segments : 0;
  // More signed segments than runs fill means the runs went since: nothing signed holds.
  if (!before.current || signed_segments > complete) {
    TRY_STATUS(db.exec("DELETE FROM run_search"));
    signed_segments = 0;
  }
  const std::int64_t end = std::min(complete, signed_segments + most);
  // The segments signed beside the ingest come first; only the others are read here.
  const std::int64_t ready = beside ? std::min(TRY(beside->ready(db)), complete) : 0;
  const std::int64_t read_from = std::clamp(ready, signed_segments, end);
  std::optional<std::vector<SignedSegment>> read;
  if (where == SignOn::SideBySide && db.is_autocommit() == false) {
    read = words_side_by_side(db, read_from, end);
  }
  // Every segment of the round is made before any is stored, so all are stored in one pass.
  std::vector<SignedSegment> made;
  std::vector<SparseWords> made_words;
  made.reserve(static_cast<std::size_t>(end - read_from));
  for (std::int64_t segment = read_from; segment < end; ++segment) {
    if (read) {
      made.push_back(std::move((*read)[segment - read_from]));
    } else {
      made.push_back(TRY(segment_words(db, segment)));
    }
    made_words.push_back(sparse(made.back().words));
    made.back().words = {};
  }
  std::vector<SegmentToStore> round;
  for (std::int64_t segment = signed_segments; segment < end; ++segment) {
    if (segment < read_from) {
      const SignsBeside::Signed& ahead = beside->segment(segment);
      round.push_back({ahead.listing, &ahead.words});
    } else {
      const auto i = static_cast<std::size_t>(segment - read_from);
      round.push_back({made[i].listing, &made_words[i]});
    }
  }
  TRY_STATUS(store_segments(db, signed_segments, round));
  auto stmt =
      TRY(db.prepare("INSERT OR REPLACE INTO meta(key, value) VALUES('search_segments', ?1),"
                     " ('search_generation', (SELECT value FROM meta WHERE key = 'generation'))"));
  TRY_STATUS(stmt.bind_int64(1, end));
  TRY(stmt.step());
  return {};
}

Result<bool> search_blocks_behind(sqlite::Database& db) {
  const SearchState state = TRY(search_state(db));
  if (!state.current) return true;
  return TRY(last_rowid(db)) / kSearchSegmentRuns != state.segments;
}

Result<std::optional<SearchCandidates>> search_candidates(sqlite::Database& db,
                                                          std::string_view search) {
  using Answer = std::optional<SearchCandidates>;
  // SQLite reads a pattern up to its first NUL, which no byte-wise narrowing can follow.
  if (search.size() > kLongestNarrowedSearch || search.find('\0') != std::string_view::npos) {
    return Answer{};
  }
  std::map<std::uint32_t, std::vector<std::uint32_t>> slots_by_part;
  for_each_trigram(search, true, [&](std::uint32_t bucket) {
    auto& slots = slots_by_part[bucket / kPartBuckets];
    if (std::find(slots.begin(), slots.end(), bucket % kPartBuckets) == slots.end()) {
      slots.push_back(bucket % kPartBuckets);
    }
  });
  if (slots_by_part.empty()) return Answer{};
  const SearchState state = TRY(search_state(db));
  if (!state.current) return Answer{};
  const std::int64_t last = TRY(last_rowid(db));
  const std::int64_t segments = std::min(state.segments, last / kSearchSegmentRuns);

  std::vector<std::uint64_t> blocks(static_cast<std::size_t>(segments), ~std::uint64_t{0});
  if (segments > 0) {
    auto stmt = TRY(db.prepare("SELECT id, bits FROM run_search WHERE id BETWEEN ?1 AND ?2"));
    std::vector<char> seen(blocks.size());
    for (const auto& [part, slots] : slots_by_part) {
      std::fill(seen.begin(), seen.end(), 0);
      stmt.reset();
      TRY_STATUS(stmt.bind_int64(1, part_id(part, 0)));
      TRY_STATUS(stmt.bind_int64(2, part_id(part, segments - 1)));
      while (TRY(stmt.step())) {
        const auto segment = static_cast<std::size_t>(stmt.column_int64(0) & 0xffffffff);
        if (segment >= blocks.size()) continue;
        seen[segment] = 1;
        const std::string bits = stmt.column_blob(1);
        // A row of another size is no signature of this build: it narrows nothing.
        if (bits.size() != kPartBytes) continue;
        for (std::uint32_t slot : slots) blocks[segment] &= word_at(bits, slot);
      }
      // No row for a part: none of the segment's runs fills any of its buckets.
      for (std::size_t s = 0; s < blocks.size(); ++s) {
        if (!seen[s]) blocks[s] = 0;
      }
    }
  }

  SearchCandidates out;
  auto add = [&](std::int64_t first, std::int64_t last_id) {
    if (!out.ranges.empty() && out.ranges.back().second + 1 == first) {
      out.ranges.back().second = last_id;
    } else {
      out.ranges.emplace_back(first, last_id);
    }
    out.rows += last_id - first + 1;
  };
  for (std::size_t segment = 0; segment < blocks.size(); ++segment) {
    for (std::uint64_t word = blocks[segment]; word != 0; word &= word - 1) {
      const std::int64_t first = static_cast<std::int64_t>(segment) * kSearchSegmentRuns +
                                 __builtin_ctzll(word) * kSearchBlockRuns + 1;
      add(first, first + kSearchBlockRuns - 1);
    }
  }
  // The runs after the last signed segment have no signature yet: each may match.
  if (last > segments * kSearchSegmentRuns) add(segments * kSearchSegmentRuns + 1, last);
  return Answer{std::move(out)};
}

Result<bool> segment_listing(sqlite::Database& db, std::int64_t segment, std::string& into) {
  auto stmt = TRY(db.prepare("SELECT bits FROM run_search WHERE id = ?1"));
  TRY_STATUS(stmt.bind_int64(1, part_id(kListingPart, segment)));
  if (!TRY(stmt.step()) || stmt.column_type(0) != sqlite::ColumnType::Blob) return false;
  into.assign(stmt.column_blob_view(0));
  return true;
}

std::optional<std::vector<ListedRun>> read_listing(std::string_view listing, std::int64_t segment) {
  std::vector<ListedRun> out;
  out.reserve(static_cast<std::size_t>(kSearchSegmentRuns));
  const std::int64_t first = segment * kSearchSegmentRuns + 1;
  const auto* at = reinterpret_cast<const unsigned char*>(listing.data());
  const auto* const end = at + listing.size();
  // A text with its length; none when the listing ends first.
  auto text = [&](std::string_view& into) {
    if (end - at < 4) return false;
    const std::size_t n =
        at[0] | (std::size_t{at[1]} << 8) | (std::size_t{at[2]} << 16) | (std::size_t{at[3]} << 24);
    at += 4;
    if (static_cast<std::size_t>(end - at) < n) return false;
    into = std::string_view(reinterpret_cast<const char*>(at), n);
    at += n;
    return true;
  };
  while (at < end) {
    if (end - at < 3) return std::nullopt;
    const std::int64_t offset = at[0] | (at[1] << 8);
    const unsigned char flags = at[2];
    at += 3;
    if (offset >= kSearchSegmentRuns) return std::nullopt;
    std::string_view status, surface, command;
    if (!text(status) || !text(surface) || !text(command)) return std::nullopt;
    // The command is followed by the NUL that ends it as a C string.
    if (at == end || *at != 0) return std::nullopt;
    ++at;
    ListedRun& run = out.emplace_back();
    run.rowid = first + offset;
    if (!(flags & kNoStatus)) run.status = status;
    if (!(flags & kNoSurface)) run.surface = surface;
    if (!(flags & kNoCommand)) run.command = command;
  }
  return out;
}

}  // namespace tep_core::runs
