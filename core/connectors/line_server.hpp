#pragma once
// The line protocol both connector tool servers speak: one JSON-RPC request per line,
// answered strictly one at a time on the calling thread, each answer one compact line.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/base/json.hpp"

namespace tep_core::connectors {

// The result of one method, or nothing for a method the server does not know (answered
// with -32601 "Method not found").
using Responder = std::function<std::optional<Json>(const std::string& method, const Json& params)>;

// Reads lines from `in_fd` until the input ends, a read fails or a line is not UTF-8, and
// answers every parsed request that carries an `id` (echoed whatever its type); lines that
// do not parse and notifications get no answer. Always 0, also when writing fails.
std::int32_t serve_lines(int in_fd, int out_fd, const Responder& respond);

}  // namespace tep_core::connectors
