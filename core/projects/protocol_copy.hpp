#pragma once
// Copying one protocol folder (`protocols/{folder}` with its `protocol.json`) from one
// registered project into another. An identical copy already there is reused, a copy with
// the same `protocol_id` but other contents is reported as a conflict, and otherwise the
// folder is copied under a free name.
//
// Nothing is ever followed: a symbolic link or special file anywhere in the protocol
// refuses the copy. The copy is filled in a staging folder `.quamor-copy-{16 hex}` of the
// receiving `protocols` and appears under its final name by one rename that never
// replaces anything, so no half-copied protocol is ever visible. Copies hold the biome
// sync lock exclusively (every process) and the library write admission, in that order.
#include <string>
#include <string_view>
#include <variant>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::protocol_copy {

struct Copied {
  std::string folder;
};
struct Reused {
  std::string folder;
};
struct Conflict {
  std::string version;
};
using ProtocolCopy = std::variant<Copied, Reused, Conflict>;
Json to_json(const ProtocolCopy& result);

inline constexpr std::string_view kStagingPrefix = ".quamor-copy-";

[[nodiscard]] Result<ProtocolCopy> copy_protocol(const env::Env& env, std::string_view from,
                                                 std::string_view folder, std::string_view to);

// Copies the bytes of `source` into a new file `destination` (created exclusively, 0666
// before the umask); the system's error text on failure.
[[nodiscard]] Status copy_file(const std::filesystem::path& source,
                               const std::filesystem::path& destination);

// The string value of the top-level `protocol_id`, or nothing.
std::optional<std::string> protocol_id(std::string_view bytes);
// How a folder name is shown in the refusal: in double quotes, with double quotes,
// backslashes and control characters escaped.
std::string quoted(std::string_view text);

}  // namespace tep_core::protocol_copy
