/*
 * Keeps shared objects per window label behind one mutex, with one id counter for all windows, so
 * an id found under one label is unknown under another.
 */
#include "apps/desktop/shell/resource_table.hpp"

namespace vexa_workbench::shell {

std::uint32_t ResourceTable::add(const std::string& label, std::shared_ptr<void> resource) {
  std::lock_guard lock(mutex_);
  std::uint32_t id = next_id_++;
  tables_[label][id] = std::move(resource);
  return id;
}

// The caller shares ownership, so the object outlives a close that happens meanwhile.
std::shared_ptr<void> ResourceTable::get(const std::string& label, std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto table = tables_.find(label);
  if (table == tables_.end()) return nullptr;
  auto it = table->second.find(id);
  return it == table->second.end() ? nullptr : it->second;
}

bool ResourceTable::close(const std::string& label, std::uint32_t id) {
  std::shared_ptr<void> dropped;  // destroyed outside the lock
  // Declared after dropped, so the lock is released first; a destructor that calls this table
  // would otherwise block on the mutex.
  std::lock_guard lock(mutex_);
  auto table = tables_.find(label);
  if (table == tables_.end()) return false;
  auto it = table->second.find(id);
  if (it == table->second.end()) return false;
  dropped = std::move(it->second);
  table->second.erase(it);
  return true;
}

void ResourceTable::close_all(const std::string& label) {
  // Declared before the lock for the same reason as in close.
  std::map<std::uint32_t, std::shared_ptr<void>> dropped;
  std::lock_guard lock(mutex_);
  auto table = tables_.find(label);
  if (table == tables_.end()) return;
  dropped.swap(table->second);
  tables_.erase(table);
}

}  // namespace vexa_workbench::shell
