// Appends run records to a workspace as fast as it can until it is killed: the crash
// tests end it at random moments and check what the run file and the index hold after.
//
//   append_driver <workspace> <first number>
#include <cstdlib>
#include <string>

#include "core/runs/records.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path workspace = argv[1];
  for (long i = std::atol(argv[2]);; ++i) {
    tep_core::runs::RunRecord record;
    record.run_id = "run_" + std::to_string(i);
    record.ts = static_cast<std::uint64_t>(i);
    record.command = "python3 step.py " + std::string(200, 'x');
    record.status = "ok";
    if (!tep_core::runs::append_run(workspace, record)) return 1;
  }
}
