// The device credential store's logic over the in-memory credential store: reading rules,
// the metadata file, legacy migration, saves that fail half-way, the generation check,
// foreign origins and the relay hook.
#include "core/cloud/credentials.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/cloud/broker.hpp"
#include "core/cloud/texts.hpp"
#include "core/env/layout.hpp"

namespace tep_core::cloud {
namespace texts = text;
namespace {

namespace fs = std::filesystem;
using platform::CredentialStore;
using platform::MemoryCredentials;

const std::string kOrigin = "https://cloud.quamor.invalid";
const std::string kOtherOrigin = "https://other.quamor.invalid";

Device sample(std::string token = "quamor_d_first-Token") {
  Device device;
  device.user_id = "u-1";
  device.access_token = std::move(token);
  device.lab_id = "lab-1";
  device.lab_name = "Lab One";
  device.cloud_history_enabled = true;
  return device;
}

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_credential_store_for_tests(keychain_.factory()); }
  void TearDown() override { platform::set_credential_store_for_tests({}); }

  env::Env make_env(const std::string& name = "data") {
    return env::Env::create(dir_.path() / name, dir_.path() / "res", std::nullopt, "test");
  }
  Location location(const env::Env& env, const std::string& origin = kOrigin) {
    auto made = Location::create(env, origin);
    EXPECT_TRUE(made) << made.error().message();
    return std::move(*made);
  }
  std::optional<std::string> secret_of(const Location& at) {
    return keychain_.secret(kDeviceService, at.credential_id());
  }

  testing::TempDir dir_{"cloud-credentials"};
  MemoryCredentials keychain_;
  env::Env env_ = make_env();
};

TEST(DeviceRecord, ReadingRulesAndStoredForm) {
  struct Case {
    const char* text;
    bool readable;
  };
  const Case cases[] = {
      {R"({"access_token":"t"})", true},
      {R"({"access_token":"t","user_id":null,"role":null,"other":[1]})", true},
      {R"({"access_token":"t","lab_id":null})", false},
      {R"({"access_token":"t","lab_name":null})", false},
      {R"({"access_token":"t","cloud_history_enabled":null})", false},
      {R"({"access_token":"t","cloud_history_enabled":"true"})", false},
      {R"({"access_token":"t","user_id":7})", false},
      {R"({"access_token":null})", false},
      {R"({"lab_id":"x"})", false},
      {R"(["access_token"])", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device_from_json(json::parse(c.text).value()).has_value(), c.readable) << c.text;
  }
  auto minimal = device_from_json(json::parse(R"({"access_token":"t"})").value()).value();
  EXPECT_EQ(minimal.lab_id, "");
  EXPECT_FALSE(minimal.user_id);
  EXPECT_FALSE(minimal.cloud_history_enabled);

  // Absent optional members are left out of the stored form, the rest keep their order.
  EXPECT_EQ(encode(minimal),
            R"({"access_token":"t","lab_id":"","lab_name":"","cloud_history_enabled":false})");
  Device full = sample();
  full.role = "admin";
  EXPECT_EQ(encode(full),
            R"({"user_id":"u-1","access_token":"quamor_d_first-Token","lab_id":"lab-1",)"
            R"("lab_name":"Lab One","role":"admin","cloud_history_enabled":true})");
  EXPECT_EQ(decode(encode(full)).value(), full);
  for (const char* bad : {R"({"access_token":""})", "not json", R"({"access_token":"t",)"}) {
    auto decoded = decode(bad);
    ASSERT_FALSE(decoded) << bad;
    EXPECT_EQ(decoded.error().message(), texts::kCredentialInvalid);
  }
  EXPECT_EQ(fingerprint("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(CredentialsTest, IdsSeparateDataFoldersAndOrigins) {
  Location here = location(env_);
  EXPECT_EQ(here.folder(), fs::canonical(dir_.path() / "data" / "runtime"));
  std::string material = here.folder().native();
  material.push_back('\0');
  material += kOrigin;
  EXPECT_EQ(here.credential_id(), sha256_hex(material));
  EXPECT_NE(location(make_env("second")).credential_id(), here.credential_id());
  EXPECT_NE(location(env_, kOtherOrigin).credential_id(), here.credential_id());

  // The folder is resolved: a link to the same data folder is the same entry.
  fs::create_directory_symlink(dir_.path() / "data", dir_.path() / "link");
  EXPECT_EQ(location(make_env("link")).credential_id(), here.credential_id());
}

TEST_F(CredentialsTest, SaveThenReadKeepsTheTokenOutOfFiles) {
  Location at = location(env_);
  ASSERT_TRUE(at.save_current(sample(), std::nullopt));

  const fs::path metadata = at.folder() / kDeviceMetadataFile;
  EXPECT_EQ(testing::read_file(metadata),
            R"({"lab_id":"lab-1","lab_name":"Lab One","credential_origin":")" + kOrigin +
                R"(","credential_id":")" + fingerprint("quamor_d_first-Token") + R"("})");
  EXPECT_EQ(testing::mode_of(metadata), 0600u);
  EXPECT_EQ(secret_of(at), encode(sample()));
  EXPECT_EQ(keychain_.size(), 1u);
  EXPECT_EQ(at.read().value(), sample());
}

