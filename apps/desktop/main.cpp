// The entry point of vexa-workbench. Agent processes start the same executable with
// one of five switches to get a tool server on standard input and output;
// `--describe-commands` prints the command table's contracts as JSON (the interface
// generates its command types from it); anything else starts the windowed application.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apps/desktop/app/run.hpp"
#include "apps/desktop/commands/contract.hpp"
#include "apps/desktop/modes/modes.hpp"
#include "core/base/json.hpp"

namespace vexa_workbench {

namespace {

bool is_switch(const char* arg, const char* name) {
  // Whole, case-sensitive, byte for byte: no value joined to a switch.
  return std::strcmp(arg, name) == 0;
}

std::vector<std::string> rest(int argc, char** argv) {
  return std::vector<std::string>(argv + 2, argv + argc);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    const char* first = argv[1];
    if (is_switch(first, "--describe-commands")) {
      const std::string text = tep_core::json::dump_pretty(commands::describe_commands()) + "\n";
      return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                     std::fflush(stdout) == 0
                 ? 0
                 : 1;
    }
    if (is_switch(first, "--elabftw-mcp")) {
      std::string credential = argc >= 3 ? argv[2] : "";
      auto status = modes::run_elabftw(modes::utf8_or_empty(credential));
      if (!status) {
        std::fprintf(stderr, "%s\n", status.error().message().c_str());
        return 1;
      }
      return *status;
    }
    if (is_switch(first, "--quamor-tools-mcp")) return modes::run_tools_relay(rest(argc, argv));
    if (is_switch(first, "--browser-mcp")) return modes::run_browser_proxy(rest(argc, argv));
    if (is_switch(first, "--google-drive-mcp")) return modes::run_google_drive();
    if (is_switch(first, "--composio-mcp")) return modes::run_composio();
  }
  return app::run(argc, argv);
}

}  // namespace vexa_workbench

int main(int argc, char** argv) { return vexa_workbench::main(argc, argv); }
