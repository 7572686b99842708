/*
 * Keeps one queue of documents and folders per biome and sends it, item by item, to the biome's
 * brain from a detached worker thread. Requests change the queue under `readings_mutex` and call
 * `start`; the worker picks a step under that lock, carries it out unlocked, then locks again and
 * lets `apply` record the result. Since a request can change or replace the reading meanwhile, the
 * worker looks it up anew after each step. The `saved` part also goes to a state file, from which
 * a later process picks the queue up.
 */
#include "core/sources/reading.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/biome/calls.hpp"
#include "core/biome/link_file.hpp"
#include "core/cloud/http_core.hpp"
#include "core/env/coordinator.hpp"
#include "core/sources/checks.hpp"
#include "core/sources/documents.hpp"
#include "core/sources/elabftw.hpp"
#include "core/sources/sources.hpp"

namespace tep_core::brain_reading {

namespace fs = std::filesystem;
namespace bs = biome_sources;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

// Seconds to wait after the first to fifth failure in a row. An item is thus tried six times over
// 30 + 60 + 120 + 300 + 300 = 810 seconds before `apply` moves it away.
constexpr std::int64_t kBackoff[] = {30, 60, 120, 300, 300};
// 500 service documents are sent without a question; 501 make the reading ask first.
constexpr std::size_t kAskAbove = 500;
constexpr std::size_t kMaxQueued = 10000;
constexpr auto kBrainList = std::chrono::seconds(60);
constexpr auto kBrainSend = std::chrono::seconds(120);

// Everything here is guarded by `readings_mutex`. Only `saved` reaches the disk, so after a
// restart the worker has no `known` set and begins by listing the brain.
struct Reading {
  Saved saved;
  std::optional<Item> current;
  // The message shown while waiting, and the moment the wait ends.
  std::optional<std::pair<std::string, SteadyTime>> wait;
  std::optional<SteadyTime> last_write;
  // Items that used up their retries once and went to the back of the queue; the second time they
  // count as failed.
  std::set<Key> deferred;
  std::uint64_t found = 0;
  std::uint64_t attempts = 0;
  // Empty optional means the brain has not been listed yet; an empty set means it was listed and
  // held nothing that can be matched.
  std::optional<std::set<Key>> known;
  // True from `start` until the worker ends. While it is set the map entry must stay, because the
  // worker comes back to it.
  bool running = false;
  bool forgotten = false;
  // Asks for a new brain list before the next item, as the brain may have changed since the last
  // one.
  bool refresh = false;
  // Set when the reading is forgotten (its biome unlinked, or the process shutting down):
  // the worker's cloud call in flight is then abandoned instead of running to its time-out.
  // Shared with that call, which asks it without READINGS.
  std::shared_ptr<std::atomic<bool>> abandon = std::make_shared<std::atomic<bool>>(false);
};

// `clock_mutex` is taken while this one is held, so code that holds `clock_mutex` must not lock
// this one.
std::mutex readings_mutex;
// A std::map keeps its elements in place when others are added or erased, so a `Reading&` stays
// good while the lock is held.
std::map<fs::path, Reading>& readings() {
  static std::map<fs::path, Reading> map;
  return map;
}
// Wakes the shutdown when a worker ends.
std::condition_variable worker_ended;

std::mutex clock_mutex;
std::shared_ptr<const Clock>& clock_slot() {
  static std::shared_ptr<const Clock> slot = std::make_shared<const Clock>();
  return slot;
}
// Hands out shared ownership, so a worker sleeping in a clock keeps it alive when another is put
// in its place.
std::shared_ptr<const Clock> the_clock() {
  std::lock_guard lock(clock_mutex);
  return clock_slot();
}

bool is_service(const Item& item) { return item.source.kind == bs::Kind::Service; }

std::string brain_path(const std::string& lab) {
  return "/api/desktop/lab/projects/" + lab + "/brain";
}

Json failures_json(const Saved& saved) {
  Json failures = Json::array();
  for (const auto& failure : saved.failures)
    failures.push_back(Json{{"name", failure.name}, {"reason", failure.reason}});
  return failures;
}

// The member names must match those in `read_saved`. Waits, attempts and deferred items are left
// out and start afresh in a new process.
Json saved_json(const Saved& saved) {
  Json todo = Json::array();
  for (const auto& item : saved.todo) todo.push_back(to_json(item));
  Json failures = failures_json(saved);
  Json out = Json::object();
  out["todo"] = std::move(todo);
  out["done"] = saved.done;
  out["failed"] = saved.failed;
  out["failures"] = std::move(failures);
  out["stopped"] = json::or_null(saved.stopped);
  out["asking"] = saved.asking ? Json(*saved.asking) : Json(nullptr);
  out["confirmed"] = saved.confirmed;
  return out;
}

Result<Failure> read_failure(const strict::Node& node) {
  Failure out;
  strict::StructReader reader("struct Failure", "struct Failure with 2 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("name", strict::Presence::Required, strict::to(out.name))
      .field("reason", strict::Presence::Required, strict::to(out.reason));
  TRY_STATUS(reader.read(node));
  return out;
}

// Saves the reading when its biome is still linked; errors are dropped (the next save
// tries again, and the previous file stays whole).
void write(const fs::path& folder, Reading& reading) {
  // Stamped before the link check, so a save that is skipped or fails also counts towards the 15
  // seconds between saves.
  reading.last_write = the_clock()->now();
  std::error_code error;
  if (!fs::is_regular_file(folder / "link.json", error)) return;
  (void)write_atomic(folder / kStateFile, to_text(reading.saved));
}

// Finds the reading in memory or brings it in from disk; null when there is neither. Call it with
// READINGS locked and drop the pointer with the lock. A forgotten reading is handed out too, but
// `start` turns it down.
Reading* held(const fs::path& folder) {
  auto& map = readings();
  if (auto found = map.find(folder); found != map.end()) return &found->second;
  auto saved = load(folder);
  if (!saved) return nullptr;
  Reading fresh;
  fresh.saved = std::move(*saved);
  return &map.emplace(folder, std::move(fresh)).first->second;
}

Json status_of(const Reading& reading) {
  std::uint64_t folders = 0;
  for (const auto& item : reading.saved.todo) folders += item.folder ? 1 : 0;
  Json out = Json::object();
  out["running"] = reading.running;
  out["done"] = reading.saved.done;
  out["failed"] = reading.saved.failed;
  // Documents only: 3 documents and 2 folders give `left` 3 and `folders` 2. The subtraction
  // cannot wrap, since the folders are counted from the same list.
  out["left"] = reading.saved.todo.size() - folders;
  out["folders"] = folders;
  const bool current = reading.running && reading.current;
  out["current"] = current ? Json(reading.current->name) : Json(nullptr);
  out["listing"] = current && reading.current->folder;
  out["found"] = reading.found;
  out["waiting"] = reading.wait ? Json(reading.wait->first) : Json(nullptr);
  out["stopped"] = json::or_null(reading.saved.stopped);
  if (reading.saved.asking) {
    Json services = Json::array();
    // Names each service once, in queue order, however many of its documents wait.
    std::set<std::string> slugs;
    for (const auto& item : reading.saved.todo)
      if (!item.folder && is_service(item) && slugs.insert(item.source.identity).second)
        services.push_back(item.source.name);
    out["asking"] = Json{{"count", *reading.saved.asking}, {"services", std::move(services)}};
  } else {
    out["asking"] = nullptr;
  }
  out["failures"] = failures_json(reading.saved);
  return out;
}

void run(env::Env env, std::string id, fs::path folder);

// Called with READINGS locked; sets `running` before the thread exists, so two calls never
// start two workers for one reading.
void start(const env::Env& env, const std::string& id, const fs::path& folder, Reading& reading) {
  // A pending `wait` is no bar: the worker starts and sits it out.
  if (reading.running || reading.forgotten || reading.saved.todo.empty() || reading.saved.stopped ||
      reading.saved.asking)
    return;
  reading.running = true;
  // The clock can refuse the thread, which leaves the reading idle just as a failed thread
  // creation does.
  if (!the_clock()->thread_starts()) {
    reading.running = false;
    return;
  }
  try {
    // Everything is captured by copy, because the detached thread outlives the caller's
    // references.
    std::thread worker([env, id, folder] {
      pthread_setname_np(pthread_self(), "brain-reading");
      run(env, id, folder);
    });
    worker.detach();
  } catch (const std::system_error&) {
    // Without this the reading would count as running with no worker, and `start` would turn down
    // each later call.
    reading.running = false;
  }
}

// The end of a worker, with READINGS locked.
void finish(const fs::path& folder, Reading& reading) {
  reading.running = false;
  reading.current.reset();
  // A forgotten reading is erased and not saved: a save would bring back the file that `stop`
  // removed, or put the queue emptied by `stop_all` over the one on disk. The erase ends the life
  // of `reading`, so callers return at once.
  if (reading.forgotten)
    readings().erase(folder);
  else
    write(folder, reading);
  worker_ended.notify_all();
}

// Either `brain_list` is true or `item` is set; `do_step` reads the item unchecked when it is not
// a listing.
struct Step {
  bool brain_list = false;
  std::optional<Item> item;
};

struct Expanded {
  std::vector<Item> documents;
  std::vector<Item> folders;
  std::vector<std::pair<std::string, std::string>> failures;
};

// `known` is filled only for Known and `expanded` only for Expanded. SourceGone is a successful
// outcome, not a fault, because it concerns all queued items of that source.
enum class OutcomeKind { Known, Added, Expanded, SourceGone };
struct Outcome {
  OutcomeKind kind = OutcomeKind::Added;
  std::set<Key> known;
  Expanded expanded;
};

Item item_of(const bs::Source& source, const bs::Entry& entry, bool folder) {
  return Item{source, entry.id, clean(entry.name, entry.id), folder};
}

// One step without the lock.
Faulted<Outcome> do_step(const env::Env& env, const std::string& id, const fs::path& folder,
                         const Step& step, const biomes::Opened& opened,
                         const std::function<bool()>& abandoned) {
  const std::string& base = opened.base_url;
  const std::string& token = opened.device.access_token;
  if (step.brain_list) {
    auto raw = cloud::device_request(base, token, "GET", brain_path(opened.workspace), std::nullopt,
                                     kBrainList, abandoned);
    // A call that got no answer and an answer that was refused end up as one error, so `server`
    // judges both.
    auto answer = raw ? cloud::parse_sweep(raw->status, raw->body)
                      : cloud::CloudResult<Json>(tl::unexpected(raw.error()));
    if (!answer) return tl::unexpected(server(answer.error()));
    // A missing or non-boolean `enabled` counts as switched off.
    const Json* enabled = json::member(*answer, "enabled");
    if (!enabled || !enabled->is_boolean() || !enabled->get<bool>())
      return fault(FaultKind::Halt, "This biome's brain is switched off.");
    const std::string* role = json::string_member(*answer, "role");
    if (!role || (*role != "admin" && *role != "editor"))
      return fault(FaultKind::Halt,
                   "Only the biome's editors and admins add documents to its brain.");
    Outcome out;
    out.kind = OutcomeKind::Known;
    if (const Json* documents = json::member(*answer, "documents");
        documents && documents->is_array())
      for (const Json& document : *documents) {
        const Json* in = json::member(document, "inBrain");
        const std::string* origin = json::string_member(document, "origin");
        const std::string* source_id = json::string_member(document, "sourceId");
        // The pair must have the form that `key` builds, or a document already in the brain would
        // be sent again. Entries lacking either part cannot be matched and are left out.
        if (in && in->is_boolean() && in->get<bool>() && origin && source_id)
          out.known.emplace(*origin, *source_id);
      }
    return out;
  }
  const Item& item = *step.item;
  // Looked up for each item, since the source may have been removed after the item was queued. The
  // stored source is used from here on, not the copy in the item.
  auto linked = bs::linked(opened.folder, item.source);
  if (!linked) return fault(FaultKind::Halt, linked.error().message());
  if (!*linked) return Outcome{OutcomeKind::SourceGone, {}, {}};
  const bs::Source& source = **linked;
  if (item.folder) {
    Expanded expanded;
    // Takes the documents found so far and publishes their number for `status_of`. It answers
    // false once the reading is gone or forgotten, or the operation's check fails.
    auto batch = [&](std::vector<bs::Entry> entries) {
      for (const auto& entry : entries) expanded.documents.push_back(item_of(source, entry, false));
      std::lock_guard lock(readings_mutex);
      auto found = readings().find(folder);
      if (found == readings().end()) return false;
      found->second.found = expanded.documents.size();
      if (found->second.forgotten) return false;
      return static_cast<bool>(opened.operation.check());
    };
    auto note = [&](const std::string& name, const std::string& reason) {
      expanded.failures.emplace_back(clean(name, item.name), reason);
    };
    const auto folders = TRY(bs::walk(env, source, item.entry, batch, note));
    // Checked again after the walk, so that one cut short by a failed check is not taken for the
    // folder's full contents; `apply` would then drop the folder from the queue.
    if (auto checked = opened.operation.check(); !checked)
      return fault(FaultKind::Halt, checked.error().message());
    for (const auto& entry : folders) expanded.folders.push_back(item_of(source, entry, true));
    Outcome out;
    out.kind = OutcomeKind::Expanded;
    out.expanded = std::move(expanded);
    return out;
  }
  // Only eLabFTW documents need the stored connection, and finding it reads and parses the
  // engine's configuration: the other kinds skip that for each of their documents.
  const Json body =
      TRY(bs::document(source, item.entry, item.name,
                       source.kind == bs::Kind::Elabftw ? elabftw::credential(env) : std::nullopt));
  // Reading the document can take a while, so the operation is checked once more before anything
  // is sent.
  if (auto checked = opened.operation.check(); !checked)
    return fault(FaultKind::Halt, checked.error().message());
  auto answer = cloud::device_request(base, token, "POST", brain_path(opened.workspace), body,
                                      kBrainSend, abandoned);
  if (!answer) return tl::unexpected(server(answer.error()));
  if (answer->status >= 200 && answer->status < 300) {
    // A web page answering at a wrong address is no document read: it is retried like an
    // unreachable brain, never counted.
    const std::string start = trim(std::string_view(answer->body).substr(0, 64));
    if (!start.empty() && start.front() == '<') return tl::unexpected(server(cloud::bad_answer(0)));
    return Outcome{OutcomeKind::Added, {}, {}};
  }
  auto refused = cloud::parse_sweep(answer->status, answer->body);
  if (refused) return Outcome{OutcomeKind::Added, {}, {}};
  return tl::unexpected(server(refused.error()));
}

// Records one step's result; call it with READINGS locked. The item is searched for again because
// the queue may have changed while the step ran, and the result is dropped when the item is no
// longer there.
void apply(const fs::path& folder, Reading& reading, const Step& step,
           const Faulted<Outcome>& result) {
  auto& todo = reading.saved.todo;
  std::optional<std::size_t> at;
  if (step.item) {
    auto found = std::find(todo.begin(), todo.end(), *step.item);
    if (found == todo.end()) return;
    at = static_cast<std::size_t>(found - todo.begin());
  }
  // Worked out from the index each time, because erasing invalidates iterators. After the erase it
  // points to the place the item had, or to the end if it was the last.
  const auto position = [&] { return todo.begin() + static_cast<std::ptrdiff_t>(*at); };
  if (!result) {
    const Fault& f = result.error();
    if (f.kind == FaultKind::Halt) {
      // The item stays in the queue, so `resume` tries it again.
      reading.saved.stopped = f.message;
      reading.attempts = 0;
    } else if (f.kind == FaultKind::Skip) {
      reading.attempts = 0;
      if (at) {
        const std::string name = step.item->name;
        todo.erase(position());
        reading.saved.fail(name, f.message);
      } else {
        // The brain list has no item to skip. Without a stop the loop would ask for the same list
        // again at once, without end.
        reading.saved.stopped = f.message;
      }
    } else if (reading.attempts > 4 && at) {
      // The sixth failure in a row. The first time, the item goes to the back so that the others
      // get their turn; the second time it counts as failed. A brain list never comes here and
      // goes on waiting 300 seconds between tries.
      reading.attempts = 0;
      const Item item = *step.item;
      todo.erase(position());
      if (reading.deferred.count(key(item))) {
        reading.saved.fail(item.name, f.message);
      } else {
        reading.deferred.insert(key(item));
        todo.push_back(item);
      }
    } else {
      // Capped so the index stays inside the table: attempts 0 gives 30 seconds, attempts 4 and
      // above give 300.
      const std::int64_t seconds = kBackoff[std::min<std::uint64_t>(reading.attempts, 4)];
      const auto clock = the_clock();
      reading.wait = std::pair{f.message, clock->now() + std::chrono::seconds(seconds)};
      clock->waited(seconds);
      ++reading.attempts;
    }
    return;
  }
  reading.attempts = 0;
  const Outcome& outcome = *result;
  switch (outcome.kind) {
    case OutcomeKind::Added:
      todo.erase(position());
      ++reading.saved.done;
      // Keeps a folder expanded later from queueing this document again.
      if (reading.known) reading.known->insert(key(*step.item));
      break;
    case OutcomeKind::Expanded: {
      todo.erase(position());
      // Starts with the keys still queued and grows with each item kept, so it stops duplicates
      // within the listing too. If a folder holds A, B and C, with B in the brain and C already
      // queued, only A is added.
      std::set<Key> queued;
      for (const auto& item : todo) queued.insert(key(item));
      std::vector<Item> kept;
      for (const auto* list : {&outcome.expanded.documents, &outcome.expanded.folders})
        for (const auto& item : *list) {
          const Key k = key(item);
          if (reading.known && reading.known->count(k)) continue;
          if (!queued.insert(k).second) continue;
          kept.push_back(item);
        }
      // The contents take the folder's own place, documents before subfolders, so the rest of the
      // queue keeps its order.
      todo.insert(position(), kept.begin(), kept.end());
      for (const auto& [name, reason] : outcome.expanded.failures) reading.saved.fail(name, reason);
      break;
    }
    case OutcomeKind::SourceGone: {
      const Item item = *step.item;
      const auto removed = std::erase_if(todo, [&](const Item& other) {
        return other.source.kind == item.source.kind &&
               other.source.identity == item.source.identity;
      });
      // `fail` below counts the item itself, and `removed` is at least 1 because the item was
      // found above. Eight items of a lost source add 7 + 1 to `failed` but only one line to the
      // failures.
      reading.saved.failed += removed - 1;
      reading.saved.fail(item.name, kSourceGone);
      break;
    }
    case OutcomeKind::Known: {
      // Documents the brain already holds count as done: 4 of 10 queued add 4 to `done`. Folders
      // stay, because their contents still have to be listed.
      const auto removed = std::erase_if(
          todo, [&](const Item& item) { return !item.folder && outcome.known.count(key(item)); });
      reading.saved.done += removed;
      reading.known = outcome.known;
      reading.refresh = false;
      break;
    }
  }
}

// Each turn takes one step. The loop ends through `finish`, or when the reading is no longer in
// the map.
void run_loop(const env::Env& env, const std::string& id, const fs::path& folder) {
  for (;;) {
    Step step;
    std::shared_ptr<std::atomic<bool>> abandon;
    {
      std::unique_lock lock(readings_mutex);
      auto found = readings().find(folder);
      if (found == readings().end()) {
        worker_ended.notify_all();
        return;
      }
      Reading& reading = found->second;
      auto& saved = reading.saved;
      if (reading.forgotten || saved.stopped || saved.asking || saved.todo.empty())
        return finish(folder, reading);
      // The worker keeps its own share of the flag, so `stop` can set it and then replace the
      // whole reading while the call in flight still sees it.
      abandon = reading.abandon;
      const auto clock = the_clock();
      if (reading.wait) {
        const auto left = reading.wait->second - clock->now();
        if (left > std::chrono::steady_clock::duration::zero()) {
          lock.unlock();
          // Sleeps one second at most, so a stop or a `resume` that clears the wait is noticed
          // soon. The extra millisecond makes up for the cast rounding down: 0.4 ms left would
          // otherwise be a sleep of 0 and a busy loop.
          clock->sleep(std::min<std::chrono::milliseconds>(
              std::chrono::duration_cast<std::chrono::milliseconds>(left) +
                  std::chrono::milliseconds(1),
              std::chrono::seconds(1)));
          continue;
        }
        reading.wait.reset();
      }
      reading.found = 0;
      // The brain is listed before the first item, so that documents it already holds are not sent
      // again.
      if (!reading.known || reading.refresh) {
        reading.current.reset();
        step.brain_list = true;
      } else {
        // Service folders go first wherever they stand in the queue, so the documents they hold
        // are counted before the question below is put.
        auto folder_item = std::find_if(saved.todo.begin(), saved.todo.end(),
                                        [](const Item& i) { return i.folder && is_service(i); });
        if (folder_item != saved.todo.end()) {
          step.item = *folder_item;
        } else if (!is_service(saved.todo.front()) || saved.todo.front().folder ||
                   saved.confirmed) {
          step.item = saved.todo.front();
        } else {
          // Reached only with an unconfirmed service document in front and no service folder left.
          const auto pending = static_cast<std::size_t>(
              std::count_if(saved.todo.begin(), saved.todo.end(),
                            [](const Item& i) { return !i.folder && is_service(i); }));
          if (pending > kAskAbove) {
            // The worker ends here with the question saved; `confirm` starts a new one.
            saved.asking = pending;
            return finish(folder, reading);
          }
          step.item = saved.todo.front();
        }
        reading.current = step.item;
      }
    }
    Faulted<Outcome> result = fault(FaultKind::Retry, "");
    {
      auto library = env.library();
      // Admission is held for this one step and released at the end of the block, so other users
      // of the library get their turn between steps.
      auto admission = library ? (*library)->try_write() : tl::unexpected(library.error());
      if (!admission) {
        std::lock_guard lock(readings_mutex);
        auto found = readings().find(folder);
        // The library being busy is not the item's fault: the wait is a flat 30 seconds and
        // `attempts` stays as it was.
        if (found != readings().end())
          found->second.wait =
              std::pair{admission.error().message(), the_clock()->now() + std::chrono::seconds(30)};
        continue;
      }
      // Opened anew for each step, so the address and token are not carried over from an earlier
      // one.
      auto opened = biomes::open(env, id);
      if (!opened)
        result = fault(FaultKind::Halt, opened.error().message());
      else
        result = do_step(env, id, folder, step, *opened, [&abandon] { return abandon->load(); });
    }
    std::lock_guard lock(readings_mutex);
    auto found = readings().find(folder);
    if (found == readings().end()) {
      worker_ended.notify_all();
      return;
    }
    Reading& reading = found->second;
    // The result is dropped; the next turn sees `forgotten` and lets `finish` erase the entry.
    if (reading.forgotten) continue;
    apply(folder, reading, step, result);
    const auto now = the_clock()->now();
    // "More than 14 whole seconds": a save every 15 seconds while documents flow.
    if (reading.saved.stopped || !reading.last_write ||
        std::chrono::duration_cast<std::chrono::seconds>(now - *reading.last_write) >
            std::chrono::seconds(14))
      write(folder, reading);
  }
}

void run(env::Env env, std::string id, fs::path folder) {
  // An exception leaving a thread's function would end the whole process.
  try {
    run_loop(env, id, folder);
  } catch (...) {
    // A worker that ends by an exception leaves the reading idle, so the next queue or
    // resume starts a new one; nothing is written.
    std::lock_guard lock(readings_mutex);
    auto found = readings().find(folder);
    if (found != readings().end()) {
      found->second.running = false;
      found->second.current.reset();
    }
    worker_ended.notify_all();
  }
}

}  // namespace

// Each failure is counted, but only the first 100 are kept by name: 150 failures give `failed` 150
// and 100 entries.
void Saved::fail(std::string name, std::string reason) {
  ++failed;
  if (failures.size() < 100) failures.push_back(Failure{std::move(name), std::move(reason)});
}

// The identity used to match queued items with each other and with the brain's list. eLabFTW
// entries carry the source's identity, so source `a` and entry `7` give `a/7`; Google Drive and
// Notion entries do not, so one document reached through two sources is one key.
Key key(const Item& item) {
  switch (item.source.kind) {
    case bs::Kind::GoogleDrive:
      return {"google-drive", item.entry};
    case bs::Kind::Elabftw:
      return {"elabftw", item.source.identity + "/" + item.entry};
    case bs::Kind::Notion:
      return {"notion-brain", item.entry};
    case bs::Kind::Service:
      return {"service:" + item.source.identity, item.entry};
  }
  return {};
}

std::string to_text(const Saved& saved) { return json::dump(saved_json(saved)); }

// Missing members keep their defaults and unknown ones are ignored, but a single malformed item or
// failure makes the whole text fail.
Result<Saved> read_saved(std::string_view text) {
  const strict::Node node = TRY(strict::parse(text));
  Saved out;
  strict::StructReader reader("struct Saved", "struct Saved with 7 elements",
                              strict::UnknownMembers::Ignore);
  reader
      .field("todo", strict::Presence::Defaulted,
             [&out](const strict::Node& n) -> Status {
               if (n.kind != strict::Kind::Array)
                 return fail(strict::invalid_type(n, "a sequence"));
               for (const auto& element : n.elements) out.todo.push_back(TRY(read_item(element)));
               return {};
             })
      .field("done", strict::Presence::Defaulted, strict::to(out.done))
      .field("failed", strict::Presence::Defaulted, strict::to(out.failed))
      .field("failures", strict::Presence::Defaulted,
             [&out](const strict::Node& n) -> Status {
               if (n.kind != strict::Kind::Array)
                 return fail(strict::invalid_type(n, "a sequence"));
               for (const auto& element : n.elements)
                 out.failures.push_back(TRY(read_failure(element)));
               return {};
             })
      .field("stopped", strict::Presence::Defaulted, strict::to(out.stopped))
      .field("asking", strict::Presence::Defaulted,
             [&out](const strict::Node& n) -> Status {
               // `saved_json` writes null when no question is open.
               if (n.kind == strict::Kind::Null) return {};
               out.asking = TRY(strict::read_u64(n));
               return {};
             })
      .field("confirmed", strict::Presence::Defaulted, strict::to(out.confirmed));
  TRY_STATUS(reader.read(node));
  return out;
}

// Joins two lists in order and keeps the first item of each key. With A, B and B, C and a known A
// the answer is B, C. A null or empty `known` filters nothing.
std::vector<Item> merge(const std::vector<Item>& first, const std::vector<Item>& second,
                        const std::set<Key>* known) {
  std::vector<Item> out;
  std::set<Key> seen;
  for (const auto* list : {&first, &second})
    for (const auto& item : *list) {
      const Key k = key(item);
      if (known && !known->empty() && known->count(k)) continue;
      if (!seen.insert(k).second) continue;
      out.push_back(item);
    }
  return out;
}

// Control characters go first, then the cut to 200 characters, then the white space at the ends. A
// name with nothing left gives the fallback, cut to the same length.
std::string clean(std::string_view name, std::string_view fallback) {
  std::string trimmed = trim_white_space(first_characters(bs::without_controls(name), 200));
  if (!trimmed.empty()) return trimmed;
  return first_characters(fallback, 200);
}

// The folder that holds the link file. It is also the key of the readings map, so each request
// must get it from here.
Result<fs::path> private_folder(const env::Env& env, const std::string& id) {
  const fs::path file = TRY(biomes::link_file(env, id));
  if (!file.has_parent_path()) return fail("Invalid biome link");
  return file.parent_path();
}

// A missing, unreadable or malformed state file all give nothing, so callers treat them alike as
// no saved reading.
std::optional<Saved> load(const fs::path& folder) {
  auto text = read_whole_file(folder / kStateFile);
  if (!text || !*text) return std::nullopt;
  auto saved = read_saved(**text);
  if (!saved) return std::nullopt;
  return std::move(*saved);
}

// Checks all items before it touches the reading, so one bad item turns down the whole request and
// leaves the queue unchanged.
Result<Json> queue(const env::Env& env, const std::string& id, const std::vector<Item>& items) {
  if (items.empty() || items.size() > kMaxQueued)
    return fail("Check between 1 and 10000 documents or folders at a time.");
  std::vector<Item> fresh;
  {
    biomes::Opened opened = TRY(biomes::open(env, id));
    for (const auto& item : items) {
      const auto linked = TRY(bs::linked(opened.folder, item.source));
      if (!linked) return fail(kSourceGone);
      if (!bs::names(*linked, item.entry, item.folder))
        return fail("This is not a document or folder of this source.");
      // Takes the stored source instead of the one sent with the request, and a cleaned name.
      fresh.push_back(Item{*linked, item.entry, clean(item.name, item.entry), item.folder});
    }
  }
  const fs::path folder = TRY(private_folder(env, id));
  std::lock_guard lock(readings_mutex);
  auto& map = readings();
  auto found = map.find(folder);
  if (found == map.end()) {
    Reading fresh_reading;
    // New items join a queue left on disk by an earlier process instead of replacing it.
    fresh_reading.saved = load(folder).value_or(Saved{});
    found = map.emplace(folder, std::move(fresh_reading)).first;
  }
  Reading& reading = found->second;
  // After a `stop` the old worker may still be on its last step. `running` then stays true,
  // `start` does nothing, and that worker takes up the new queue.
  reading.forgotten = false;
  // An empty queue means a new round, so the counts begin at zero; items added to an unfinished
  // round keep them.
  if (reading.saved.todo.empty()) {
    reading.saved.done = 0;
    reading.saved.failed = 0;
    reading.saved.failures.clear();
    reading.saved.confirmed = false;
  }
  // Both would keep `start` from going ahead. If the question still applies, the worker counts
  // again and asks anew.
  reading.saved.stopped.reset();
  reading.saved.asking.reset();
  for (auto& item : fresh) {
    if (std::find(reading.saved.todo.begin(), reading.saved.todo.end(), item) !=
        reading.saved.todo.end())
      continue;
    // A new service folder can hold any number of documents, so an earlier yes no longer covers
    // the queue.
    if (item.folder && is_service(item)) reading.saved.confirmed = false;
    reading.saved.todo.push_back(std::move(item));
  }
  reading.refresh = true;
  // Gives items that were put back once their full retries again.
  reading.deferred.clear();
  // Saved before the start, so the queue is on disk even when no worker can be started.
  write(folder, reading);
  start(env, id, folder, reading);
  return status_of(reading);
}

// Only looks: a reading loaded from disk is not put into the map and no worker starts. Null means
// there is no reading, or one being forgotten.
Result<Json> status(const env::Env& env, const std::string& id) {
  const fs::path folder = TRY(private_folder(env, id));
  std::lock_guard lock(readings_mutex);
  if (auto found = readings().find(folder); found != readings().end())
    return found->second.forgotten ? Json(nullptr) : status_of(found->second);
  auto saved = load(folder);
  if (!saved) return Json(nullptr);
  Reading fresh;
  fresh.saved = std::move(*saved);
  return status_of(fresh);
}

Result<Json> stop(const env::Env& env, const std::string& id) {
  const fs::path folder = TRY(private_folder(env, id));
  std::lock_guard lock(readings_mutex);
  if (auto found = readings().find(folder); found != readings().end()) {
    if (found->second.running) {
      // The worker's answer would be thrown away, so its call in flight goes at once.
      found->second.abandon->store(true);
      // The entry cannot be erased under a live worker. An empty one marked as running takes its
      // place, so no second worker starts before the old one ends.
      Reading emptied;
      emptied.running = true;
      emptied.forgotten = true;
      found->second = std::move(emptied);
    } else {
      readings().erase(found);
    }
  }
  std::error_code error;
  // Removed with the lock held, so no save by the worker can slip in between. A file that is not
  // there is no error, so stopping twice succeeds.
  fs::remove(folder / kStateFile, error);
  if (error) return fail(os_error_text(error));
  return Json(nullptr);
}

// Clears a stop and any wait, but not an open question, which only `confirm` or a new `queue`
// settles.
Result<Json> resume(const env::Env& env, const std::string& id) {
  const fs::path folder = TRY(private_folder(env, id));
  std::lock_guard lock(readings_mutex);
  Reading* reading = held(folder);
  if (!reading) return Json(nullptr);
  reading->saved.stopped.reset();
  reading->wait.reset();
  reading->attempts = 0;
  reading->refresh = true;
  start(env, id, folder, *reading);
  return status_of(*reading);
}

Result<Json> confirm(const env::Env& env, const std::string& id) {
  const fs::path folder = TRY(private_folder(env, id));
  std::lock_guard lock(readings_mutex);
  Reading* reading = held(folder);
  if (!reading) return Json(nullptr);
  // With no question open nothing changes, so a repeated confirmation does no harm.
  if (reading->saved.asking) {
    reading->saved.asking.reset();
    reading->saved.confirmed = true;
    reading->refresh = true;
    write(folder, *reading);
    start(env, id, folder, *reading);
  }
  return status_of(*reading);
}

// Takes the directory name as the biome's id. Because it goes through `resume`, a reading that had
// stopped gets another try as well, and the failure of one biome does not hold up the rest.
void resume_all(const env::Env& env) {
  std::error_code error;
  fs::directory_iterator it(env.data_dir() / "biomes", error);
  if (error) return;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    std::error_code ignored;
    if (!fs::is_regular_file(it->path() / kStateFile, ignored) ||
        !fs::is_regular_file(it->path() / "link.json", ignored))
      continue;
    (void)resume(env, name);
  }
}

