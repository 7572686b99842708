// tep-computer-use-macos: the computer-use helper.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "native/computer-use-macos/app/helper.hpp"

int main(int argc, char** argv) {
  // Every write to a client goes out with MSG_NOSIGNAL; this covers anything else.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const int status = tep_computer_use::run_helper(
      arguments, [] { return tep_computer_use::make_platform_backend(); });
  // Connection threads may still be inside a provider call: end without running static
  // destructors under them.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}
