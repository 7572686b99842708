#pragma once
// Objects that a command hands to one window by number (a pending update, for one).
// The page refers to them by that number and closes them with plugin:resources|close;
// a window's resources go when the window goes.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vexa_workbench::shell {

class ResourceTable {
 public:
  // Adds a resource to the window's table; returns its id (never 0, never reused).
  std::uint32_t add(const std::string& label, std::shared_ptr<void> resource);
  // The resource, or nothing when the id is unknown to that window.
  std::shared_ptr<void> get(const std::string& label, std::uint32_t id) const;
  template <class T>
  std::shared_ptr<T> get_as(const std::string& label, std::uint32_t id) const {
    return std::static_pointer_cast<T>(get(label, id));
  }
  // Drops one resource; false when the window had no such id.
  bool close(const std::string& label, std::uint32_t id);
  // Drops every resource of a window (it was destroyed).
  void close_all(const std::string& label);

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::map<std::string, std::map<std::uint32_t, std::shared_ptr<void>>> tables_;
};

}  // namespace vexa_workbench::shell
