#include "core/runs/queries.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/env.hpp"
#include "core/env/layout.hpp"
#include "core/library/migration_journal.hpp"
#include "core/provenance/versions.hpp"
#include "core/runs/index.hpp"
#include "core/runs/links.hpp"
#include "core/runs/search_blocks.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::runs {

namespace fs = std::filesystem;

namespace {

// A signed 64-bit integer; null reads as absent.
std::function<Status(const strict::Node&)> i64_into(std::optional<std::int64_t>& out) {
  return [&out](const strict::Node& node) -> Status {
    if (node.kind == strict::Kind::Null) return {};
    if (node.kind == strict::Kind::Integer) {
      out = node.integer;
      return {};
    }
    if (node.kind == strict::Kind::Unsigned &&
        node.unsigned_integer <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(node.unsigned_integer);
      return {};
    }
    if (node.kind == strict::Kind::Unsigned) return fail(strict::invalid_value(node, "i64"));
    return fail(strict::invalid_type(node, "i64"));
  };
}

// An unsigned 32-bit integer; null reads as absent.
std::function<Status(const strict::Node&)> u32_into(std::optional<std::uint32_t>& out) {
  return [&out](const strict::Node& node) -> Status {
    if (node.kind == strict::Kind::Null) return {};
    std::uint64_t wide = TRY(strict::read_u64(node));
    if (wide > std::numeric_limits<std::uint32_t>::max()) {
      return fail(strict::invalid_value(node, "u32"));
    }
    out = static_cast<std::uint32_t>(wide);
    return {};
  };
}

std::uint32_t page_size(const std::optional<std::uint32_t>& limit) {
  std::uint32_t size = limit.value_or(kDefaultPage);
  return std::clamp<std::uint32_t>(size, 1, kMaxPage);
}

Status bind_all(sqlite::Statement& stmt, const WhereClause& where, int index = 1) {
  for (const auto& value : where.values) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      TRY_STATUS(stmt.bind_text(index++, *text));
    } else {
      TRY_STATUS(stmt.bind_int64(index++, std::get<std::int64_t>(value)));
    }
  }
  return {};
}

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

Json facets_json(const std::vector<Facet>& list) {
  Json out = Json::array();
  for (const auto& f : list) {
    Json item = Json::object();
    item["value"] = f.value;
    item["count"] = f.count;
    out.push_back(std::move(item));
  }
  return out;
}

// The remainder of `path` after `root` when `path` lies at or under it, by components.
std::optional<fs::path> remainder_under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

std::string slashed_text(const fs::path& path) {
  std::string text = workspace_files::native_path(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

Result<fs::path> canonical_base(const env::Env& env) {
  fs::path base = TRY(env::base_workspace_dir(env));
  std::error_code ec;
  fs::path canonical = fs::canonical(base, ec);
  if (ec) return fail(os_error_text(ec));
  return canonical;
}

// The library's shared admission, held while the index is opened, synced and read.
Result<env::WriteAdmission> admit(const env::Env& env) {
  env::LibraryCoordinator* coordinator = TRY(env.library());
  return coordinator->try_write();
}

// A page's total and facets, which do not depend on the cursor or the page size.
struct PageCounts {
  std::uint32_t total = 0;
  std::vector<Facet> status_facet;
  std::vector<Facet> surface_facet;
};

// The runs of one status and surface among those a filter matches. A missing value is its
// own group, as GROUP BY keeps NULL apart from the empty text, and is shown as the empty text.
using Value = std::optional<std::string>;
struct Group {
  Value status, surface;
  std::int64_t n = 0;
};

// Adds the status (column 0) and surface (column 1) of every row the statement gives.
Status add_groups(sqlite::Statement& stmt, std::vector<Group>& groups) {
  auto value_of = [&](int column) {
    return stmt.column_type(column) == sqlite::ColumnType::Null ? Value{}
                                                                : Value{stmt.column_text(column)};
  };
  std::size_t last = 0;
  while (TRY(stmt.step())) {
    Value status = value_of(0);
    Value surface = value_of(1);
    // Runs of one group tend to follow each other: the last group is looked at first.
    if (last < groups.size() && groups[last].status == status && groups[last].surface == surface) {
      ++groups[last].n;
      continue;
    }
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.status == status && g.surface == surface;
    });
    if (it == groups.end()) {
      groups.push_back(Group{std::move(status), std::move(surface), 0});
      it = groups.end() - 1;
    }
    ++it->n;
    last = static_cast<std::size_t>(it - groups.begin());
  }
  return {};
}

// The total and both facets from the groups, as the three statements over the runs would
// count them.
PageCounts counts_of(const std::vector<Group>& groups, const RunQuery& query) {
  std::map<Value, std::int64_t> statuses, surfaces;
  PageCounts out;
  const bool by_status = present(query.status);
  const bool by_surface = present(query.surface);
  for (const Group& g : groups) {
    // A filter value matches as the statement's "= ?" does: never a missing value.
    const bool status_ok = !by_status || (g.status && *g.status == *query.status);
    const bool surface_ok = !by_surface || (g.surface && *g.surface == *query.surface);
    if (surface_ok) statuses[g.status] += g.n;
    if (status_ok) surfaces[g.surface] += g.n;
    if (status_ok && surface_ok) out.total += static_cast<std::uint32_t>(g.n);
  }
  auto facet_list = [](const std::map<Value, std::int64_t>& groups) {
    std::vector<Facet> list;
    for (const auto& [value, n] : groups) {
      list.push_back(Facet{value.value_or(""), static_cast<std::uint32_t>(n)});
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Facet& a, const Facet& b) { return a.count > b.count; });
    return list;
  };
  out.status_facet = facet_list(statuses);
  out.surface_facet = facet_list(surfaces);
  return out;
}

