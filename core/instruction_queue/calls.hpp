#pragma once
// The only way into the instruction queue. The queue an Env owns lives in that Env's
// "instruction-queue" slot: it is opened by the first request (a failed open is not kept,
// so the next request tries again) and kept for the life of the Env.
//
// Lock order: a request takes a library write admission before the slot's mutex;
// relocation takes only the slot's mutex. A call that throws while holding the mutex
// marks the slot, and every later call answers "Instruction queue lock failed".
#include <string>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/instruction_queue/request.hpp"

namespace tep_core::instruction_queue {

// Runs one request under a library write admission and the queue mutex. `web` chooses the
// gateway's form, which keeps items of personal accounts out of sight and out of reach.
[[nodiscard]] Result<QueueSnapshot> call(const env::Env& env, QueueRequest request, bool web);

// The same for a request in its JSON form: it is read strictly first (the reader's
// sentence is the error) and the snapshot is answered in its JSON form.
[[nodiscard]] Result<Json> call(const env::Env& env, const Json& request, bool web);

// Points every queue record that names `old_dir` at `new_dir`, in one transaction.
[[nodiscard]] Status relocate_queue(const env::Env& env, const std::string& old_dir,
                                    const std::string& new_dir);

}  // namespace tep_core::instruction_queue
