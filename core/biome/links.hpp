#pragma once
// What the biome subsystem asks of the brain reading, which is built above it: the five
// brain-reading actions of a biome request. Handed in at assembly through `Env::set_links`
// (the brain reading of core/sources); left unwired, as in an Env a test builds by hand,
// each refuses.
#include <functional>
#include <string>

#include "core/base/result.hpp"
#include "core/biome/request.hpp"
#include "core/env/env.hpp"

namespace tep_core::biomes {

inline constexpr char kBrainReadingMissing[] = "The brain reading is not wired into this process.";

struct Links {
  // The environment, the local project id and the request (one of the five local actions);
  // answers the reading's status as JSON.
  std::function<Result<Json>(const env::Env&, const std::string&, const BiomeRequest&)>
      brain_reading = [](const env::Env&, const std::string&, const BiomeRequest&) -> Result<Json> {
    return fail(kBrainReadingMissing);
  };
};

}  // namespace tep_core::biomes
