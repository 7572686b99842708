#pragma once
// The async runtime of the commands: a fixed pool of worker threads for asynchronous
// commands and a pool for blocking work that grows while every thread is busy.
#include <functional>
#include <memory>

namespace vexa_workbench::app {

class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned workers = 0);  // 0: one per core, at least 4
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Runs a task of an asynchronous command.
  void spawn(std::function<void()> task);
  // Runs blocking work (files, processes, network) without starving the workers.
  void spawn_blocking(std::function<void()> task);
  // Stops taking work and joins every thread; queued work still runs first.
  void shutdown();

  // Brackets a wait for a person (a file dialog) on the calling thread. When that thread
  // is one of the workers, another thread takes its place in the pool until the wait
  // ends, so a dialog left open never holds a worker that other asynchronous commands
  // need. On any other thread both are no-ops. Pairs nest.
  static void waiting_on_person_begins();
  static void waiting_on_person_ends();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexa_workbench::app
