#include "core/cloud/composio_beta.hpp"

#include "core/base/files.hpp"

namespace tep_core::cloud::composio {

bool beta_enabled(const env::Env& env) {
  // The small-file reader refuses links, pipes and oversized files, all of which read as
  // off; the switch is never more than a word.
  auto text = read_small_file(env.data_dir() / kBetaFile, 64);
  return text && text->has_value() && **text == "true";
}

}  // namespace tep_core::cloud::composio
