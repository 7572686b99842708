#pragma once
// What goes to one window's page: events and channel messages, in the order the backend
// sent them, in batches. One batch is in the page at a time; what comes meanwhile waits
// and goes as the next batch, once the page has taken the last one.
//
// Each script call the shell makes into the page is one message to the web process, and
// WebKit handles those ahead of drawing: sent one per event, an agent's burst of a few
// thousand lines kept the page from drawing for half a second at a time. With one batch
// in the page at a time there is never more than one call of ours waiting there, and a
// batch grows with what arrived while the page was busy.
#include <cstddef>
#include <deque>
#include <functional>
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
  // The notices of the entries that carry one, by the entry's place in the batch, held
  // until the page has settled them.
  std::vector<std::pair<std::size_t, std::shared_ptr<DeliveryNotice>>> notices;
};

// Main thread only.
class DeliveryQueue {
 public:
  // A batch holds at most this many bytes of entries, unless its one entry is larger:
  // the page parses a batch in one go.
  static constexpr std::size_t kBatchBytes = 1u << 20;
  static constexpr int kInFlight = 1;

  void push(std::shared_ptr<const std::string> entry, std::shared_ptr<DeliveryNotice> notice);
  // The next batch, when fewer than `kInFlight` (one) are in the page and entries wait; it
  // is in the page from then on, until `taken`.
  std::optional<DeliveryBatch> take(std::size_t limit = kBatchBytes);
  // The page has taken a batch in flight (or could not): the next may go.
  void taken() {
    if (in_flight_ > 0) --in_flight_;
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
  int in_flight_ = 0;
  bool closed_ = false;
};

}  // namespace vexa_workbench::shell