// The index's generation: a random value the ingest sets anew whenever it adds runs, absent
// while the index has none.
Result<std::optional<std::int64_t>> generation(sqlite::Database& db) {
  auto stmt = TRY(db.prepare("SELECT value FROM meta WHERE key='generation'"));
  if (!TRY(stmt.step()) || stmt.column_type(0) != sqlite::ColumnType::Integer) {
    return std::optional<std::int64_t>{};
  }
  return std::optional<std::int64_t>{stmt.column_int64(0)};
}

constexpr unsigned kSideBySideMost = 8;
// The side-by-side connections read the file through a memory map (up to SQLite's largest,
// 2 GiB): matching every stored line in order through the map takes less than half the time
// of a read call per page. The other connections read pages with read calls, which cost less
// than the map's page faults where a page of runs touches a few pages far apart.
constexpr std::string_view kScanMmap = "PRAGMA mmap_size=2147418112";

// Adds `n` runs of one status and surface to the groups; `last` is the group added to before,
// looked at first since runs of one group tend to follow each other.
void add_group(std::vector<Group>& groups, std::size_t& last,
               const std::optional<std::string_view>& status,
               const std::optional<std::string_view>& surface, std::int64_t n) {
  // Statuses and surfaces are a few bytes: compared byte by byte here, a run costs less than
  // the library's comparison of two texts of any length.
  auto same = [](const Value& have, const std::optional<std::string_view>& value) {
    if (have.has_value() != value.has_value()) return false;
    if (!have) return true;
    if (have->size() != value->size()) return false;
    for (std::size_t k = 0; k < have->size(); ++k) {
      if ((*have)[k] != (*value)[k]) return false;
    }
    return true;
  };
  if (last < groups.size() && same(groups[last].status, status) &&
      same(groups[last].surface, surface)) {
    groups[last].n += n;
    return;
  }
  auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
    return same(g.status, status) && same(g.surface, surface);
  });
  if (it == groups.end()) {
    groups.push_back(Group{status ? Value(std::string(*status)) : Value{},
                           surface ? Value(std::string(*surface)) : Value{}, 0});
    it = groups.end() - 1;
  }
  it->n += n;
  last = static_cast<std::size_t>(it - groups.begin());
}

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds `folded` (in lower case) with its ASCII letters in either case: what
// LIKE '%…%' matches when the text between the wildcards holds none of its own and is valid
// UTF-8, since LIKE folds ASCII letters alone and compares other characters as they stand,
// and a valid needle only meets valid text at the start of a character.
bool holds_folded(std::string_view text, std::string_view folded) {
  if (folded.size() > text.size()) return false;
  const char lower = folded.front();
  const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
  for (std::size_t i = 0; i + folded.size() <= text.size(); ++i) {
    if (text[i] != lower && text[i] != upper) continue;
    std::size_t k = 1;
    while (k < folded.size() && fold_ascii(text[i + k]) == folded[k]) ++k;
    if (k == folded.size()) return true;
  }
  return false;
}

// A segment whose listing leaves more runs than this to the stored line (their commands do
// not match) is matched by the range statement instead: one look-up per run costs more than
// reading the segment in order.
constexpr std::size_t kLineLookUpsAtMost = 512;

