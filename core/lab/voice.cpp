#include "core/lab/voice.hpp"

#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/signin.hpp"
#include "core/env/layout.hpp"
#include "core/env/voice_sessions.hpp"
#include "core/lab/links.hpp"
#include "core/lab/texts.hpp"

namespace tep_core::lab {

using env::VoiceAccess;
using env::VoiceSessions;

const RecordRules kVoiceSessionGrant{
    "VoiceSessionGrant",
    {
        {"url", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"token", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"room", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"generation", Type::Text, Input::Optional, Null::Refused, Output::Always, ""},
    }};

namespace {

constexpr char kUnavailable[] = "Voice is unavailable.";
constexpr char kChanged[] = "Voice was cancelled because Cloud or the account changed.";
constexpr char kBadGrant[] = "Invalid voice session response.";
constexpr std::chrono::seconds kLeaseTurn{1};

// Whole seconds from `from` to `to`, 0 when `to` is not later.
std::int64_t whole_seconds(VoiceInstant from, VoiceInstant to) {
  if (to <= from) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

bool current(const VoiceAccess& lease, const std::string& generation, VoiceInstant now) {
  return lease.generation == generation &&
         whole_seconds(lease.started, now) < kLeaseMaxAge.count() &&
         whole_seconds(lease.refreshed, now) <= kLeaseMaxIdle.count();
}

void drop_stale(VoiceSessions::Leases& leases, const std::string& generation, VoiceInstant now) {
  std::erase_if(leases, [&](const auto& entry) { return !current(entry.second, generation, now); });
}

Json unavailable() { return Json{{"available", false}, {"generation", nullptr}}; }
Json available(const std::string& generation) {
  return Json{{"available", true}, {"generation", generation}};
}

// The local generation while voice is available.
std::optional<std::string> generation_of(const env::Env& env) {
  const Json status = voice_status(env);
  if (!status["available"].get<bool>()) return std::nullopt;
  return status["generation"].get<std::string>();
}

// The local generation for a lease thread's turn. The lease threads of one data folder
// share it: a thread reads the status itself only when no other lease thread of that folder
// has within the last half turn, and the others wait for that one read instead of making
// their own. The read is the costly part of a turn (the switch file under its lock, the
// device metadata, their parsing and a digest), and with 32 leases it ran 32 times a
// second. Switching off and signing out in this process empty the registry directly, so
// sharing only delays seeing a change made by another process, by at most half a turn. The
// memo lives for the whole process (never destroyed), since detached lease threads may
// still run while the process ends.
std::optional<std::string> turn_generation(const env::Env& env) {
  struct Read {
    std::chrono::steady_clock::time_point at;
    std::optional<std::string> generation;
  };
  struct Shared {
    std::mutex mutex;
    std::map<std::filesystem::path, Read> reads;
  };
  static auto* shared = new Shared;
  std::lock_guard lock(shared->mutex);
  const auto now = std::chrono::steady_clock::now();
  auto found = shared->reads.find(env.data_dir());
  if (found != shared->reads.end() &&
      now - found->second.at < std::chrono::milliseconds(kLeaseTurn) / 2)
    return found->second.generation;
  auto generation = generation_of(env);
  shared->reads[env.data_dir()] = Read{now, generation};
  return generation;
}

// Removes the room's lease when it is still the one that began at `started`.
void remove_if_same(const env::Env& env, const std::string& room, VoiceInstant started) {
  env.voice_sessions().with_leases([&](VoiceSessions::Leases& leases) {
    auto found = leases.find(room);
    if (found != leases.end() && found->second.started == started) leases.erase(found);
  });
}

void watch_lease(env::Env env, std::string room, VoiceInstant started) {
  pthread_setname_np(pthread_self(), kVoiceLeaseThread);
  for (;;) {
    std::this_thread::sleep_for(kLeaseTurn);
    const auto ours = [&](VoiceSessions::Leases& leases) -> VoiceAccess* {
      auto found = leases.find(room);
      return found != leases.end() && found->second.started == started ? &found->second : nullptr;
    };
    const bool present = env.voice_sessions().with_leases(
        [&](VoiceSessions::Leases& leases) { return ours(leases) != nullptr; });
    if (!present) return;
    // The status is read with the registry's lock released.
    const auto generation = turn_generation(env);
    const bool keep = env.voice_sessions().with_leases([&](VoiceSessions::Leases& leases) {
      VoiceAccess* lease = ours(leases);
      if (lease == nullptr) return false;
      if (!generation || !current(*lease, *generation, voice_now(env))) {
        leases.erase(room);
        return false;
      }
      return true;
    });
    if (!keep) return;
  }
}

// The grant's address must be a secure address of a host, without credentials.
bool acceptable_endpoint(const boost::urls::url_view& url) {
  const std::string scheme(url.scheme());
  return (scheme == "wss" || scheme == "https") && !url.encoded_host().empty() &&
         url.encoded_user().empty() && !url.has_password();
}

}  // namespace

VoiceInstant voice_now(const env::Env& env) { return env.links<Links>()->voice_clock(); }

std::string local_voice_generation(std::string_view voice_generation, std::string_view origin,
                                   std::string_view credential_id) {
  std::string bytes;
  for (std::string_view part : {voice_generation, origin, credential_id}) {
    bytes.append(part);
    bytes.push_back('\0');
  }
  return sha256_hex(bytes);
}

Json voice_status(const env::Env& env) {
  auto generation = cloud::voice_generation(env);
  if (!generation || !*generation) return unavailable();
  auto root = env::runtime_root(env);
  if (!root) return unavailable();
  auto text = read_whole_file(*root / cloud::kDeviceMetadataFile);
  if (!text || !*text) return unavailable();
  auto metadata = json::parse(**text);
  if (!metadata || !metadata->is_object()) return unavailable();
  auto origin = cloud::validated_origin(cloud::base_url());
  if (!origin) return unavailable();
  const Json* stored_origin = json::member(*metadata, "credential_origin");
  const Json* credential = json::member(*metadata, "credential_id");
  if (!stored_origin || !stored_origin->is_string() || *stored_origin != *origin)
    return unavailable();
  if (!credential || !credential->is_string() || credential->get_ref<const std::string&>().empty())
    return unavailable();
  return available(
      local_voice_generation(**generation, *origin, credential->get_ref<const std::string&>()));
}

Status register_voice_lease(const env::Env& env, const std::string& room,
                            const std::string& device_token, const std::string& cloud_base,
                            const std::string& generation) {
  const VoiceInstant now = voice_now(env);
  return env.voice_sessions().with_leases([&](VoiceSessions::Leases& leases) -> Status {
    drop_stale(leases, generation, now);
    // Also when one of them is this room's: the cap counts before the replacement.
    if (leases.size() >= kMaxVoiceLeases) return fail("Too many active voice sessions.");
    leases[room] = VoiceAccess{device_token, cloud_base, generation, now, now, std::nullopt};
    try {
      std::thread(watch_lease, env, room, now).detach();
    } catch (const std::system_error&) {
      leases.erase(room);
      return fail("Could not watch voice access. Try again.");
    }
    return {};
  });
}

Result<Json> start_voice_session(const env::Env& env) {
  auto operation = TRY(cloud::Operation::begin(env));
  const std::string base = cloud::base_url();
  const auto generation = generation_of(env);
  if (!generation) return fail(kUnavailable);
  const auto device = TRY(cloud::read_device_checked(env));
  if (!device) return fail(text::kSignedOut);
  if (generation_of(env) != generation) return fail(kChanged);

  auto made = TRY(cloud::client());
  HttpRequest request = made.request("POST", base + "/api/desktop/lab/voice/session");
  request.headers.emplace_back("authorization", "Bearer " + device->access_token);
  auto answer = made.send(request);
  if (!answer) return fail("Could not reach the voice service. Try again.");
  switch (answer->status) {
    case 200:
      break;
    case 401:
      return fail(text::kSignedOut);
    case 403:
      return fail("Your account cannot start voice. Sign in to Quamor again.");
    case 429:
      return fail("Wait a minute before starting voice again.");
    default:
      return fail("Voice is unavailable. Try again shortly.");
  }
  auto grant = read_record_text(kVoiceSessionGrant, answer->body);
  if (!grant) return fail(kBadGrant);
  const std::string& url = (*grant)["url"].get_ref<const std::string&>();
  const std::string& token = (*grant)["token"].get_ref<const std::string&>();
  const std::string room = (*grant)["room"].get<std::string>();
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail("Invalid voice endpoint.");
  if (!acceptable_endpoint(*parsed) || token.empty() || token.size() > 16384 || room.empty() ||
      room.size() > 256)
    return fail(kBadGrant);
  // The caller always receives the local generation, never the service's.
  (*grant)["generation"] = *generation;
  if (generation_of(env) != generation) return fail(kChanged);

  TRY_STATUS(operation.commit(
      [&] { return register_voice_lease(env, room, device->access_token, base, *generation); }));
  if (generation_of(env) != generation) {
    env.voice_sessions().with_leases([&](VoiceSessions::Leases& leases) { leases.erase(room); });
    return fail(kChanged);
  }
  return std::move(*grant);
}

Json voice_session_status(const env::Env& env, std::string_view room_view) {
  const std::string room(room_view);
  const auto generation = generation_of(env);
  if (!generation) return unavailable();
  const VoiceInstant now = voice_now(env);
  struct Copy {
    std::string token, base, generation;
    VoiceInstant started;
  };
  // Nothing: no lease; a copy: an account check is due; otherwise verified recently.
  enum class Found { None, Verified, Check };
  Copy copy;
  const Found found = env.voice_sessions().with_leases([&](VoiceSessions::Leases& leases) {
    drop_stale(leases, *generation, now);
    auto entry = leases.find(room);
    if (entry == leases.end()) return Found::None;
    VoiceAccess& lease = entry->second;
    lease.refreshed = now;
    if (lease.verified && whole_seconds(*lease.verified, now) < kVerifiedFor.count())
      return Found::Verified;
    copy = Copy{lease.device_token, lease.cloud_base, lease.generation, lease.started};
    return Found::Check;
  });
  if (found == Found::None) return unavailable();
  if (found == Found::Verified) return available(*generation);

  const auto checked = [&]() -> Status {
    auto operation = TRY(cloud::Operation::begin(env));
    auto made = TRY(cloud::client());
    HttpRequest request =
        made.request("GET", copy.base + "/api/desktop/lab/account", kLeaseCheckTimeout);
    request.headers.emplace_back("authorization", "Bearer " + copy.token);
    auto answer = TRY(made.send(request));
    if (answer.status != 200) return fail("Voice session expired.");
    if (generation_of(env) != generation) return fail("Voice session expired.");
    return operation.commit([&]() -> Status {
      return env.voice_sessions().with_leases([&](VoiceSessions::Leases& leases) -> Status {
        auto entry = leases.find(room);
        const VoiceInstant at = voice_now(env);
        if (entry == leases.end() || entry->second.started != copy.started ||
            entry->second.generation != *generation ||
            whole_seconds(entry->second.started, at) >= kLeaseMaxAge.count() ||
            whole_seconds(entry->second.refreshed, at) > kLeaseMaxIdle.count())
          return fail("Voice session expired.");
        entry->second.verified = now;
        return {};
      });
    });
  }();
  if (!checked) {
    remove_if_same(env, room, copy.started);
    return unavailable();
  }
  return available(*generation);
}

}  // namespace tep_core::lab
