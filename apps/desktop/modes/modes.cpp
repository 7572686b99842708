// The tool-server modes: each runs its subsystem's server on the standard streams.
#include "apps/desktop/modes/modes.hpp"

#include "core/agent_tools/browser_proxy.hpp"
#include "core/agent_tools/relay.hpp"
#include "core/base/text.hpp"
#include "core/connectors/composio.hpp"
#include "core/connectors/google_drive_mcp.hpp"
#include "core/sources/elabftw.hpp"

namespace vexa_workbench::modes {

std::string utf8_or_empty(const std::string& raw) {
  return tep_core::is_valid_utf8(raw) ? raw : std::string();
}

tep_core::Result<std::int32_t> run_elabftw(const std::string& credential_id) {
  // A successful start replaces this process and never comes back.
  return tep_core::fail(tep_core::elabftw::run(credential_id));
}

std::int32_t run_tools_relay(const std::vector<std::string>& args) {
  return tep_core::acp_tools::run_stdio(args);
}

std::int32_t run_browser_proxy(const std::vector<std::string>& args) {
  return tep_core::browser_mcp_proxy::run(args);
}

std::int32_t run_google_drive() { return tep_core::google_drive_mcp::run(); }

std::int32_t run_composio() { return tep_core::composio::run(); }

}  // namespace vexa_workbench::modes
