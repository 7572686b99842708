#pragma once
// One biome request carried out for the signed-in account, and the cloud consent question.
//
// A call opens the biome (cloud admission, device, link), routes the request and sends one
// device call; its answer is cached for the three requests the interface shows offline
// (members, threads, one thread) and committed under the cloud operation, so turning the
// cloud off mid-call fails the call instead of writing a cache or a handoff note. While the
// cloud reports the biome removed (`removal.json`), cached answers are not served.
//
// Consent: before the first sync uploads a project's files, the account agrees once; the
// keys of the accounts that agreed live in `{data}/biome-cloud-consent.json`.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/biome/request.hpp"
#include "core/cloud/device.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/env/env.hpp"

namespace tep_core::biomes {

struct Opened {
  cloud::Operation operation;
  cloud::Device device;
  std::string base_url;
  std::filesystem::path folder;
  std::string workspace;
};

[[nodiscard]] Result<Opened> open(const env::Env& env, const std::string& id);
[[nodiscard]] Result<Json> call(const env::Env& env, const std::string& id,
                                const BiomeRequest& request);
// "notFound" for a 404, else the error's message.
std::string call_error(const cloud::SweepError& error);

struct PendingBiome {
  std::string id;
  std::string name;
  std::uint64_t bytes = 0;
};
struct CloudConsent {
  bool needed = false;
  std::vector<PendingBiome> biomes;
};
Json to_json(const CloudConsent& consent);

std::string consent_key(const std::string& base_url, const cloud::Device& device);
[[nodiscard]] Result<std::vector<std::string>> agreements(const env::Env& env);
[[nodiscard]] Result<bool> consented(const env::Env& env, const std::string& base_url,
                                     const cloud::Device& device);
[[nodiscard]] Result<CloudConsent> cloud_consent(const env::Env& env);
[[nodiscard]] Status grant_cloud_consent(const env::Env& env);

}  // namespace tep_core::biomes
