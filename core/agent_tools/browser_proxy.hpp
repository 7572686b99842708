#pragma once
// The browser tool proxy: the executable's `--browser-mcp` mode. It starts agent-browser's
// tool server as its child and relays the Model Context Protocol lines between the agent
// (its own standard streams) and that child, one request at a time, confining every tool
// call to the conversation's browser lease (see browser_rules.hpp for the rules).
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::browser_mcp_proxy {

// The mode: 0 once standard input has ended, 1 after a fatal error, which is first written
// to standard error as one line after "browser MCP proxy: ".
std::int32_t run(const std::vector<std::string>& arguments);

// All the work of run: success at the end of standard input, else the fatal message.
Status run_inner(const std::vector<std::string>& arguments);

// Writes the value compactly and one line feed to the descriptor, all of it or a failure
// whose text is the system's, without a prefix.
Status write_json_line(int fd, const Json& value);

}  // namespace tep_core::browser_mcp_proxy