Result<Json> handle(const env::Env& env, const std::string& id,
                    const biomes::BiomeRequest& request) {
  switch (request.action) {
    case biomes::Action::BrainSourceRead:
      return queue(env, id, request.items);
    case biomes::Action::BrainReading:
      return status(env, id);
    case biomes::Action::BrainReadingStop:
      return stop(env, id);
    case biomes::Action::BrainReadingResume:
      return resume(env, id);
    case biomes::Action::BrainReadingConfirm:
      return confirm(env, id);
    default:
      return fail("This is not a brain-reading action.");
  }
}

void stop_all(std::chrono::milliseconds grace) {
  std::unique_lock lock(readings_mutex);
  for (auto it = readings().begin(); it != readings().end();) {
    if (it->second.running) {
      // The saved state stays on disk for the next start; only this process's worker goes,
      // and a cloud call it has in flight is abandoned.
      it->second.forgotten = true;
      it->second.abandon->store(true);
      it->second.saved.todo.clear();
      ++it;
    } else {
      // Without a worker nobody would erase the entry later, and the wait below needs the map to
      // become empty.
      it = readings().erase(it);
    }
  }
  // The wait gives the lock up, which the workers need in order to finish and erase their entries.
  // It returns after `grace` even if some are still at work.
  worker_ended.wait_for(lock, grace, [] { return readings().empty(); });
}

void set_clock_for_tests(Clock clock) {
  std::lock_guard lock(clock_mutex);
  clock_slot() = std::make_shared<const Clock>(std::move(clock));
}

// Also counts a forgotten worker that has not ended yet.
bool any_running() {
  std::lock_guard lock(readings_mutex);
  return std::any_of(readings().begin(), readings().end(),
                     [](const auto& entry) { return entry.second.running; });
}

}  // namespace tep_core::brain_reading
