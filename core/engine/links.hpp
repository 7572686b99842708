#pragma once
// The engine's links, both ways.
//
// `Links` is what the engine start asks for, handed in through `Env::set_links`: the
// program to start (default: `opencode` beside the executable; tests and benchmarks name
// a stand-in or the engine of the build).
//
// `link_engine` is the engine's part of the links of the layers below it. The assembly
// builds each subsystem's links, lets the engine fill in its members and hands the result
// to the Env: the proxy and configuration settings then restart a running engine, the
// library's export stops the engine and starts it again, and the cloud switch revokes the
// engine's relay and restarts the engine with or without its cloud entries.
#include <filesystem>
#include <functional>
#include <optional>

#include "core/cloud/links.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/env/runtime_state.hpp"
#include "core/library/links.hpp"
#include "core/runtime/links.hpp"

namespace tep_core::engine {

struct Links {
  // The engine program; nothing when there is none to start.
  std::function<std::optional<std::filesystem::path>()> program = [] {
    return env::sidecar_bin("opencode");
  };
};

// Links whose engine program is `program` (tests and benchmarks).
inline Links with_program(std::filesystem::path program) {
  return Links{.program = [program] { return std::optional<std::filesystem::path>(program); }};
}

void link_engine(runtime::Links& links);
void link_engine(engine_config::Links& links);
void link_engine(library::Links& links);
void link_engine(cloud::Links& links);

}  // namespace tep_core::engine