TEST_F(CredentialsTest, LegacyFileMigratesOnFirstRead) {
  Location at = location(env_);
  const fs::path metadata = at.folder() / kDeviceMetadataFile;
  Device legacy = sample("quamor_d_legacy");
  legacy.role = "member";
  testing::write_file(metadata, json::dump_pretty(device_to_json(legacy)));

  EXPECT_EQ(at.read().value(), legacy);
  auto migrated = json::parse(testing::read_file(metadata)).value();
  std::vector<std::string> keys;
  for (auto& [key, value] : migrated.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"lab_id", "lab_name", "credential_origin", "credential_id"}));
  EXPECT_EQ(testing::read_file(metadata).find("quamor_d_legacy"), std::string::npos);
  EXPECT_EQ(testing::mode_of(metadata), 0600u);
  EXPECT_EQ(secret_of(at), encode(legacy));
  // The migration changes no generation: a sign-in that read 0 may still save.
  EXPECT_TRUE(at.save_current(sample(), 0));
  EXPECT_EQ(at.read().value(), sample());

  // A legacy file that does not decode is refused and left as it was.
  testing::write_file(metadata, R"({"access_token":""})");
  EXPECT_EQ(at.read().error().message(), texts::kCredentialInvalid);
  EXPECT_EQ(testing::read_file(metadata), R"({"access_token":""})");
}

// A store handle that can break one step of a save: the read-back, or what it keeps.
class ScriptedStore final : public CredentialStore {
 public:
  enum class Break { Nothing, ReadBack, Tamper };
  ScriptedStore(std::unique_ptr<CredentialStore> inner, Break broken)
      : inner_(std::move(inner)), broken_(broken) {}
  Result<std::optional<std::string>> get() override {
    if (++gets_ == 2 && broken_ == Break::ReadBack) return fail(platform::kCredentialStoreError);
    return inner_->get();
  }
  Status set(const std::string& secret) override {
    ++sets_;
    if (sets_ == 1 && broken_ == Break::Tamper) return inner_->set(secret + " ");
    return inner_->set(secret);
  }
  Status remove() override { return inner_->remove(); }

 private:
  std::unique_ptr<CredentialStore> inner_;
  Break broken_;
  int gets_ = 0;
  int sets_ = 0;
};

