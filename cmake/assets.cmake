# The embedded interface: the built ui/ folder, brotli-compressed into the executable.
#
# With VEXA_BUILD_UI on, npm and ui/node_modules present (scripts/setup runs `npm ci`),
# the build runs `npm run build -- --outDir <build>/ui-dist` in ui/ whenever a file of
# the interface changes, then the generator turns that folder into a sorted index and a
# blob. Otherwise the checked-in placeholder page in ui/fallback/ is embedded, so a
# build never needs npm. Nothing is downloaded at build time.
if(TARGET vexa_assets)
  return()
endif()

set(VEXA_UI_SOURCE_DIR ${PROJECT_SOURCE_DIR}/ui)
set(VEXA_ASSETS_GEN_DIR ${CMAKE_BINARY_DIR}/generated/assets)

add_executable(vexa_embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets/main.cpp)
target_link_libraries(vexa_embed_assets PRIVATE PkgConfig::BROTLI)

find_program(VEXA_NPM npm)
set(_vexa_ui_from_npm OFF)
if(VEXA_BUILD_UI)
  if(NOT VEXA_NPM)
    message(WARNING "npm was not found: the placeholder interface page is embedded.")
  elseif(NOT EXISTS ${VEXA_UI_SOURCE_DIR}/package.json)
    message(WARNING "ui/package.json is missing: the placeholder interface page is embedded.")
  elseif(NOT EXISTS ${VEXA_UI_SOURCE_DIR}/node_modules)
    message(WARNING "ui/node_modules is missing (run scripts/setup, then configure again): "
                    "the placeholder interface page is embedded.")
  else()
    set(_vexa_ui_from_npm ON)
  endif()
endif()

if(_vexa_ui_from_npm)
  set(VEXA_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
  # The entry document stands for the whole output: every build empties and refills
  # the folder, and a deleted folder is built again.
  set(_vexa_ui_entry ${VEXA_UI_DIST}/index.html)
  file(GLOB_RECURSE _vexa_ui_inputs CONFIGURE_DEPENDS
       ${VEXA_UI_SOURCE_DIR}/src/* ${VEXA_UI_SOURCE_DIR}/public/*)
  foreach(f index.html package.json package-lock.json tsconfig.json vite.config.ts)
    if(EXISTS ${VEXA_UI_SOURCE_DIR}/${f})
      list(APPEND _vexa_ui_inputs ${VEXA_UI_SOURCE_DIR}/${f})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${_vexa_ui_entry}
    COMMAND ${VEXA_NPM} run build --silent -- --outDir ${VEXA_UI_DIST}
    WORKING_DIRECTORY ${VEXA_UI_SOURCE_DIR}
    DEPENDS ${_vexa_ui_inputs}
    COMMENT "Building the interface with npm"
    VERBATIM)
  set(_vexa_assets_input ${VEXA_UI_DIST})
  set(_vexa_assets_input_deps ${_vexa_ui_entry})
else()
  file(GLOB_RECURSE _vexa_assets_input_deps CONFIGURE_DEPENDS ${VEXA_UI_SOURCE_DIR}/fallback/*)
  set(_vexa_assets_input ${VEXA_UI_SOURCE_DIR}/fallback)
endif()

set(_vexa_assets_outputs
    ${VEXA_ASSETS_GEN_DIR}/assets.bin
    ${VEXA_ASSETS_GEN_DIR}/assets_index.cpp
    ${VEXA_ASSETS_GEN_DIR}/assets_blob.S)
add_custom_command(
  OUTPUT ${_vexa_assets_outputs}
  COMMAND vexa_embed_assets ${_vexa_assets_input} ${VEXA_ASSETS_GEN_DIR}
  DEPENDS vexa_embed_assets ${_vexa_assets_input_deps}
  COMMENT "Embedding the interface files"
  VERBATIM)

add_library(vexa_assets STATIC
  ${VEXA_ASSETS_GEN_DIR}/assets_index.cpp
  ${VEXA_ASSETS_GEN_DIR}/assets_blob.S)
target_include_directories(vexa_assets PUBLIC ${PROJECT_SOURCE_DIR})
# The assembler does not report .incbin inputs as dependencies.
set_source_files_properties(${VEXA_ASSETS_GEN_DIR}/assets_blob.S PROPERTIES
  OBJECT_DEPENDS ${VEXA_ASSETS_GEN_DIR}/assets.bin)
