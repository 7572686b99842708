#pragma once
// The shared diagnostic log "debug.log" in the application data directory.
//
// Each record is the time in milliseconds since the Unix epoch, a space, the caller's text
// unchanged and a line feed. Before a record is added, a log larger than 4 MiB is cut to
// its last 2 MiB. The log stays open between records (and is opened afresh when the file was
// removed or replaced). Nothing here reports a failure: a missing or unwritable log never
// disturbs the code that writes to it.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tep_core::env {
class Env;
}

namespace tep_core::debug_log {

// Appends one record to debug.log in the data directory of `env`.
void append(const env::Env& env, std::string_view text);

// The same for code that knows the data directory but has no Env.
void append_at(const std::filesystem::path& data_dir, std::string_view text);

// Appends one record per text, each `prefix` followed by the text, as as many calls of
// `append` would, but in a few writes: for a caller that has many lines at once.
void append_lines(const env::Env& env, std::string_view prefix, std::span<const std::string> texts);

}  // namespace tep_core::debug_log