// The groups of a searched filter, matched on connections of their own, or nothing when that
// cannot be done here (an index in memory, a caller inside a transaction, too few runs or
// cores) or a writer changed the runs meanwhile: each connection reads the generation in the
// snapshot it matches in, and only when every one of them read `expected` do their runs
// together make up the runs of that generation.
//
// A search alone (status and surface are counted from the groups) is matched segment by
// segment from the listings stored with the signatures: a run whose command matches counts
// without its stored line being read, and only the others are matched by their line, so a
// text most commands hold costs a few bytes per run. Every other filter, a segment without a
// listing and the runs after the last signed segment are matched by the range statement.
std::optional<std::vector<Group>> side_by_side_groups(sqlite::Database& db, const RunQuery& query,
                                                      std::int64_t expected,
                                                      std::int64_t from_runs) {
  const unsigned cores = std::thread::hardware_concurrency();
  const char* name = sqlite3_db_filename(db.handle(), "main");
  if (!db.is_autocommit() || cores < 2 || !name || !*name) return std::nullopt;
  std::int64_t first = 0, last = 0;
  {
    auto span = db.prepare(
        "SELECT (SELECT value FROM meta WHERE key='generation'), (SELECT MIN(rowid) FROM runs),"
        " (SELECT MAX(rowid) FROM runs)");
    if (!span || !span->step().value_or(false) || span->column_int64(0) != expected) {
      return std::nullopt;
    }
    first = span->column_int64(1);
    last = span->column_int64(2);
  }
  const std::int64_t rows = last - first + 1;
  if (rows < std::max<std::int64_t>(from_runs, 1)) return std::nullopt;
  const unsigned parts = std::min(kSideBySideMost, cores);
  const fs::path file(name);
  WhereClause where = where_clause(query, WithStatus::No, WithSurface::No, WithCursor::No);
  const std::string sql =
      "SELECT status, surface FROM runs WHERE rowid BETWEEN ?1 AND ?2" +
      (where.text.empty() ? std::string()
                          : " AND" + where.text.substr(std::string(" WHERE").size()));
  // The listings serve a search with no other filter the statement would apply.
  std::string pattern;
  std::string folded;  // the searched text with ASCII letters in lower case, or empty
  std::int64_t listed_segments = 0;
  if (query.search && !present(query.session_id) && !present(query.run_id) && !query.since_ts &&
      where.values.size() == 2) {
    pattern = std::get<std::string>(where.values[0]);
    const bool plain = pattern.size() <= 1002 && pattern.find('\0') == std::string::npos;
    // The text between the pattern's two wildcards, when it holds no wildcard of its own.
    const std::string_view text = std::string_view(pattern).substr(1, pattern.size() - 2);
    if (text.find_first_of("%_") == std::string_view::npos && is_valid_utf8(text)) {
      folded = to_lower_ascii(text);
    }
    auto state = search_state(db);
    if (plain && state && state->current && first >= 1) {
      listed_segments = std::min(state->segments, last / kSearchSegmentRuns);
    }
  }
  const std::int64_t rest = std::max(first, listed_segments * kSearchSegmentRuns + 1);
  struct Part {
    std::vector<Group> groups;
    bool ok = false;
  };
  std::vector<Part> results(parts);
  {
    std::vector<std::jthread> threads;
    for (unsigned i = 0; i < parts; ++i) {
      threads.emplace_back([&, i] {
        auto match = [&]() -> Status {
          auto conn = TRY(sqlite::Database::open(file, sqlite::OpenMode::ReadWrite));
          conn.set_busy_timeout(std::chrono::seconds(5));
          TRY_STATUS(conn.exec(kScanMmap));
          auto snapshot = TRY(sqlite::Transaction::begin(conn));
          if (TRY(generation(conn)) != expected) return fail("the runs changed");
          std::vector<Group>& groups = results[i].groups;
          auto stmt = TRY(conn.prepare(sql));
          auto range = [&](std::int64_t from, std::int64_t to) -> Status {
            stmt.reset();
            TRY_STATUS(stmt.bind_int64(1, from));
            TRY_STATUS(stmt.bind_int64(2, to));
            TRY_STATUS(bind_all(stmt, where, 3));
            return add_groups(stmt, groups);
          };
          if (listed_segments > 0) {
            const SearchState state = TRY(search_state(conn));
            if (!state.current || state.segments < listed_segments) return fail("the runs changed");
            auto line = TRY(conn.prepare("SELECT 1 FROM runs WHERE rowid = ?1 AND json LIKE ?2"));
            TRY_STATUS(line.bind_text(2, pattern));
            // Segments that keep leaving most runs to their lines (a text in the lines, not
            // the commands) are matched by the range statement without their listings.
            int lines_in_a_row = 0;
            std::vector<Group> segment_groups;
            std::vector<const ListedRun*> unmatched;
            std::string listing;
            for (std::int64_t segment = i; segment < listed_segments; segment += parts) {
              const std::int64_t from = segment * kSearchSegmentRuns + 1;
              const std::int64_t to = from + kSearchSegmentRuns - 1;
              if (lines_in_a_row >= 2) {
                TRY_STATUS(range(from, to));
                continue;
              }
              const bool found = TRY(segment_listing(conn, segment, listing));
              auto runs = found ? read_listing(listing, segment) : std::nullopt;
              if (!runs) {
                TRY_STATUS(range(from, to));
                continue;
              }
              // The segment's groups are added to the connection's once it is matched here.
              segment_groups.clear();
              unmatched.clear();
              std::size_t at = 0;
              for (const ListedRun& run : *runs) {
                // The command is followed by its NUL in the listing, so its text is a C string.
                const bool matched =
                    run.command &&
                    (folded.empty() ? sqlite3_strlike(pattern.c_str(), run.command->data(), 0) == 0
                                    : holds_folded(*run.command, folded));
                if (matched) {
                  add_group(segment_groups, at, run.status, run.surface, 1);
                } else {
                  unmatched.push_back(&run);
                }
              }
              if (unmatched.size() > kLineLookUpsAtMost) {
                ++lines_in_a_row;
                TRY_STATUS(range(from, to));
                continue;
              }
              lines_in_a_row = 0;
              for (const ListedRun* run : unmatched) {
                line.reset();
                TRY_STATUS(line.bind_int64(1, run->rowid));
                if (TRY(line.step())) add_group(segment_groups, at, run->status, run->surface, 1);
              }
              for (const Group& g : segment_groups) {
                std::size_t into = 0;
                add_group(groups, into, g.status, g.surface, g.n);
              }
            }
          }
          // What the listings do not cover, in one range per connection.
          if (rest <= last) {
            const std::int64_t span = last - rest + 1;
            const std::int64_t from = rest + span * i / parts;
            const std::int64_t to = rest + span * (i + 1) / parts - 1;
            if (from <= to) TRY_STATUS(range(from, to));
          }
          return {};
        };
        results[i].ok = static_cast<bool>(match());
      });
    }
  }
  std::vector<Group> groups;
  for (Part& part : results) {
    if (!part.ok) return std::nullopt;
    for (Group& g : part.groups) {
      auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& have) {
        return have.status == g.status && have.surface == g.surface;
      });
      if (it == groups.end()) {
        groups.push_back(std::move(g));
      } else {
        it->n += g.n;
      }
    }
  }
  return groups;
}

