#pragma once
// Hands a command's blocking work (files, processes, network) to the async runtime's pool
// for blocking work and waits for it on the command's worker. A task that ends by an
// exception, or that the pool drops because it is stopping, is answered with the command's
// own "… task failed: " sentence followed by what went wrong.
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "apps/desktop/handle/app_handle.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "core/base/result.hpp"

namespace vexa_workbench::commands {

// `failure` turns what went wrong into the command's sentence.
template <class T>
tep_core::Result<T> run_blocking_task(app::AppHandle& app,
                                      std::function<std::string(const std::string&)> failure,
                                      std::function<tep_core::Result<T>()> work) {
  auto promise = std::make_shared<std::promise<tep_core::Result<T>>>();
  auto answer = promise->get_future();
  app.runtime().spawn_blocking([promise, work = std::move(work), failure] {
    try {
      promise->set_value(work());
    } catch (const std::exception& e) {
      promise->set_value(tep_core::fail(failure(e.what())));
    } catch (...) {
      promise->set_value(tep_core::fail(failure("an unknown exception")));
    }
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The promise went away unset: the pool was stopping and dropped the task.
    return tep_core::fail(failure("the task was cancelled"));
  }
}

template <class T>
tep_core::Result<T> run_blocking_task(app::AppHandle& app, const std::string& failure_prefix,
                                      std::function<tep_core::Result<T>()> work) {
  return run_blocking_task<T>(
      app, [failure_prefix](const std::string& what) { return failure_prefix + what; },
      std::move(work));
}

}  // namespace vexa_workbench::commands
