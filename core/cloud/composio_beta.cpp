#include "core/cloud/composio_beta.hpp"

#include <fstream>

namespace tep_core::cloud::composio {

bool beta_enabled(const env::Env& env) {
  std::ifstream in(env.data_dir() / "composio-beta.json", std::ios::binary);
  if (!in) return false;
  // Anything longer than "true" is not the switch turned on; reading a few bytes more
  // than that is enough to tell.
  char buffer[8];
  in.read(buffer, sizeof buffer);
  if (in.bad()) return false;
  return std::string_view(buffer, static_cast<std::size_t>(in.gcount())) == "true";
}

}  // namespace tep_core::cloud::composio
