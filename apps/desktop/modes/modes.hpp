#pragma once
// The five standard-stream tool-server modes of the executable. Each serves its
// standard streams and returns the process exit status; none creates a window or
// the shared environment.
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace vexa_workbench::modes {

// The bytes when they are valid UTF-8, otherwise the empty text.
std::string utf8_or_empty(const std::string& raw);

// The eLabFTW tool server: a status, or an error message for standard error.
tep_core::Result<std::int32_t> run_elabftw(const std::string& credential_id);
std::int32_t run_tools_relay(const std::vector<std::string>& args);
std::int32_t run_browser_proxy(const std::vector<std::string>& args);
std::int32_t run_google_drive();
std::int32_t run_composio();

}  // namespace vexa_workbench::modes
