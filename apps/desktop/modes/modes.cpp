// The tool-server modes. Each subsystem that serves one replaces its function here
// when it lands; until then the mode says so on standard error and exits with 1.
#include "apps/desktop/modes/modes.hpp"

#include <cstdio>

#include "core/agent_tools/browser_proxy.hpp"
#include "core/agent_tools/relay.hpp"
#include "core/base/text.hpp"

namespace vexa_workbench::modes {

namespace {

std::int32_t unavailable(const char* what) {
  std::fprintf(stderr, "The %s is not available in this build of Quamor yet.\n", what);
  return 1;
}

}  // namespace

std::string utf8_or_empty(const std::string& raw) {
  return tep_core::is_valid_utf8(raw) ? raw : std::string();
}

tep_core::Result<std::int32_t> run_elabftw(const std::string& credential_id) {
  return tep_core::fail("The eLabFTW tool server is not available in this build of Quamor yet.");
}

std::int32_t run_tools_relay(const std::vector<std::string>& args) {
  return tep_core::acp_tools::run_stdio(args);
}

std::int32_t run_browser_proxy(const std::vector<std::string>& args) {
  return tep_core::browser_mcp_proxy::run(args);
}

std::int32_t run_google_drive() { return unavailable("Google Drive tool server"); }

std::int32_t run_composio() { return unavailable("connected-services tool server"); }

}  // namespace vexa_workbench::modes
