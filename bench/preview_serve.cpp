// The preview server alone, for bench/gateway_bench.py: registers the folder given as the
// first argument, prints one preview URL per further argument (a file name in that folder)
// and serves until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "core/gateway/preview.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: preview_serve <folder> <file>...\n");
    return 2;
  }
  tep_core::gateway::PreviewState state;
  for (int i = 2; i < argc; ++i) {
    auto url = tep_core::gateway::fixed_root_url(state, argv[1], argv[i]);
    if (!url) {
      std::fprintf(stderr, "%s\n", url.error().message().c_str());
      return 1;
    }
    std::cout << *url << std::endl;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
