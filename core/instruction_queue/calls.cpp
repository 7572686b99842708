/*
 * Serves queue requests and folder relocation from one InstructionQueue kept in the Env's slot.
 * The JSON call reads its request, passes it to the typed call and converts the snapshot. The
 * typed call and relocation share open_queue and the slot's mutex, so their work on the queue runs
 * one at a time.
 */
#include "core/instruction_queue/calls.hpp"

#include <memory>
#include <mutex>

#include "core/env/coordinator.hpp"
#include "core/instruction_queue/queue.hpp"

namespace tep_core::instruction_queue {

namespace {

constexpr const char* kQueueLockFailed = "Instruction queue lock failed";
constexpr const char* kSlotName = "instruction-queue";

// The open queue of `slot`, opened into it when it is empty. Called with the slot's mutex
// held; a failure leaves the slot empty so the next call tries again.
Result<InstructionQueue*> open_queue(const env::Env& env, env::Slot& slot) {
  if (!slot.value) {
    std::unique_ptr<InstructionQueue> opened = TRY(InstructionQueue::open(env.data_dir()));
    // The shared_ptr is built with the concrete type, so its deleter still destroys an
    // InstructionQueue whatever type the slot holds.
    slot.value = std::shared_ptr<InstructionQueue>(std::move(opened));
  }
  return static_cast<InstructionQueue*>(slot.value.get());
}

}  // namespace

Result<QueueSnapshot> call(const env::Env& env, QueueRequest request, bool web) {
  env::LibraryCoordinator* coordinator = TRY(env.library());
  // A refusal returns here, before the slot is locked or the queue opened.
  env::WriteAdmission admission = TRY(coordinator->try_write());
  env::Slot& slot = env.slot(kSlotName);
  std::lock_guard lock(slot.mutex);
  if (slot.poisoned) return fail(kQueueLockFailed);
  try {
    InstructionQueue* queue = TRY(open_queue(env, slot));
    if (web) return queue->execute_web(std::move(request));
    return queue->execute(std::move(request));
  } catch (...) {
    // Only exceptions arrive here; an error returned through TRY leaves the slot usable.
    slot.poisoned = true;
    return fail(kQueueLockFailed);
  }
}

Result<Json> call(const env::Env& env, const Json& request, bool web) {
  QueueRequest typed = TRY(read_request(request));
  return snapshot_json(TRY(call(env, std::move(typed), web)));
}

Status relocate_queue(const env::Env& env, const std::string& old_dir, const std::string& new_dir) {
  env::Slot& slot = env.slot(kSlotName);
  std::lock_guard lock(slot.mutex);
  if (slot.poisoned) return fail(kQueueLockFailed);
  try {
    InstructionQueue* queue = TRY(open_queue(env, slot));
    return queue->relocate(old_dir, new_dir);
  } catch (...) {
    slot.poisoned = true;
    return fail(kQueueLockFailed);
  }
}

}  // namespace tep_core::instruction_queue
