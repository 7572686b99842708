#pragma once
// The application handle that commands and hooks receive: managed state by type,
// the window shell and the async runtime.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace vexa_workbench::shell {
class Shell;
}

namespace vexa_workbench::app {

class AsyncRuntime;

// One value per type, alive for the life of the application. Registering a type a
// second time keeps the first value.
class StateRegistry {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // Nothing when the type was never registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // A state that must exist: looking one up before it was registered is a
  // programming error and stops the process.
  template <class T>
  std::shared_ptr<T> get() const {
    auto value = try_get<T>();
    if (!value) {
      std::fprintf(stderr, "fatal: managed state %s was used before it was registered\n",
                   typeid(T).name());
      std::abort();
    }
    return value;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

class AppHandle {
 public:
  AppHandle(shell::Shell* shell, AsyncRuntime* runtime) : shell_(shell), runtime_(runtime) {}
  StateRegistry& states() { return states_; }
  shell::Shell& shell() { return *shell_; }
  bool has_shell() const { return shell_ != nullptr; }
  AsyncRuntime& runtime() { return *runtime_; }
  void set_shell(shell::Shell* shell) { shell_ = shell; }

 private:
  StateRegistry states_;
  shell::Shell* shell_;
  AsyncRuntime* runtime_;
};

}  // namespace vexa_workbench::app