TEST_F(CredentialsTest, FailedSaveRestoresThePreviousSecret) {
  Location at = location(env_);
  const fs::path metadata = at.folder() / kDeviceMetadataFile;
  const fs::path auth = at.folder() / "xdg-data/opencode/auth.json";
  struct Case {
    const char* name;
    ScriptedStore::Break broken;
    bool unreadable_engine_file;  // the scrub fails
    bool unwritable_metadata;     // the metadata write fails
    const char* message;
  };
  const Case cases[] = {
      {"read-back fails", ScriptedStore::Break::ReadBack, false, false,
       platform::kCredentialStoreError},
      {"read-back differs", ScriptedStore::Break::Tamper, false, false,
       texts::kCredentialNotVerified},
      {"scrub fails", ScriptedStore::Break::Nothing, true, false, texts::kProviderConfigUnreadable},
      {"metadata write fails", ScriptedStore::Break::Nothing, false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at.folder());
    fs::create_directories(at.folder());
    ASSERT_TRUE(at.save_current(sample(), std::nullopt));
    const std::string before = testing::read_file(metadata);
    if (c.unreadable_engine_file) fs::create_directories(auth);
    if (c.unwritable_metadata) {
      // A folder where the metadata file goes: the rename over it fails.
      fs::remove(metadata);
      fs::create_directories(metadata / "x");
    }
    ScriptedStore store(keychain_.entry(kDeviceService, at.credential_id()), c.broken);
    auto saved = at.save_with(store, sample("quamor_d_second"));
    ASSERT_FALSE(saved);
    if (c.message) {
      EXPECT_EQ(saved.error().message(), c.message);
    }
    EXPECT_EQ(secret_of(at), encode(sample()));
    if (!c.unwritable_metadata) {
      EXPECT_EQ(testing::read_file(metadata), before);
    }
    fs::remove_all(auth);
  }

  // Without a previous secret the new one stays, and no metadata file is written.
  fs::remove_all(at.folder());
  fs::create_directories(at.folder());
  ASSERT_TRUE(keychain_.entry(kDeviceService, at.credential_id())->remove());
  fs::create_directories(auth);
  auto saved = at.save_current(sample("quamor_d_second"), std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_EQ(secret_of(at), encode(sample("quamor_d_second")));
  EXPECT_FALSE(fs::exists(metadata));

  // A store that cannot even be read changes nothing.
  fs::remove_all(auth);
  keychain_.fail_next(MemoryCredentials::Op::Get, 1);
  EXPECT_EQ(at.save_current(sample(), std::nullopt).error().message(),
            platform::kCredentialStoreError);
  EXPECT_EQ(secret_of(at), encode(sample("quamor_d_second")));
}

TEST_F(CredentialsTest, BrokenStatesReadAsTheirSentences) {
  Location at = location(env_);
  const fs::path metadata = at.folder() / kDeviceMetadataFile;
  EXPECT_FALSE(at.read().value());  // absent
  ASSERT_TRUE(at.save_current(sample(), std::nullopt));
  const std::string saved = testing::read_file(metadata);
  auto entry = keychain_.entry(kDeviceService, at.credential_id());

  // The token changed outside the application: the fingerprint no longer matches, and the
  // metadata file is left as it was.
  ASSERT_TRUE(entry->set(encode(sample("quamor_d_changed-elsewhere"))));
  EXPECT_EQ(at.read().error().message(), texts::kCredentialMismatch);
  EXPECT_EQ(testing::read_file(metadata), saved);

  ASSERT_TRUE(entry->set("{broken"));
  EXPECT_EQ(at.read().error().message(), texts::kCredentialInvalid);
  ASSERT_TRUE(entry->remove());
  EXPECT_EQ(at.read().error().message(), texts::kCredentialMissing);
  keychain_.fail_next(MemoryCredentials::Op::Get, 1);
  EXPECT_EQ(at.read().error().message(), platform::kCredentialStoreError);

  testing::write_file(metadata, "not json");
  EXPECT_EQ(at.read().error().message(), texts::kMetadataInvalid);
  fs::remove(metadata);
  fs::create_directories(metadata);
  EXPECT_EQ(at.read().error().message(), texts::kMetadataUnreadable);
  EXPECT_TRUE(fs::is_directory(metadata));
}

TEST_F(CredentialsTest, ForeignOriginReadsAsSignedOutAndLeavesItsEntry) {
  Location here = location(env_);
  ASSERT_TRUE(here.save_current(sample(), std::nullopt));
  Location other = location(env_, kOtherOrigin);
  EXPECT_FALSE(other.read().value());
  EXPECT_EQ(secret_of(here), encode(sample()));
  EXPECT_FALSE(secret_of(other));
  EXPECT_EQ(keychain_.calls(MemoryCredentials::Op::Remove), 0);
  // Saving for the other origin takes the metadata file over; the first entry stays.
  ASSERT_TRUE(other.save_current(sample("quamor_d_other"), std::nullopt));
  EXPECT_FALSE(here.read().value());
  EXPECT_EQ(secret_of(here), encode(sample()));
  EXPECT_EQ(keychain_.size(), 2u);
}

TEST_F(CredentialsTest, StaleGenerationWritesNothing) {
  Location at = location(env_);
  // A live relay registered under this device's id: a save of the current generation
  // must end it, a stale one must leave it serving.
  auto relay = Broker::shared(at.credential_id(), kOrigin,
                              [] { return Result<std::optional<std::string>>(std::nullopt); });
  ASSERT_TRUE(relay) << relay.error().message();
  testing::write_file(at.folder() / kRelayCapabilityFile, R"({"access_token":"quamor_rcap_old"})");

  auto stale = at.save_current(sample(), 3);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), texts::kSignInCancelled);
  EXPECT_EQ(keychain_.size(), 0u);
  EXPECT_FALSE(fs::exists(at.folder() / kDeviceMetadataFile));
  EXPECT_TRUE(fs::exists(at.folder() / kRelayCapabilityFile));
  EXPECT_TRUE((*relay)->active());

  // The current generation saves, raises the counter and disables the earlier relay.
  ASSERT_TRUE(at.save_current(sample(), 0));
  EXPECT_FALSE((*relay)->active());
  EXPECT_FALSE(fs::exists(at.folder() / kRelayCapabilityFile));
  {
    std::unique_lock lock(access_mutex());
    EXPECT_EQ(generation(lock, at.credential_id()), 1u);
  }
  EXPECT_EQ(at.save_current(sample("quamor_d_late"), 0).error().message(), texts::kSignInCancelled);
  EXPECT_EQ(at.read().value(), sample());

  // A failed save still raises the counter.
  keychain_.fail_next(MemoryCredentials::Op::Set, 1);
  EXPECT_FALSE(at.save_current(sample("quamor_d_again"), 1));
  EXPECT_EQ(at.save_current(sample("quamor_d_again"), 1).error().message(),
            texts::kSignInCancelled);

  // With no capability file and no relay it stays silent.
  at.disable_broker();
}

