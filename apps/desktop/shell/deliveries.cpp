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
  waiting_.push_back({std::move(entry), std::move(notice)});
}

std::optional<DeliveryBatch> DeliveryQueue::take(std::size_t limit) {
  if (in_flight_ >= kInFlight || closed_ || waiting_.empty()) return std::nullopt;
  DeliveryBatch batch;
  batch.text = "[";
  while (!waiting_.empty()) {
    Waiting& next = waiting_.front();
    // The brackets and the comma count too; the first entry always goes.
    if (batch.entries > 0 && batch.text.size() + next.entry->size() + 2 > limit) break;
    if (batch.entries > 0) batch.text += ',';
    batch.text += *next.entry;
    if (next.notice) batch.notices.emplace_back(batch.entries, std::move(next.notice));
    ++batch.entries;
    waiting_.pop_front();
  }
  batch.text += ']';
  ++in_flight_;
  return batch;
}

void DeliveryQueue::close() {
  closed_ = true;
  waiting_.clear();
}

}  // namespace vexa_workbench::shell
