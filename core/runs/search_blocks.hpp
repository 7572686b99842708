#pragma once
// What lets a runs search skip most of the index: for every block of 64 runs (by row id), the
// set of three-byte sequences its commands and stored lines hold, kept by the ingest as a
// hashed bit signature. A search needs every three letters of its text in a run, so only the
// blocks whose signature holds all of them can match; the search's own LIKE then decides
// on the runs of those blocks alone, which keeps the answer exactly what it would be over
// every run.
//
// The signatures are stored sliced: one 64-bit word per hash bucket and segment of 4,096
// runs, a bit per block, so a search reads a few words per segment instead of every
// block's signature. A segment is signed once its row ids are all taken (row ids only grow
// between resets); the runs after the last signed segment are always searched directly.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/sqlite.hpp"

namespace tep_core::runs {

inline constexpr std::int64_t kSearchBlockRuns = 64;
inline constexpr std::int64_t kSearchSegmentRuns = 4096;

// The table of the signatures, made with the rest of the index's schema.
inline constexpr std::string_view kSearchBlocksSchema =
    "CREATE TABLE IF NOT EXISTS run_search (id INTEGER PRIMARY KEY, bits BLOB NOT NULL);";
// Forgets every signature, with the runs they describe.
inline constexpr std::string_view kSearchBlocksReset =
    "DELETE FROM run_search;"
    " DELETE FROM meta WHERE key IN ('search_segments', 'search_generation');";

// How far the signatures go and whether they describe the runs now stored: they do when
// their generation is the index's, which every writer changes when it adds runs.
struct SearchState {
  std::int64_t segments = 0;
  bool current = true;
};
[[nodiscard]] Result<SearchState> search_state(sqlite::Database& db);

// Signs the segments of a large ingest on a connection and thread of its own while the
// ingest goes on inserting: after each commit it reads the segments that commit completed,
// so that the end of the sync stores their signatures instead of reading every run again.
// A completed segment keeps its runs while only this ingest writes (new runs only take
// higher row ids), so the signatures are used only when no other connection committed
// since this was made; otherwise the end of the sync reads the runs as they are. Nothing is
// written here: a sync that fails or is killed leaves no signature behind.
class SignsBeside {
 public:
  // `db` is the ingest's connection, outside any transaction; an index that is no file
  // signs nothing beside.
  explicit SignsBeside(sqlite::Database& db);
  ~SignsBeside();
  SignsBeside(const SignsBeside&) = delete;
  SignsBeside& operator=(const SignsBeside&) = delete;
  // After each commit of the ingest that added runs.
  void committed();
  // Stops signing; what was signed so far stays for the end of the sync.
  void finish();
  // How many segments, from the first, are signed and still describe the runs, read inside
  // the caller's transaction on the ingest's connection (after `finish`).
  [[nodiscard]] Result<std::int64_t> ready(sqlite::Database& db) const;

  struct Signed;
  const Signed& segment(std::int64_t segment) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Signs the segments that filled up since, at most `most` of them, inside the caller's write
// transaction; `before` is the state read when that transaction began, before it added runs.
// Signatures of an older state are dropped and made anew.
// With `SideBySide` (in a write transaction that has not yet changed the runs) the segments'
// runs are read on connections of their own, side by side; the segments `beside` signed
// during the ingest are stored without reading them again.
enum class SignOn { ThisThread, SideBySide };
[[nodiscard]] Status sign_search_blocks(sqlite::Database& db, const SearchState& before,
                                        std::int64_t most, SignOn where = SignOn::ThisThread,
                                        const SignsBeside* beside = nullptr);
// Whether segments wait to be signed (or signed anew); reads only.
[[nodiscard]] Result<bool> search_blocks_behind(sqlite::Database& db);

// The row ids a search must look at, as inclusive ranges in ascending order, and how many
// row ids they span. Nothing when the signatures cannot narrow this search: too short a
// text, signatures of another state, or a text the signatures do not speak for.
struct SearchCandidates {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  std::int64_t rows = 0;
};
[[nodiscard]] Result<std::optional<SearchCandidates>> search_candidates(sqlite::Database& db,
                                                                        std::string_view search);

// The runs of a signed segment as a search's counts read them: each run's row id, status,
// surface and command (up to its first NUL, where LIKE stops reading), stored with the
// segment's signature, so that a search most runs match by their command is counted from a
// few small values per run instead of every stored line. A value of none is a NULL; the
// texts point into the listing. Like the signatures, a listing describes the runs while
// the signatures are current.
struct ListedRun {
  std::int64_t rowid = 0;
  std::optional<std::string_view> status, surface, command;
};
// Reads the stored listing of a segment into `into` (whose room is used again); false when
// there is none (a segment signed by a build that did not list its runs).
[[nodiscard]] Result<bool> segment_listing(sqlite::Database& db, std::int64_t segment,
                                           std::string& into);
// The runs of a listing, in row id order; none when it does not read as a listing.
std::optional<std::vector<ListedRun>> read_listing(std::string_view listing, std::int64_t segment);

}  // namespace tep_core::runs
