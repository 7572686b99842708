/*
 * Queues JSON entries for one page and releases their notices in step with it. An entry waits in
 * push order, take() joins a run of them into one JSON array, and a notice among them moves to a
 * map under a fresh number until settle(), settle_all() or close() lets it go. Letting go only
 * drops this queue's share, so the notice's function runs here only when no other holder is left.
 */
#include "apps/desktop/shell/deliveries.hpp"

namespace vexa_workbench::shell {

std::string delivery_entry(std::string_view kind, std::string_view name, const Json& payload) {
  std::string text = "[";
  text += tep_core::json::dump(Json(std::string(kind)));
  text += ',';
  text += tep_core::json::dump(Json(std::string(name)));
  text += ',';
  text += tep_core::json::dump(payload);
  text += ']';
  return text;
}

void DeliveryQueue::push(std::shared_ptr<const std::string> entry,
                         std::shared_ptr<DeliveryNotice> notice) {
  if (closed_) return;
  if (notice) ++waiting_notices_;
  waiting_.push_back({std::move(entry), std::move(notice)});
}

std::optional<DeliveryBatch> DeliveryQueue::take(std::size_t limit) {
  if (closed_ || waiting_.empty()) return std::nullopt;
  if (in_flight_ >= kInFlight && waiting_notices_ == 0) return std::nullopt;
  DeliveryBatch batch;
  batch.text = "[";
  while (!waiting_.empty()) {
    Waiting& next = waiting_.front();
    // The brackets and the comma count too; the first entry always goes.
    if (batch.entries > 0 && batch.text.size() + next.entry->size() + 2 > limit) break;
    if (batch.entries > 0) batch.text += ',';
    batch.text += *next.entry;
    if (next.notice) {
      --waiting_notices_;
      const std::uint64_t name = next_name_++;
      // The place is read before the count goes up, so it starts at zero: a plain entry followed
      // by one with a notice gives place 1.
      batch.waits.emplace_back(batch.entries, name);
      unsettled_.emplace(name, std::move(next.notice));
    }
    ++batch.entries;
    waiting_.pop_front();
  }
  batch.text += ']';
  ++in_flight_;
  return batch;
}

// A notice's function may come back to this queue, so it runs once the queue is in order.
void DeliveryQueue::settle(const std::vector<std::uint64_t>& names) {
  std::vector<std::shared_ptr<DeliveryNotice>> done;
  for (std::uint64_t name : names) {
    auto it = unsettled_.find(name);
    if (it == unsettled_.end()) continue;
    done.push_back(std::move(it->second));
    unsettled_.erase(it);
  }
}

void DeliveryQueue::settle_all() {
  auto done = std::move(unsettled_);
  unsettled_.clear();
}

void DeliveryQueue::close() {
  // Set before the two locals die at the closing brace, so a notice's function that calls push()
  // then finds the queue closed and adds nothing.
  closed_ = true;
  auto dropped = std::move(waiting_);
  auto done = std::move(unsettled_);
  waiting_.clear();
  waiting_notices_ = 0;
  unsettled_.clear();
}

}  // namespace vexa_workbench::shell
