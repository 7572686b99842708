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

# The engine's plugin package, installed as the engine itself would install it in its
# configuration folder (tools/engine/packages, exact versions in its lock file). The engine
# start copies it there once, so that the shipped tool folder never makes the engine fetch
# it from the network.
set(VEXA_ENGINE_PACKAGES ${PROJECT_SOURCE_DIR}/tools/engine/packages)
set(VEXA_ENGINE_PACKAGES_LINK ${CMAKE_BINARY_DIR}/bin/engine-packages)
if(NOT EXISTS ${VEXA_ENGINE_PACKAGES}/node_modules)
  message(WARNING "The engine's packages are not installed; run scripts/setup. The engine will fetch them at its first start.")
endif()
add_custom_command(
  OUTPUT ${VEXA_ENGINE_PACKAGES_LINK}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${VEXA_ENGINE_PACKAGES} ${VEXA_ENGINE_PACKAGES_LINK}
  DEPENDS ${VEXA_ENGINE_PACKAGES}/package-lock.json
  COMMENT "Placing the engine's packages beside the executable")
add_custom_target(vexa_engine_packages ALL DEPENDS ${VEXA_ENGINE_PACKAGES_LINK})
