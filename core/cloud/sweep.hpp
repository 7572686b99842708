#pragma once
// The one wrapper around a cloud command's request: it leaves the command's worker for the
// blocking pool, is admitted by the cloud gate, finds the signed-in device and only then
// runs the command's work with the cloud's base URL and that device. The checks therefore
// always come in the same order: the gate, the device, whatever the work checks itself,
// then the request.
//
// The work is not told about the operation's cancellation: a request it has sent runs to
// its answer or its own time-out, also when the cloud switch is turned off meanwhile, and
// turning the switch off waits until the work has returned. Nothing is committed.
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "core/cloud/device.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/env/env.hpp"

namespace tep_core::cloud {

// Hands a task to the pool for blocking work. The pool may drop the task without running
// it (it is stopping); the wrapper then answers "sweep_task_failed".
using BlockingSpawn = std::function<void(std::function<void()>)>;

// A command's work: its core function called with the base URL and the signed-in device.
template <class T>
using SweepWork = std::function<CloudResult<T>(const std::string& base_url, const Device& device)>;

// What a wrapped call holds while its work runs: the gate's admission, the base URL read
// once for the whole call, and the device signed in for that URL.
struct SweepAdmission {
  Operation operation;
  std::string base_url;
  Device device;
};

// The gate, then the device, on the calling thread: "cloud_disabled" when the operation is
// refused, "credential_store_unavailable" when the device cannot be read (a refused base
// URL included), 401 "device_unauthorized" when nobody is signed in.
[[nodiscard]] CloudResult<SweepAdmission> admit_sweep(const env::Env& env);

// "sweep_task_failed": the blocking task ended abnormally or was never run.
SweepError sweep_task_failed();

// Runs `work` on a thread of `spawn` under an operation of the gate with the signed-in
// device, and waits for its result on the calling thread.
template <class T>
CloudResult<T> sweep_blocking(const env::Env& env, const BlockingSpawn& spawn, SweepWork<T> work) {
  auto promise = std::make_shared<std::promise<CloudResult<T>>>();
  auto answer = promise->get_future();
  // Only the task holds the promise, so a task the pool drops breaks it.
  spawn([promise = std::move(promise), env, work = std::move(work)] {
    try {
      auto admitted = admit_sweep(env);
      if (!admitted) {
        promise->set_value(fail_cloud(std::move(admitted).error()));
        return;
      }
      // The operation stays held until the work has returned, whatever it answers.
      promise->set_value(work(admitted->base_url, admitted->device));
    } catch (...) {
      try {
        promise->set_value(fail_cloud(sweep_task_failed()));
      } catch (const std::future_error&) {
        // The value was set before the exception: the caller has its answer.
      }
    }
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The promise went away unset: the pool dropped the task.
    return fail_cloud(sweep_task_failed());
  }
}

}  // namespace tep_core::cloud
