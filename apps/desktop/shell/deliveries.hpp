#pragma once
// What goes to one window's page: events and channel messages, in the order the backend
// sent them, in batches. At most two batches are in the page at a time; what comes
// meanwhile waits and goes as the next batch, once the page has taken an earlier one. The
// page hands the batches out in the order they came.
//
// Each script call the shell makes into the page is one message to the web process, and
// WebKit handles those ahead of drawing: sent one per event, an agent's burst of a few
// thousand lines kept the page from drawing for half a second at a time. With few batches
// in the page at a time there are never more than a few calls of ours waiting there, and a
// batch grows with what arrived while the page was busy. The second batch lets what
// arrives while the page is busy reach it as soon as it is free, rather than one trip to
// the web process later.
//
// An entry sent with a notice goes at once, whatever is in the page: its sender waits for
// the page to settle it before it sends much more (a terminal reads no further than its
// backlog), so these entries are few and never flood the page. Held back behind two batches
// instead, a terminal's output waited in the shell while its emulator ran dry. What waited
// before such an entry goes in its batch, so the order stays.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.hpp"

namespace vexa_workbench::shell {

using tep_core::Json;

// Runs its function once every page the entry went to has handed it to its listeners and
// those have settled the promises they answered, or the page could not take it (it was
// loading, its window closed). Shared by the batches that hold the entry; the function
// runs when the last of them lets go.
class DeliveryNotice {
 public:
  explicit DeliveryNotice(std::function<void()> done) : done_(std::move(done)) {}
  DeliveryNotice(const DeliveryNotice&) = delete;
  DeliveryNotice& operator=(const DeliveryNotice&) = delete;
  ~DeliveryNotice() {
    if (done_) done_();
  }

 private:
  std::function<void()> done_;
};

// One entry of a batch: the JSON text of [kind, name, payload].
std::string delivery_entry(std::string_view kind, std::string_view name, const Json& payload);

struct DeliveryBatch {
  std::string text;  // a JSON array of entries, in order
  std::size_t entries = 0;
  // The entries sent with a notice: their place in the batch and the name the page tells
  // their settling under. Their notices wait in the queue until the page has told it.
  std::vector<std::pair<std::size_t, std::uint64_t>> waits;
};

// Main thread only.
//
// Notices: an entry sent with one is named when its batch is taken, and its notice waits
// among the queue's unsettled ones until the page tells that its listeners have settled:
// in the answer of the batch's own call when they settled while the page handed it out,
// otherwise in the answer of a waiting `__vexa_settled` call, of which the window keeps up
// to `kSettleCalls` in the page while notices wait. A settle told as soon as the page knows
// it keeps a terminal's acknowledgement one trip from its parsing, as when each chunk was a
// call of its own, and a terminal still parsing never holds back the batches after it.
class DeliveryQueue {
 public:
  // A batch holds at most this many bytes of entries, unless its one entry is larger:
  // the page parses a batch in one go.
  static constexpr std::size_t kBatchBytes = 1u << 20;
  static constexpr int kInFlight = 2;
  static constexpr int kSettleCalls = 2;

  void push(std::shared_ptr<const std::string> entry, std::shared_ptr<DeliveryNotice> notice);
  // The next batch, when fewer than `kInFlight` are in the page and entries wait, or when an
  // entry with a notice waits; it is in the page from then on, until `taken`.
  std::optional<DeliveryBatch> take(std::size_t limit = kBatchBytes);
  // The page has taken a batch in flight (or could not): the next may go.
  void taken() {
    if (in_flight_ > 0) --in_flight_;
  }
  // The page has settled these names, or can no longer settle them (its call failed): their
  // notices are let go. Names not waiting are passed over.
  void settle(const std::vector<std::uint64_t>& names);
  // The page can settle none of the waiting names (it went elsewhere or reloaded).
  void settle_all();
  std::size_t unsettled() const { return unsettled_.size(); }

  // Whether another `__vexa_settled` call should go to the page: notices wait and fewer
  // than `kSettleCalls` are there. `settle_call_sent` and `settle_call_answered` count them.
  bool wants_settle_call() const {
    return !closed_ && !unsettled_.empty() && settle_calls_ < kSettleCalls;
  }
  void settle_call_sent() { ++settle_calls_; }
  void settle_call_answered() {
    if (settle_calls_ > 0) --settle_calls_;
  }

  // The window is gone: what waits is dropped (its notices run) and nothing more is taken.
  void close();

  int in_flight() const { return in_flight_; }
  bool closed() const { return closed_; }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  struct Waiting {
    std::shared_ptr<const std::string> entry;
    std::shared_ptr<DeliveryNotice> notice;
  };
  std::deque<Waiting> waiting_;
  std::size_t waiting_notices_ = 0;  // entries of `waiting_` sent with a notice
  std::map<std::uint64_t, std::shared_ptr<DeliveryNotice>> unsettled_;
  std::uint64_t next_name_ = 1;
  int in_flight_ = 0;
  int settle_calls_ = 0;
  bool closed_ = false;
};

}  // namespace vexa_workbench::shell