// Counts by matching every run: the road for filters the kept counts do not group by.
// One pass reads the status and surface of each matching run and adds them up here; the
// total and both facets come from those groups, as the three statements over the runs
// would count them. A search's LIKE over every stored line is paid once instead of thrice,
// and no GROUP BY sorts a million rows: a run's groups are a handful. A search of a large
// index is matched side by side when `gen` names the generation to match.
Result<PageCounts> counted(sqlite::Database& db, const RunQuery& query,
                           std::optional<std::int64_t> gen = std::nullopt) {
  const bool searched = query.search && !trim_white_space(*query.search).empty();
  if (searched && gen) {
    if (auto groups = side_by_side_groups(db, query, *gen, kSideBySideFrom)) {
      return counts_of(*groups, query);
    }
  }
  WhereClause where = where_clause(query, WithStatus::No, WithSurface::No, WithCursor::No);
  auto stmt = TRY(db.prepare("SELECT status, surface FROM runs" + where.text));
  TRY_STATUS(bind_all(stmt, where));
  std::vector<Group> groups;
  TRY_STATUS(add_groups(stmt, groups));
  return counts_of(groups, query);
}

// The ingest's kept counts of every status and surface, among all runs or those of one
// conversation, as groups: the few rows of one statement give the total and both facets,
// for filters by status, surface and conversation only.
Result<std::vector<Group>> kept_groups(sqlite::Database& db, const RunQuery& query) {
  const bool by_session = present(query.session_id);
  auto stmt = TRY(db.prepare(by_session ? "SELECT status, surface, n FROM run_cells WHERE "
                                          "session_null = 0 AND session_key = ? AND n > 0"
                                        : "SELECT status, surface, n FROM run_totals WHERE n > 0"));
  if (by_session) TRY_STATUS(stmt.bind_text(1, *query.session_id));
  std::vector<Group> groups;
  while (TRY(stmt.step())) {
    groups.push_back(Group{stmt.column_text(0), stmt.column_text(1), stmt.column_int64(2)});
  }
  return groups;
}

// The last few values kept under their keys, the most recently used first; safe to share
// between threads.
template <class Value, std::size_t kEntries>
class LastUsed {
 public:
  std::optional<Value> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key) {
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().second;
      }
    }
    return std::nullopt;
  }
  void keep(std::string key, Value value) {
    std::lock_guard lock(mutex_);
    entries_.emplace_front(std::move(key), std::move(value));
    while (entries_.size() > kEntries) entries_.pop_back();
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<std::string, Value>> entries_;
};

// Counts computed by matching every run, kept for the next pages of the same filter while
// the index stays at the same generation. A few filters only: a user pages through one
// search at a time.
using CountCache = LastUsed<PageCounts, 16>;

CountCache& count_cache() {
  static CountCache cache;
  return cache;
}

// A filter at one generation of an index as a text: the index's file, then every part of
// the filter (the cursor and the page size apart), each with its length, so no two filters
// share a key. Two libraries' indexes are two sets of runs, whatever their generations.
std::string filter_key(sqlite::Database& db, std::int64_t gen, const RunQuery& query,
                       WithStatus status, WithSurface surface) {
  const char* name = sqlite3_db_filename(db.handle(), "main");
  std::string key = name ? name : "";
  key.push_back('\0');
  key.append(std::to_string(gen));
  auto part = [&](const std::optional<std::string>& value) {
    if (!value) {
      key.append("|-");
      return;
    }
    key.push_back('|');
    key.append(std::to_string(value->size()));
    key.push_back(':');
    key.append(*value);
  };
  const bool searched = query.search && !trim_white_space(*query.search).empty();
  part(searched ? std::optional<std::string>(trim_white_space(*query.search)) : std::nullopt);
  part(status == WithStatus::Yes && present(query.status) ? query.status : std::nullopt);
  part(surface == WithSurface::Yes && present(query.surface) ? query.surface : std::nullopt);
  part(present(query.session_id) ? query.session_id : std::nullopt);
  part(present(query.run_id) ? query.run_id : std::nullopt);
  if (query.since_ts) {
    key.push_back('|');
    key.append(std::to_string(*query.since_ts));
  } else {
    key.append("|-");
  }
  return key;
}

Result<std::int64_t> kept_total(sqlite::Database& db) {
  auto stmt = TRY(db.prepare("SELECT COALESCE(SUM(n), 0) FROM run_totals"));
  return TRY(stmt.step()) ? stmt.column_int64(0) : 0;
}

Result<PageCounts> page_counts(sqlite::Database& db, const RunQuery& query) {
  const bool searched = query.search && !trim_white_space(*query.search).empty();
  const bool kept_serve = !searched && !present(query.run_id) && !query.since_ts;
  if (kept_serve && !present(query.session_id)) {
    // The groups of all runs also add up to how many runs there are.
    std::vector<Group> groups = TRY(kept_groups(db, query));
    std::int64_t runs = 0;
    for (const Group& g : groups) runs += g.n;
    return runs < kCountEveryRunBelow ? counted(db, query) : counts_of(groups, query);
  }
  if (TRY(kept_total(db)) < kCountEveryRunBelow) return counted(db, query);
  if (kept_serve) return counts_of(TRY(kept_groups(db, query)), query);
  auto gen = TRY(generation(db));
  if (!gen) return counted(db, query);
  std::string key = filter_key(db, *gen, query, WithStatus::Yes, WithSurface::Yes);
  if (auto found = count_cache().find(key)) return *found;
  PageCounts counts = TRY(counted(db, query, gen));
  count_cache().keep(std::move(key), counts);
  return counts;
}

