// The "--elabftw-mcp" mode as the executable runs it, for the tests that check the process
// replacement against a real Secret Service:
//   elabftw_mcp_driver [credential id]
// A successful start never returns; a failure prints its sentence and exits with status 1.
#include <cstdio>

#include "core/sources/elabftw.hpp"

int main(int argc, char** argv) {
  const tep_core::Error error = tep_core::elabftw::run(argc >= 2 ? argv[1] : "");
  std::fprintf(stderr, "%s\n", error.message().c_str());
  return 1;
}