// Records the permission bits of every temporary file a writer creates in the watched
// folders, seen between its creation and its rename (the writer synchronises it to disk in
// between, which leaves the watcher time to look).
class CreationModes {
 public:
  explicit CreationModes(const std::vector<fs::path>& folders) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(fd_, 0);
    for (const auto& folder : folders) {
      fs::create_directories(folder);
      const int watch = ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
      EXPECT_GE(watch, 0) << folder;
      folders_[watch] = folder;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~CreationModes() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // The modes seen so far, by file name.
  std::vector<std::pair<std::string, unsigned>> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void run() {
    alignas(inotify_event) char buffer[4096];
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      // Bounded so that the destructor's stop is noticed promptly.
      if (::poll(&ready, 1, 20) <= 0) continue;
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + at);
        at += sizeof(inotify_event) + event->len;
        const std::string name = event->len ? event->name : "";
        if (name.size() < 4 || name.front() != '.' || name.substr(name.size() - 4) != ".tmp") {
          continue;
        }
        struct stat info {};
        if (::stat((folders_[event->wd] / name).c_str(), &info) != 0) continue;  // renamed
        std::lock_guard lock(mutex_);
        seen_.emplace_back(name, info.st_mode & 0777);
      }
    }
  }

  int fd_ = -1;
  std::map<int, fs::path> folders_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, unsigned>> seen_;
};

// Which target a temporary sibling ".{name}.{hex}.tmp" belongs to.
std::string target_of(const std::string& temporary) {
  const std::string name = temporary.substr(1);
  return name.substr(0, name.rfind('.', name.size() - 5));
}

TEST_F(CredentialsTest, MetadataAndScrubbedFilesArePrivateFromCreation) {
  Location at = location(env_);
  const fs::path config = at.folder() / "xdg-config/opencode/opencode.json";
  const fs::path auth = at.folder() / "xdg-data/opencode/auth.json";
  // With no file-creation mask, a file created with the default mode would be 0666.
  const mode_t old_mask = ::umask(0);
  {
    CreationModes watcher({at.folder(), config.parent_path(), auth.parent_path()});
    // Each round rewrites the metadata file and both engine files; a few rounds make sure
    // the watcher saw each kind of write before its rename.
    for (int round = 0; round < 20; ++round) {
      const std::string token = "quamor_d_round" + std::to_string(round);
      testing::write_file(config,
                          R"({"provider":{"quamor":{"options":{"apiKey":")" + token + R"("}}}})");
      testing::write_file(auth, R"({"quamor":{"key":")" + token + R"("}})");
      ASSERT_TRUE(at.save_current(sample(token), std::nullopt));
      std::set<std::string> kinds;
      for (const auto& [name, mode] : watcher.seen()) kinds.insert(target_of(name));
      if (kinds.size() == 3 && round >= 2) break;
    }
    std::set<std::string> kinds;
    for (const auto& [name, mode] : watcher.seen()) {
      EXPECT_EQ(mode, 0600u) << name;
      kinds.insert(target_of(name));
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"auth.json", "opencode.json", kDeviceMetadataFile}));
  }
  ::umask(old_mask);
  EXPECT_EQ(testing::mode_of(config), 0600u);
  EXPECT_EQ(testing::mode_of(auth), 0600u);
}

}  // namespace
}  // namespace tep_core::cloud