// A search narrowed by the signatures to at most this many runs is answered from those runs
// alone; a wider one (a text most runs hold) takes the page statement, which meets enough
// matches early in the time order, and the counts reused across its pages.
constexpr std::int64_t kNarrowedRunsAtMost = 32'768;

// A run the search matched, with what the filters of a page and its facets look at: its
// status and surface as places in the matches' list of values.
struct Match {
  std::int64_t rowid = 0;
  std::int64_t ts = 0;
  std::uint32_t status = 0;
  std::uint32_t surface = 0;
};

// What a search (with the filters but status, surface and the cursor) comes to at one
// generation of the index: too wide for the signatures to narrow, or the runs it matches,
// newest first, which every page of it and its counts are taken from.
struct SearchPlan {
  bool wide = false;
  std::vector<Match> matches;
  std::vector<std::string> values;  // statuses and surfaces, NULL read as the empty text
};

// The plans of the last few searches, so that paging through one matches its runs once. A
// plan holds at most kNarrowedRunsAtMost matches of 24 bytes.
using PlanCache = LastUsed<std::shared_ptr<const SearchPlan>, 8>;

PlanCache& plan_cache() {
  static PlanCache cache;
  return cache;
}

// The runs of a search's candidates that the page statement's conditions match (all but
// status, surface and the cursor, which a page applies to the matches), newest first.
Result<SearchPlan> narrowed_plan(sqlite::Database& db, const RunQuery& query,
                                 const SearchCandidates& candidates) {
  WhereClause where = where_clause(query, WithStatus::No, WithSurface::No, WithCursor::No);
  // NOT INDEXED keeps the planner on the row id range, which is never wider than a few
  // blocks, rather than an index on another condition.
  auto stmt = TRY(db.prepare(
      "SELECT rowid, ts, status, surface FROM runs NOT INDEXED WHERE rowid BETWEEN ?1 AND ?2" +
      (where.text.empty() ? std::string()
                          : " AND" + where.text.substr(std::string(" WHERE").size()))));
  SearchPlan plan;
  auto value_at = [&](int column) {
    std::string text = stmt.column_text(column);
    auto it = std::find(plan.values.begin(), plan.values.end(), text);
    if (it == plan.values.end()) it = plan.values.insert(plan.values.end(), std::move(text));
    return static_cast<std::uint32_t>(it - plan.values.begin());
  };
  for (const auto& [first, last] : candidates.ranges) {
    stmt.reset();
    TRY_STATUS(stmt.bind_int64(1, first));
    TRY_STATUS(stmt.bind_int64(2, last));
    TRY_STATUS(bind_all(stmt, where, 3));
    while (TRY(stmt.step())) {
      const std::uint32_t status = value_at(2);
      plan.matches.push_back(
          Match{stmt.column_int64(0), stmt.column_int64(1), status, value_at(3)});
    }
  }
  std::sort(plan.matches.begin(), plan.matches.end(), [](const Match& a, const Match& b) {
    return a.ts != b.ts ? a.ts > b.ts : a.rowid > b.rowid;
  });
  return plan;
}

// Counts of each value, most first and equal counts in the values' order, as a facet.
std::vector<Facet> facet_of(const std::map<std::string_view, std::uint32_t>& counts) {
  std::vector<Facet> out;
  for (const auto& [value, count] : counts) out.push_back(Facet{std::string(value), count});
  std::stable_sort(out.begin(), out.end(),
                   [](const Facet& a, const Facet& b) { return a.count > b.count; });
  return out;
}

// The page of a search from the runs its plan matched: rows, total, facets and cursor are
// those the statements over every run would give.
Result<RunPage> narrowed_page(sqlite::Database& db, const RunQuery& query, const SearchPlan& plan) {
  // Whether each value passes the status filter and the surface filter.
  std::vector<char> status_ok(plan.values.size()), surface_ok(plan.values.size());
  for (std::size_t v = 0; v < plan.values.size(); ++v) {
    status_ok[v] = !present(query.status) || plan.values[v] == *query.status;
    surface_ok[v] = !present(query.surface) || plan.values[v] == *query.surface;
  }
  // The matches by status and surface first: a handful of groups, whatever their number.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> groups;
  for (const Match& m : plan.matches) ++groups[{m.status, m.surface}];
  RunPage page;
  std::map<std::string_view, std::uint32_t> statuses, surfaces;
  for (const auto& [group, n] : groups) {
    const auto [status, surface] = group;
    if (surface_ok[surface]) statuses[plan.values[status]] += n;
    if (status_ok[status]) surfaces[plan.values[surface]] += n;
    if (status_ok[status] && surface_ok[surface]) page.total += n;
  }
  page.status_facet = facet_of(statuses);
  page.surface_facet = facet_of(surfaces);

  // The page: the newest matches past the cursor that pass both filters.
  auto it = plan.matches.begin();
  if (query.before_ts && query.before_rowid) {
    const std::int64_t ts = *query.before_ts, rowid = *query.before_rowid;
    it = std::partition_point(plan.matches.begin(), plan.matches.end(), [&](const Match& m) {
      return m.ts > ts || (m.ts == ts && m.rowid >= rowid);
    });
  }
  const std::uint32_t limit = page_size(query.limit);
  std::vector<const Match*> listed;
  for (; it != plan.matches.end() && listed.size() <= limit; ++it) {
    if (status_ok[it->status] && surface_ok[it->surface]) listed.push_back(&*it);
  }
  if (listed.size() > limit) {
    page.next = Cursor{listed[limit - 1]->ts, listed[limit - 1]->rowid};
    listed.pop_back();
  }
  auto line = TRY(db.prepare("SELECT json FROM runs WHERE rowid = ?1"));
  page.rows.reserve(listed.size());
  for (const Match* m : listed) {
    line.reset();
    TRY_STATUS(line.bind_int64(1, m->rowid));
    if (!TRY(line.step())) continue;
    // The stored line is read where SQLite holds it, not copied first.
    if (auto record = read_run_record(line.column_blob_view(0))) {
      page.rows.push_back(std::move(*record));
    }
  }
  return page;
}

