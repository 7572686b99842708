/*
 * Carries out biome requests against the cloud and records which accounts agreed to upload their
 * projects. A request that runs locally goes to the links object, while the rest pass through the
 * opening step, which gathers the operation, device, folder and workspace that the later steps
 * share. Results are committed through that operation, and some are also kept on disk to answer
 * later when the cloud gives no reply. The consent half keeps a JSON list of account keys: one
 * path checks it to decide whether to ask, the other adds to it.
 */
#include "core/biome/calls.hpp"

#include <chrono>
#include <system_error>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/biome/files_state.hpp"
#include "core/biome/link_file.hpp"
#include "core/biome/links.hpp"
#include "core/cloud/signin.hpp"
#include "core/projects/registry.hpp"
#include "core/runtime/notes.hpp"

namespace tep_core::biomes {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::milliseconds kCallTimeout{20000};

fs::path consent_file(const env::Env& env) { return env.data_dir() / "biome-cloud-consent.json"; }

// Turns a missing device into the failure "signed_out". cloud_consent reads the device itself
// instead, because being signed out there means there is nothing to ask, not an error.
Result<cloud::Device> signed_in(const env::Env& env) {
  auto device = TRY(cloud::read_device_checked(env));
  if (!device) return fail("signed_out");
  return std::move(*device);
}

// The session id becomes part of a file name, so it must pass valid_thread first. No name means
// the answer is neither stored nor served from disk.
std::optional<std::string> cache_name(const BiomeRequest& request) {
  switch (request.action) {
    case Action::Members:
      return "members.json";
    case Action::Threads:
      return "threads.json";
    case Action::Thread:
      if (valid_thread(request.session_id)) return "thread-" + request.session_id + ".json";
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string call_error(const cloud::SweepError& error) {
  return error.status == 404 ? "notFound" : error.message;
}

// The operation begins before the device and link are read, then moves into the result so that the
// caller can commit under it.
Result<Opened> open(const env::Env& env, const std::string& id) {
  auto operation = TRY(cloud::Operation::begin(env));
  cloud::Device device = TRY(signed_in(env));
  if (!device.cloud_history_enabled) return fail("Cloud history is disabled for this lab");
  const std::string base = cloud::base_url();
  auto linked = TRY(linked_biome(env, id, base, device));
  if (!linked) return fail("This biome is not connected to this account");
  return Opened{std::move(operation), std::move(device), base, linked->folder, linked->workspace};
}

Result<Json> call(const env::Env& env, const std::string& id, const BiomeRequest& request) {
  if (runs_locally(request.action)) return env.links<Links>()->brain_reading(env, id, request);
  Opened opened = TRY(open(env, id));
  const std::string& base = opened.base_url;
  const std::string& token = opened.device.access_token;
  if (request.action == Action::Copy) {
    auto members =
        cloud::device_call(base, token, "GET", "/api/projects/" + opened.workspace + "/members",
                           std::nullopt, kCallTimeout);
    if (!members) return fail(call_error(members.error()));
    const auto role = members->find("role");
    // A missing or non-string role counts as no write access, so the copy request is not sent.
    if (role == members->end() || !role->is_string() || (*role != "admin" && *role != "editor"))
      return fail("Creating a conversation in this biome requires write access");
  }
  const fs::path cache_folder = TRY(link_file(env, id)).parent_path() / "received";
  const auto cache = cache_name(request);
  const Route route = TRY(request.request(opened.workspace));
  auto answer = cloud::device_call(base, token, route.method, route.path, route.body, kCallTimeout);
  if (answer) {
    return opened.operation.commit([&]() -> Result<Json> {
      if (request.action == Action::Copy) {
        // Both title and transcript are checked before write_handoff runs, so an incomplete answer
        // leaves no note behind.
        const auto title = answer->find("title");
        if (title == answer->end() || !title->is_string())
          return fail("Conversation title missing");
        const auto transcript = answer->find("transcript");
        if (transcript == answer->end() || !transcript->is_string())
          return fail("Conversation transcript missing");
        const std::string written =
            TRY(runtime::write_handoff(to_valid_utf8(opened.folder.string()),
                                       title->get<std::string>(), transcript->get<std::string>()));
        return Json{{"path", written}};
      }
      if (cache) {
        // The biome may have been unlinked while the answer travelled.
        auto still = TRY(linked_biome(env, id, base, opened.device));
        if (!still) return fail("Biome was removed");
        TRY_STATUS(write_atomic(cache_folder / *cache, answer->dump(), FileMode::Private));
      }
      return *answer;
    });
  }
  const cloud::SweepError& error = answer.error();
  // A nonzero status ends here even when a cached answer exists: a 404 gives "notFound". Only
  // status 0 goes on to the cache.
  if (error.status != 0) return fail(call_error(error));
  std::error_code ec;
  // If the check for the removal marker itself fails, the biome is treated as removed and the
  // request's own error is returned.
  if (!cache || fs::exists(cache_folder.parent_path() / "removal.json", ec) || ec)
    return fail(error.message);
  const auto bytes = read_whole_file(cache_folder / *cache);
  // The first test covers a failed read, the second an absent file. Both report the original
  // request error, not the cache problem.
  if (!bytes || !*bytes) return fail(error.message);
  return opened.operation.commit([&]() -> Result<Json> { return json::parse(**bytes); });
}

Json to_json(const CloudConsent& consent) {
  Json biomes = Json::array();
  for (const auto& b : consent.biomes)
    biomes.push_back(Json{{"id", b.id}, {"name", b.name}, {"bytes", b.bytes}});
  return Json{{"needed", consent.needed}, {"biomes", biomes}};
}

// Base B, lab L and user U give "B|L|U", so agreement on one server or lab does not carry over to
// another. Without a user id the token's hash stands in, which keeps the token out of the consent
// file but means a new token needs a new agreement.
std::string consent_key(const std::string& base_url, const cloud::Device& device) {
  return base_url + "|" + device.lab_id + "|" +
         (device.user_id ? *device.user_id : sha256_hex(device.access_token));
}

// An absent file means nobody has agreed yet. A file that cannot be read or parsed is a failure
// instead, which also stops grant_cloud_consent from replacing it with a list of one key.
Result<std::vector<std::string>> agreements(const env::Env& env) {
  const auto bytes = TRY(read_whole_file(consent_file(env)));
  if (!bytes) return std::vector<std::string>{};
  const auto node = TRY(strict::parse(*bytes));
  return strict::read_string_list(node);
}

Result<bool> consented(const env::Env& env, const std::string& base_url,
                       const cloud::Device& device) {
  const auto list = TRY(agreements(env));
  return std::find(list.begin(), list.end(), consent_key(base_url, device)) != list.end();
}

Status grant_cloud_consent(const env::Env& env) {
  const cloud::Device device = TRY(signed_in(env));
  const std::string key = consent_key(cloud::base_url(), device);
  auto list = TRY(agreements(env));
  // Granting twice succeeds without rewriting the file or adding a duplicate key.
  if (std::find(list.begin(), list.end(), key) != list.end()) return {};
  list.push_back(key);
  return write_atomic(consent_file(env), Json(list).dump(), FileMode::Private);
}

Result<CloudConsent> cloud_consent(const env::Env& env) {
  const auto device = TRY(cloud::read_device_checked(env));
  const std::string base = cloud::base_url();
  CloudConsent out;
  // The early returns hand back the default value, needed false with no biomes, so no question is
  // raised.
  if (!device || !device->cloud_history_enabled) return out;
  if (!TRY(cloud::enabled(env))) return out;
  if (TRY(consented(env, base, *device))) return out;
  for (const auto& info : TRY(project::list_projects(env))) {
    if (info.unreadable) continue;
    // old_download is consulted only when the project is not linkable. An error from either check
    // fails the whole query.
    const bool pending = TRY(linkable(env, info)) || TRY(old_download(env, info));
    if (pending)
      out.biomes.push_back(PendingBiome{info.id, info.name, biome_files::local_size(info.path)});
  }
  // With three projects, one unreadable, one pending and one neither, the list holds one entry and
  // needed is true.
  out.needed = !out.biomes.empty();
  return out;
}

}  // namespace tep_core::biomes
