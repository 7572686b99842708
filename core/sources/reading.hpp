#pragma once
// The brain reading: one background worker per biome reads the documents of the biome's
// linked sources, one at a time, into the biome's cloud brain. Its queue and counts live in
// `brain-reading.json` beside the biome's `link.json`, so a reading survives restarts.
//
// `READINGS` (one process-wide map from biome folder to its live reading, behind one
// mutex) is the only lock: every action and every change the worker makes holds it for
// the whole change, the state file write and the start of a worker included. The worker
// holds it only to pick an item, to apply a result and in the walk's page callback; all
// reading, cloud calls and sleeping happen without it, so the actions never wait for the
// network. The worker is the thread "brain-reading", detached, holding its own `Env`.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/biome/records.hpp"
#include "core/biome/request.hpp"
#include "core/env/env.hpp"

namespace tep_core::brain_reading {

inline constexpr char kStateFile[] = "brain-reading.json";
inline constexpr char kSourceGone[] = "This source is no longer linked to the biome.";

struct Failure {
  std::string name;
  std::string reason;
  bool operator==(const Failure&) const = default;
};

struct Saved {
  std::deque<Item> todo;
  std::uint64_t done = 0;
  std::uint64_t failed = 0;
  std::vector<Failure> failures;
  std::optional<std::string> stopped;
  std::optional<std::uint64_t> asking;
  bool confirmed = false;

  // Counts every failure; keeps the first 100.
  void fail(std::string name, std::string reason);
  bool operator==(const Saved&) const = default;
};

using Key = std::pair<std::string, std::string>;  // origin, sourceId
Key key(const Item& item);

// The state file's form: compact, the seven keys in order.
std::string to_text(const Saved& saved);
// Every key may be missing; repeats, wrong types and trailing text refuse the whole file.
[[nodiscard]] Result<Saved> read_saved(std::string_view text);

// The folder's listing merged into one list: known keys (when any) and repeats dropped.
std::vector<Item> merge(const std::vector<Item>& first, const std::vector<Item>& second,
                        const std::set<Key>* known);

// A display name without control characters, 200 characters at most, trimmed; else the
// first 200 characters of the fallback.
std::string clean(std::string_view name, std::string_view fallback);

// The biome folder of a project: the folder of its link file.
[[nodiscard]] Result<std::filesystem::path> private_folder(const env::Env& env,
                                                           const std::string& id);
std::optional<Saved> load(const std::filesystem::path& folder);

[[nodiscard]] Result<Json> queue(const env::Env& env, const std::string& id,
                                 const std::vector<Item>& items);
[[nodiscard]] Result<Json> status(const env::Env& env, const std::string& id);
[[nodiscard]] Result<Json> stop(const env::Env& env, const std::string& id);
[[nodiscard]] Result<Json> resume(const env::Env& env, const std::string& id);
[[nodiscard]] Result<Json> confirm(const env::Env& env, const std::string& id);
// Resumes every saved reading of a linked biome; reports nothing.
void resume_all(const env::Env& env);
// The five local actions of a biome request.
[[nodiscard]] Result<Json> handle(const env::Env& env, const std::string& id,
                                  const biomes::BiomeRequest& request);

// The ordered shutdown: every live reading is told to stop (its saved state is already on
// disk), and running workers get up to `grace` to end.
void stop_all(std::chrono::milliseconds grace);

// What tests replace: the clock of waits and saves, the sleep of one wait slice, and
// whether a worker thread can start.
struct Clock {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds span) {
    std::this_thread::sleep_for(span);
  };
  std::function<bool()> thread_starts = [] { return true; };
  // Told each wait the worker sets, in whole seconds.
  std::function<void(std::int64_t)> waited = [](std::int64_t) {};
};
void set_clock_for_tests(Clock clock);
// Whether a worker thread runs for any biome (tests wait on it).
bool any_running();

}  // namespace tep_core::brain_reading