// The plan of a search, made once per generation and reused by its later pages. It is
// made for this call alone when there is no generation to keep it under (an index without
// runs) or the index is no file. Read inside the caller's snapshot.
Result<std::shared_ptr<const SearchPlan>> search_plan(sqlite::Database& db, const RunQuery& query,
                                                      const std::string& search) {
  const char* name = sqlite3_db_filename(db.handle(), "main");
  const auto gen = TRY(generation(db));
  std::string key;
  if (gen && name && *name) {
    key = filter_key(db, *gen, query, WithStatus::No, WithSurface::No);
    if (auto found = plan_cache().find(key)) return *found;
  }
  auto plan = std::make_shared<SearchPlan>();
  auto candidates = TRY(search_candidates(db, search));
  if (candidates && candidates->rows <= kNarrowedRunsAtMost) {
    *plan = TRY(narrowed_plan(db, query, *candidates));
  } else {
    plan->wide = true;
  }
  if (!key.empty()) plan_cache().keep(std::move(key), plan);
  return std::shared_ptr<const SearchPlan>(std::move(plan));
}

}  // namespace

Result<RunQuery> read_run_query(const strict::Node& node) {
  RunQuery out;
  strict::StructReader reader("struct RunQuery", "struct RunQuery with 9 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("search", strict::Presence::Optional, strict::to(out.search));
  reader.field("status", strict::Presence::Optional, strict::to(out.status));
  reader.field("surface", strict::Presence::Optional, strict::to(out.surface));
  reader.field("sessionId", strict::Presence::Optional, strict::to(out.session_id));
  reader.field("runId", strict::Presence::Optional, strict::to(out.run_id));
  reader.field("sinceTs", strict::Presence::Optional, i64_into(out.since_ts));
  reader.field("beforeTs", strict::Presence::Optional, i64_into(out.before_ts));
  reader.field("beforeRowid", strict::Presence::Optional, i64_into(out.before_rowid));
  reader.field("limit", strict::Presence::Optional, u32_into(out.limit));
  TRY_STATUS(reader.read(node));
  return out;
}

Json to_json(const RunPage& page) {
  Json out = json::object_with_room(4);
  Json rows = Json::array();
  for (const auto& record : page.rows) rows.push_back(to_json(record));
  out["rows"] = std::move(rows);
  out["total"] = page.total;
  Json facets = Json::object();
  facets["status"] = facets_json(page.status_facet);
  facets["surface"] = facets_json(page.surface_facet);
  out["facets"] = std::move(facets);
  if (page.next) {
    Json next = Json::object();
    next["ts"] = page.next->ts;
    next["rowid"] = page.next->rowid;
    out["next"] = std::move(next);
  }
  return out;
}

WhereClause where_clause(const RunQuery& query, WithStatus status, WithSurface surface,
                         WithCursor cursor) {
  WhereClause out;
  std::vector<std::string> conditions;
  if (query.search) {
    std::string search = trim_white_space(*query.search);
    if (!search.empty()) {
      // Each pattern is an expression rather than a bare parameter: SQLite compiles a
      // statement again whenever a bare LIKE pattern is bound anew, in case the pattern's
      // prefix could start an index range, and a pattern that begins with % never can.
      conditions.push_back("(command LIKE ''||? OR json LIKE ''||?)");
      out.values.emplace_back("%" + search + "%");
      out.values.emplace_back("%" + search + "%");
    }
  }
  if (status == WithStatus::Yes && present(query.status)) {
    conditions.push_back("status = ?");
    out.values.emplace_back(*query.status);
  }
  if (surface == WithSurface::Yes && present(query.surface)) {
    conditions.push_back("surface = ?");
    out.values.emplace_back(*query.surface);
  }
  if (present(query.session_id)) {
    conditions.push_back("session_id = ?");
    out.values.emplace_back(*query.session_id);
  }
  if (present(query.run_id)) {
    conditions.push_back("run_id = ?");
    out.values.emplace_back(*query.run_id);
  }
  if (query.since_ts) {
    conditions.push_back("ts >= ?");
    out.values.emplace_back(*query.since_ts);
  }
  if (cursor == WithCursor::Yes && query.before_ts && query.before_rowid) {
    // The same rows as "ts < T OR (ts = T AND rowid < R)", written so that the bound on
    // ts gives the index a range to start from instead of a scan from the newest run.
    conditions.push_back("(ts <= ? AND (ts < ? OR rowid < ?))");
    out.values.emplace_back(*query.before_ts);
    out.values.emplace_back(*query.before_ts);
    out.values.emplace_back(*query.before_rowid);
  }
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    out.text += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  }
  return out;
}

