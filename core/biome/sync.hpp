#pragma once
// The biome sync pass: for the signed-in account, synchronise the files of every linked
// biome both ways, report which biomes the account may write to, and take a biome off this
// computer once the cloud has reported it removed for ten minutes.
//
// One pass at a time across processes (the exclusive `biome-sync.lock`, taken without
// waiting: a second pass answers an empty report at once), one cloud Operation for the whole
// pass, and the library write admission per biome while its files change.
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/biome/removals.hpp"
#include "core/cloud/device.hpp"
#include "core/env/env.hpp"
#include "core/projects/meta.hpp"

namespace tep_core::biomes {

struct SyncReport {
  std::uint64_t changed = 0;
  std::vector<std::string> writable;
  std::vector<std::string> removed;
  std::vector<std::string> deleted;
  std::vector<std::string> errors;
};
Json to_json(const SyncReport& report);

// The marker `removal.json` beside a biome's link: the removal id the cloud gave and when
// this computer first saw it.
struct Removal {
  std::string event;
  std::uint64_t first_seen_ms = 0;
};
[[nodiscard]] Result<Removal> parse_removal(std::string_view text);

inline constexpr std::uint64_t kTakeOffWaitMs = 600'000;

[[nodiscard]] Result<SyncReport> sync(const env::Env& env, const Clock& clock = system_clock());

// True when the local copy was removed now, false when it is kept for now.
[[nodiscard]] Result<bool> take_off_this_mac(const env::Env& env, const project::ProjectInfo& info,
                                             const std::string& workspace, const std::string& base,
                                             const cloud::Device& device, const std::string& event,
                                             bool deleted, const Clock& clock = system_clock());

}  // namespace tep_core::biomes
