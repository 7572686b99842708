#pragma once
// What the kernels and the tool environments ask of subsystems built elsewhere, handed in
// at assembly through `Env::set_links`:
//   run_files_dir    the saved workflows' runs::workflows::run_files_dir (tests hand in
//                    their own folders)
//   verify_and_save  the eLabFTW connection's own (apps/desktop/app/links.cpp); left
//                    unwired, as in an Env a test builds by hand, it refuses and stores
//                    nothing
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/runs/workflows.hpp"

namespace tep_core::compute {

struct KernelLinks {
  // The input folder of a saved workflow's run ({workflow}/files/runs/{run id}), created
  // when missing; the run store's sentence otherwise.
  std::function<Result<std::filesystem::path>(const env::Env&, const std::string& workflow_id,
                                              const std::string& run_id)>
      run_files_dir = [](const env::Env& env, const std::string& workflow_id,
                         const std::string& run_id) -> Result<std::filesystem::path> {
    return runs::workflows::run_files_dir(env, workflow_id, run_id);
  };
  // Probes the eLabFTW instance through the environment's Python and stores the
  // connection; answers the tool server's command (executable, "--elabftw-mcp", id).
  // Blocking.
  std::function<Result<std::vector<std::string>>(
      const std::string& base_url, const std::string& api_key, const std::string& python)>
      verify_and_save = [](const std::string&, const std::string&,
                           const std::string&) -> Result<std::vector<std::string>> {
    return fail("eLabFTW connections cannot be saved by this process.");
  };
};

}  // namespace tep_core::compute