Result<RunPage> query_runs(sqlite::Database& db, const RunQuery& query) {
  if (query.search) {
    const std::string search = trim_white_space(*query.search);
    if (!search.empty()) {
      // The signatures and the runs are read in one snapshot, so runs a writer adds meanwhile
      // cannot fall between them.
      std::optional<sqlite::Transaction> snapshot;
      if (db.is_autocommit()) snapshot.emplace(TRY(sqlite::Transaction::begin(db)));
      auto plan = TRY(search_plan(db, query, search));
      if (!plan->wide) return narrowed_page(db, query, *plan);
    }
  }
  RunPage page;
  const std::uint32_t limit = page_size(query.limit);
  {
    WhereClause where = where_clause(query, WithStatus::Yes, WithSurface::Yes, WithCursor::Yes);
    auto stmt = TRY(db.prepare("SELECT rowid, ts, json FROM runs" + where.text +
                               " ORDER BY ts DESC, rowid DESC LIMIT " + std::to_string(limit + 1)));
    TRY_STATUS(bind_all(stmt, where));
    page.rows.reserve(limit);
    std::uint32_t seen = 0;
    Cursor last;
    while (TRY(stmt.step())) {
      if (seen == limit) {
        // One row more than the page: a further page exists, and it starts after the last
        // row of this one (taken as stored, whether or not its line still parses).
        page.next = last;
        break;
      }
      ++seen;
      last = Cursor{stmt.column_int64(1), stmt.column_int64(0)};
      if (auto record = read_run_record(stmt.column_blob_view(2))) {
        page.rows.push_back(std::move(*record));
      }
    }
  }
  PageCounts counts = TRY(page_counts(db, query));
  page.total = counts.total;
  page.status_facet = std::move(counts.status_facet);
  page.surface_facet = std::move(counts.surface_facet);
  return page;
}

std::optional<RunPage> counted_side_by_side(sqlite::Database& db, const RunQuery& query,
                                            std::int64_t from_runs) {
  auto gen = generation(db);
  if (!gen || !*gen) return std::nullopt;
  auto groups = side_by_side_groups(db, query, **gen, from_runs);
  if (!groups) return std::nullopt;
  PageCounts counts = counts_of(*groups, query);
  RunPage page;
  page.total = counts.total;
  page.status_facet = std::move(counts.status_facet);
  page.surface_facet = std::move(counts.surface_facet);
  return page;
}

Result<RunPage> query_runs_cmd(const env::Env& env, const RunQuery& query) {
  auto admission = TRY(admit(env));
  fs::path base = TRY(env::base_workspace_dir(env));
  RunPage page;
  TRY_STATUS(with_synced_index(base, *env.links<Links>(), [&](sqlite::Database& db) -> Status {
    page = TRY(query_runs(db, query));
    return {};
  }));
  return page;
}

