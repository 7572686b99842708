#include "native/computer-use-macos/core/snapshot_cache_policy.hpp"

#include "core/base/text.hpp"

namespace tep_computer_use::snapshot_cache {

using tep_core::to_lower_ascii;

bool is_expired(std::int64_t created_ms, std::int64_t now_ms) {
  return now_ms - created_ms > kMaxAgeMs;
}

bool should_prune(std::size_t entry_count, std::int64_t created_ms, std::int64_t now_ms) {
  return entry_count > kMaxEntries || is_expired(created_ms, now_ms);
}

std::string snapshot_namespace(const Json& params) {
  if (auto session = optional_string(params, "session"); session && !session->empty())
    return "session:" + *session;
  if (auto worktree = optional_string(params, "worktree"); worktree && !worktree->empty())
    return "worktree:" + *worktree;
  return "default";
}

std::string namespaced_key(const std::string& ns, const std::string& bare) {
  return ns + ":" + to_lower_ascii(bare);
}

std::string window_index_key(const std::string& alias, std::int64_t index) {
  return to_lower_ascii(alias) + "#windowIndex:" + std::to_string(index);
}

std::vector<std::string> aliases(const std::string& query, const AppDescriptor& app) {
  std::vector<std::string> out;
  for (const std::string& text :
       {query, app.name, app.bundle_id.value_or(""), "pid:" + std::to_string(app.pid)})
    if (!text.empty()) out.push_back(to_lower_ascii(text));
  return out;
}

namespace {

// Stores the bare key (default namespace only), then its namespaced key.
void add(std::vector<std::string>& keys, const std::string& ns, const std::string& bare) {
  if (ns == "default") keys.push_back(bare);
  keys.push_back(namespaced_key(ns, bare));
}

}  // namespace

std::vector<std::string> remember_keys(const std::string& ns,
                                       const std::vector<std::string>& aliases,
                                       std::uint32_t window_number,
                                       std::optional<std::int64_t> window_index) {
  std::vector<std::string> keys;
  add(keys, ns, "window-id:" + std::to_string(window_number));
  if (window_index) add(keys, ns, "window-index:" + std::to_string(*window_index));
  for (const auto& alias : aliases) {
    std::vector<std::string> bare = {alias, alias + "#window:" + std::to_string(window_number)};
    if (window_index) bare.push_back(window_index_key(alias, *window_index));
    if (ns == "default") keys.insert(keys.end(), bare.begin(), bare.end());
    for (const auto& b : bare) keys.push_back(namespaced_key(ns, b));
  }
  return keys;
}

std::vector<std::string> lookup_keys(const std::string& ns, const std::string& query,
                                     std::optional<std::uint32_t> window_id,
                                     std::optional<std::int64_t> window_index) {
  std::vector<std::string> keys;
  auto both = [&](const std::string& bare) {
    keys.push_back(namespaced_key(ns, bare));
    if (ns == "default") keys.push_back(bare);
  };
  if (window_id) {
    both("window-id:" + std::to_string(*window_id));
    both(query + "#window:" + std::to_string(*window_id));
  } else if (window_index) {
    both("window-index:" + std::to_string(*window_index));
    both(window_index_key(query, *window_index));
  } else {
    both(query);
  }
  return keys;
}

}  // namespace tep_computer_use::snapshot_cache
