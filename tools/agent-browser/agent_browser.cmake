# The browser-automation program ships beside the executable: bin/agent-browser links to the
# native binary that scripts/setup installed from npm (tools/agent-browser, exact version in
# package-lock.json). The package carries one binary per platform; the link names the one
# this processor runs, so no Node.js start-up is paid on each of the proxy's many short runs.
if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(_vexa_agent_browser_variant linux-arm64)
else()
  set(_vexa_agent_browser_variant linux-x64)
endif()
set(VEXA_AGENT_BROWSER_BINARY
    ${PROJECT_SOURCE_DIR}/tools/agent-browser/node_modules/agent-browser/bin/agent-browser-${_vexa_agent_browser_variant})
set(VEXA_AGENT_BROWSER_LINK ${CMAKE_BINARY_DIR}/bin/agent-browser)
if(NOT EXISTS ${VEXA_AGENT_BROWSER_BINARY})
  message(WARNING "agent-browser is not installed; run scripts/setup. bin/agent-browser will be missing.")
endif()
add_custom_command(
  OUTPUT ${VEXA_AGENT_BROWSER_LINK}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${VEXA_AGENT_BROWSER_BINARY} ${VEXA_AGENT_BROWSER_LINK}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/agent-browser/package-lock.json
  COMMENT "Placing agent-browser beside the executable")
add_custom_target(vexa_agent_browser ALL DEPENDS ${VEXA_AGENT_BROWSER_LINK})