Result<ArtifactQuery> read_artifact_query(const strict::Node& node) {
  ArtifactQuery out;
  strict::StructReader reader("struct ArtifactQuery", "struct ArtifactQuery with 5 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("search", strict::Presence::Optional, strict::to(out.search));
  reader.field("workspace", strict::Presence::Optional, strict::to(out.workspace));
  reader.field("scope", strict::Presence::Optional, strict::to(out.scope));
  reader.field("limit", strict::Presence::Optional, u32_into(out.limit));
  reader.field("offset", strict::Presence::Optional, u32_into(out.offset));
  TRY_STATUS(reader.read(node));
  return out;
}

Json to_json(const ArtifactPage& page) {
  Json out = json::object_with_room(2);
  Json rows = Json::array();
  for (const auto& row : page.rows) {
    Json item = Json::object();
    item["workspace"] = row.workspace;
    item["path"] = row.path;
    item["baseRel"] = json::or_null(row.base_rel);
    item["version"] = row.version;
    item["ts"] = row.ts;
    item["tool"] = row.tool;
    item["sessionId"] = json::or_null(row.session_id);
    item["model"] = json::or_null(row.model);
    item["runId"] = json::or_null(row.run_id);
    rows.push_back(std::move(item));
  }
  out["rows"] = std::move(rows);
  out["total"] = page.total;
  return out;
}

Json to_json(const ArtifactVersion& version) {
  Json out = Json::object();
  out["version"] = version.version;
  out["ts"] = version.ts;
  out["tool"] = version.tool;
  out["sessionId"] = json::or_null(version.session_id);
  out["model"] = json::or_null(version.model);
  out["runId"] = json::or_null(version.run_id);
  out["snapshot"] = version.snapshot ? provenance::to_json(*version.snapshot) : Json(nullptr);
  return out;
}

Result<ArtifactPage> query_artifacts(sqlite::Database& db, const ArtifactQuery& query) {
  std::string where =
      "version = (SELECT MAX(v.version) FROM artifact_versions v WHERE v.workspace = "
      "a.workspace AND v.path = a.path)";
  std::vector<std::string> values;
  if (query.search) {
    std::string search = trim_white_space(*query.search);
    if (!search.empty()) {
      where += " AND instr(lower(a.path), lower(?)) > 0";
      values.push_back(search);
    }
  }
  if (present(query.workspace)) {
    where += " AND a.workspace = ?";
    values.push_back(*query.workspace);
  }
  auto bind = [&](sqlite::Statement& stmt) -> Status {
    for (std::size_t i = 0; i < values.size(); ++i) {
      TRY_STATUS(stmt.bind_text(static_cast<int>(i + 1), values[i]));
    }
    return {};
  };
  ArtifactPage page;
  {
    auto stmt = TRY(db.prepare("SELECT COUNT(*) FROM artifact_versions a WHERE " + where));
    TRY_STATUS(bind(stmt));
    if (TRY(stmt.step())) page.total = static_cast<std::uint32_t>(stmt.column_int64(0));
  }
  const std::uint32_t limit = page_size(query.limit);
  const std::uint32_t offset = query.offset.value_or(0);
  auto stmt = TRY(
      db.prepare("SELECT a.workspace,a.path,a.version,a.ts,a.tool,a.session_id,a.model,a.run_id\n"
                 "         FROM artifact_versions a WHERE " +
                 where + "\n         ORDER BY a.ts DESC,a.workspace,a.path LIMIT " +
                 std::to_string(limit) + " OFFSET " + std::to_string(offset)));
  TRY_STATUS(bind(stmt));
  auto optional_column = [&](int i) -> std::optional<std::string> {
    if (stmt.column_is_null(i)) return std::nullopt;
    return stmt.column_text(i);
  };
  while (TRY(stmt.step())) {
    ArtifactSummary row;
    row.workspace = stmt.column_text(0);
    row.path = stmt.column_text(1);
    row.version = static_cast<std::uint32_t>(stmt.column_int64(2));
    row.ts = static_cast<std::uint64_t>(stmt.column_int64(3));
    row.tool = stmt.column_text(4);
    row.session_id = optional_column(5);
    row.model = optional_column(6);
    row.run_id = optional_column(7);
    page.rows.push_back(std::move(row));
  }
  return page;
}

Result<ArtifactPage> query_artifacts_cmd(const env::Env& env, ArtifactQuery query) {
  auto admission = TRY(admit(env));
  fs::path base = TRY(env::base_workspace_dir(env));
  if (query.scope) {
    if (!is_plain_relative(*query.scope)) return fail("invalid artifact scope");
    fs::path root = TRY(artifact_workspace(env, workspace_files::native_path(base / *query.scope)));
    query.workspace = workspace_files::native_path(root);
  }
  ArtifactPage page;
  TRY_STATUS(with_synced_index(base, *env.links<Links>(), [&](sqlite::Database& db) -> Status {
    page = TRY(query_artifacts(db, query));
    return {};
  }));
  for (auto& row : page.rows) {
    if (auto rest = remainder_under(fs::path(row.workspace), base)) {
      row.base_rel = slashed_text(*rest / row.path);
    }
  }
  return page;
}

Result<fs::path> artifact_workspace(const env::Env& env, std::string_view workspace) {
  const fs::path base = TRY(canonical_base(env));
  fs::path mapped = TRY(library::mapped_path(env, workspace));
  std::error_code ec;
  fs::path root = fs::canonical(mapped, ec);
  if (ec) return fail("workspace unavailable");
  const auto links = env.links<Links>();
  for (const auto& dir : links->project_workspace_dirs(base)) {
    fs::path canonical = fs::canonical(dir, ec);
    if (!ec && canonical == root) return root;
  }
  if (remainder_under(root, base)) {
    for (const auto& dir : source_dirs(base, *links)) {
      fs::path canonical = fs::canonical(dir, ec);
      if (!ec && canonical == root) return root;
    }
  }
  return fail("workspace is not registered");
}

Result<std::vector<provenance::ProvenanceRecord>> artifact_history_cmd(const env::Env& env,
                                                                       std::string_view workspace,
                                                                       std::string_view path) {
  fs::path root = TRY(artifact_workspace(env, workspace));
  return provenance::versions_for(root, path);
}

Result<std::vector<ArtifactVersion>> artifact_versions_cmd(const env::Env& env,
                                                           std::string_view workspace,
                                                           std::string_view path) {
  fs::path root = TRY(artifact_workspace(env, workspace));
  auto records = TRY(provenance::versions_for(root, path));
  std::vector<ArtifactVersion> out;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    ArtifactVersion version{it->version, it->ts,     it->tool,    it->session_id,
                            it->model,   it->run_id, std::nullopt};
    // Only the copy this version names by the store's own rule is examined: a path taken
    // from a crafted line could otherwise probe any file of the machine.
    if (it->snapshot && it->snapshot->path == provenance::snapshot_rel(it->path, it->version)) {
      std::error_code ec;
      if (fs::is_regular_file(root / it->snapshot->path, ec)) version.snapshot = it->snapshot;
    }
    out.push_back(std::move(version));
  }
  return out;
}

Result<bool> artifact_compare_cmd(const env::Env& env, std::string_view workspace,
                                  std::string_view path, std::uint32_t version) {
  fs::path root = TRY(artifact_workspace(env, workspace));
  return provenance::compare_snapshot_version(root, path, version);
}

Result<std::string> artifact_snapshot_path_cmd(const env::Env& env, std::string_view workspace,
                                               std::string_view path, std::uint32_t version) {
  fs::path root = TRY(artifact_workspace(env, workspace));
  TRY(provenance::read_snapshot_version(root, path, version));
  auto records = TRY(provenance::versions_for(root, path));
  auto found = std::find_if(records.begin(), records.end(),
                            [&](const auto& record) { return record.version == version; });
  if (found == records.end()) return fail("version not found");
  if (!found->snapshot || found->snapshot->path != provenance::snapshot_rel(found->path, version)) {
    return fail("saved version unavailable");
  }
  const fs::path base = TRY(canonical_base(env));
  auto rest = remainder_under(root, base);
  if (!rest) return fail("saved version is outside the managed base");
  return slashed_text(*rest / found->snapshot->path);
}

Result<std::string> artifact_env_lockfile_cmd(const env::Env& env, std::string_view workspace,
                                              std::string_view hash) {
  fs::path root = TRY(artifact_workspace(env, workspace));
  return provenance::read_env_lockfile_under(root, hash);
}

}  // namespace tep_core::runs
