# The agent engine ships beside the executable: bin/opencode links to the binary that
# scripts/setup installed from npm (tools/engine, exact version in package-lock.json).
# The opencode-ai package's install step picks the variant that runs on this processor.
set(VEXA_ENGINE_BINARY ${PROJECT_SOURCE_DIR}/tools/engine/node_modules/opencode-ai/bin/opencode.exe)
set(VEXA_ENGINE_LINK ${CMAKE_BINARY_DIR}/bin/opencode)
if(NOT EXISTS ${VEXA_ENGINE_BINARY})
  message(WARNING "The agent engine is not installed; run scripts/setup. bin/opencode will be missing.")
endif()
add_custom_command(
  OUTPUT ${VEXA_ENGINE_LINK}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${VEXA_ENGINE_BINARY} ${VEXA_ENGINE_LINK}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/engine/package-lock.json
  COMMENT "Placing the agent engine beside the executable")
add_custom_target(vexa_engine ALL DEPENDS ${VEXA_ENGINE_LINK})
