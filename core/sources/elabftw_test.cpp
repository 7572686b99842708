// The eLabFTW connection: its record and id checks, the configuration entry that names it,
// and the real probe and reader scripts run by Debian's python3 against a stand-in HTTPS
// instance on loopback. The interpreter stored in each connection is a two-line wrapper
// that trusts the stand-in's certificate, as the system store would trust a real one.
#include "core/sources/elabftw.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <unistd.h>
#include <atomic>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/script_server.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/platform/credential_store.hpp"

namespace tep_core::elabftw {
namespace {

namespace fs = std::filesystem;
using brain_reading::Fault;
using brain_reading::FaultKind;
using tep_core::testing::write_file;

constexpr char kKey[] = "3-0123abcdef-test-key";

TEST(ElabftwRecord, IdsAndStoredForms) {
  EXPECT_TRUE(valid_credential_id(std::string(32, 'A')));
  EXPECT_TRUE(valid_credential_id("0123456789abcdefABCDEF0123456789"));
  // One digit short, one too many, the right length with a letter past f, and empty.
  for (const std::string& bad :
       {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g", std::string()})
    EXPECT_FALSE(valid_credential_id(bad)) << bad;
  const Connection c{"https://e", "k", "/p/bin/python"};
  EXPECT_EQ(stored_form(c).value(),
            R"({"instance":"https://e","key":"k","python":"/p/bin/python"})");
  // Members in another order, an unknown "x" and a final line feed are all accepted.
  EXPECT_EQ(read_stored(R"({"python":"/p/bin/python","x":1,"key":"k","instance":"https://e"})"
                        "\n")
                .value()
                .python,
            "/p/bin/python");
  EXPECT_EQ(read_stored(R"(["https://e","k","/p"])").value().key, "k");
  // In turn: no interpreter, text after the object, a repeated "key", and a number where a string
  // is needed.
  for (const char* bad : {R"({"instance":"https://e","key":"k"})",
                          R"({"instance":"https://e","key":"k","python":"/p"} x)",
                          R"({"instance":"https://e","key":"k","key":"j","python":"/p"})",
                          R"({"instance":"https://e","key":1,"python":"/p"})"})
    EXPECT_FALSE(read_stored(bad)) << bad;
}

TEST(ElabftwRecord, TheConfigurationEntryNamesTheCredential) {
  tep_core::testing::TempDir dir;
  const auto env = env::Env::create(dir.path(), dir.path(), std::nullopt, "1.0.0");
  const std::string id(32, 'c');
  const fs::path file = engine_config::effective_config_file(env).value();
  // A fourth command element and a non-boolean "enabled" still name the credential. A boolean
  // false, a command of two elements, another flag or a short id does not.
  const struct {
    std::string entry;
    bool named;
  } cases[] = {
      {R"({"command":["/app","--elabftw-mcp",")" + id + R"("]})", true},
      {R"({"command":["/app","--elabftw-mcp",")" + id + R"(","more"],"enabled":true})", true},
      {R"({"command":["/app","--elabftw-mcp",")" + id + R"("],"enabled":"no"})", true},
      {R"({"command":["/app","--elabftw-mcp",")" + id + R"("],"enabled":false})", false},
      {R"({"command":["/app","--elabftw-mcp"]})", false},
      {R"({"command":["/app","--other",")" + id + R"("]})", false},
      {R"({"command":["/app","--elabftw-mcp","short"]})", false},
  };
  for (const auto& c : cases) {
    write_file(file, R"({"mcp":{"elabftw":)" + c.entry + "}}");
    EXPECT_EQ(credential(env), c.named ? std::optional<std::string>(id) : std::nullopt) << c.entry;
  }
  // A configuration that cannot be parsed gives no credential, not an error.
  write_file(file, "{not json");
  EXPECT_EQ(credential(env), std::nullopt);
}

TEST(ElabftwRecord, ConnectionLookupsAndForgetting) {
  platform::MemoryCredentials keychain;
  // The factory is set for the whole process, so the last line of the test clears it before later
  // tests run.
  platform::set_credential_store_for_tests(keychain.factory());
  const std::string id(32, 'd');
  EXPECT_EQ(connection(id).error().message(), "elabMissing");
  // The same id passes through three states: nothing stored, a text that is no record, and a
  // usable record. Each gives its own answer.
  keychain.put(kService, id, "not a record");
  EXPECT_EQ(connection(id).error().message(), "Reconnect eLabFTW in Settings.");
  keychain.put(kService, id, R"({"instance":"https://e/lab","key":"k","python":"/p"})");
  EXPECT_EQ(connection_for(id, "https://e/lab").value().key, "k");
  // The comparison is on bytes, so one trailing slash already makes it another instance.
  EXPECT_EQ(check(id, "https://e/lab/").error().message(),
            "Connect this eLabFTW instance in Settings to see this source.");
  // A single failing read plays the locked store. The record itself survives it, and the first
  // `forget` below removes it; the second finds nothing and succeeds as well.
  keychain.fail_next(platform::MemoryCredentials::Op::Get, 1);
  EXPECT_EQ(connection(id).error().message(), "Unlock the OS credential store and try again.");
  EXPECT_TRUE(forget(id));
  EXPECT_TRUE(forget(id));
  EXPECT_EQ(forget("nope").error().message(), "Invalid eLabFTW credential reference.");
  // Both calls have to fail before the exec, because a run that got that far would replace the
  // test program itself.
  EXPECT_EQ(run("").message(), "Invalid eLabFTW credential reference.");
  EXPECT_EQ(run(id).message(), "Reconnect eLabFTW in Settings.");
  platform::set_credential_store_for_tests({});
}

class ElabftwInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the server's description the lookups below have nothing to read, so SetUp stops
    // here.
    ASSERT_FALSE(server_.info().is_null());
    instance_ = "https://127.0.0.1:" + std::to_string(server_.info()["https"].get<int>());
    cert_ = server_.info()["cert"].get<std::string>();
    trusting_ = wrapper("trusting", "SSL_CERT_FILE=" + cert_ + " ");
    untrusting_ = wrapper("untrusting", "");
    platform::set_credential_store_for_tests(keychain_.factory());
    control("/reset", Json::object());
  }
  void TearDown() override { platform::set_credential_store_for_tests({}); }
  std::string wrapper(const std::string& name, const std::string& variables) {
    const fs::path path = dir_.path() / name / "bin" / "python";
    // `python_command` clears the environment and does not copy SSL_CERT_FILE, so the wrapper has
    // to set it itself, just before the exec. "$@" hands on "-I", "-c" and the script unchanged.
    // Isolated mode does not interfere, since the variable is read by the TLS library and is not
    // one of Python's own.
    write_file(path, "#!/bin/sh\n" + variables + "exec /usr/bin/python3 \"$@\"\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  Json control(const std::string& path, const Json& body = nullptr) {
    // A null body means GET and anything else POST, which is why resets pass an empty object.
    return server_.control(server_.info()["control"].get<int>(), body.is_null() ? "GET" : "POST",
                           path, body);
  }
  Json requests() { return control("/requests"); }
  // A stored connection to the stand-in.
  std::string stored(const std::string& python) {
    // The id is fixed, so a second call replaces the first record. The record is put in directly,
    // without a probe, and the server's log stays free of extra requests.
    const std::string id(32, 'e');
    keychain_.put(kService, id, stored_form(Connection{instance_, kKey, python}).value());
    return id;
  }
  std::string verify(const std::string& python = "") {
    auto command = verify_and_save(instance_, kKey, python.empty() ? trusting_ : python);
    // The "!" marks a failure; an id cannot begin with it, as it consists of hexadecimal digits.
    if (!command) return "!" + command.error().message();
    EXPECT_EQ(command->size(), 3u);
    EXPECT_EQ((*command)[1], "--elabftw-mcp");
    return (*command)[2];
  }

  // Members are built in this order: the server takes its folder from `dir_`, and `key_` has to be
  // in the environment before the server starts.
  tep_core::testing::TempDir dir_{"elabftw"};
  tep_core::testing::ScopedEnv key_{"FAKE_ELABFTW_KEY", kKey};
  tep_core::testing::ScriptServer server_{
      "the eLabFTW stand-in", FAKE_ELABFTW_SCRIPT, {"--state-dir", dir_.path().string()}};
  platform::MemoryCredentials keychain_;
  std::string instance_, cert_, trusting_, untrusting_;
};

TEST_F(ElabftwInstance, TheProbeDecidesWhatIsStored) {
  const std::string address =
      "!The address did not return an eLabFTW API response. Check the instance URL and whether "
      "the sign-in portal allows API access.";
  const std::string unreachable =
      "!Could not reach the eLabFTW API. Check the network, VPN and TLS certificate.";
  // The probe takes a user id of 7 or "7" but not -1, 1.5 or a missing one. A refused key is told
  // apart from an answer that does not come from the API, such as a redirect or a page that is not
  // JSON.
  const struct {
    Json set;
    std::string outcome;  // "id" for a stored connection
  } cases[] = {
      {{{"me", {{"userid", 7}}}}, "id"},
      {{{"me", {{"userid", "7"}}}}, "id"},
      {{{"me", {{"userid", -1}}}}, address},
      {{{"me", {{"userid", 1.5}}}}, address},
      {{{"me", {{"team", 1}}}}, address},
      {{{"status", {{"me", 401}}}},
       "!eLabFTW refused the key. Check the key and its account permissions."},
      {{{"status", {{"me", 403}}}},
       "!eLabFTW refused the key. Check the key and its account permissions."},
      {{{"mode", "redirect"}}, address},
      {{{"mode", "nonjson"}}, address},
  };
  for (const auto& c : cases) {
    // The reset drops the previous case's settings; without it a status of 401 would still be in
    // force for the redirect case.
    control("/reset", Json::object());
    control("/set", c.set);
    // Counting the records shows that a failed probe leaves nothing behind and a successful one
    // adds exactly one.
    const std::size_t before = keychain_.size();
    const std::string got = verify();
    if (c.outcome == "id") {
      EXPECT_TRUE(valid_credential_id(got)) << c.set << ": " << got;
      EXPECT_EQ(keychain_.size(), before + 1);
      EXPECT_EQ(connection(got).value().instance, instance_);
      EXPECT_EQ(connection(got).value().key, kKey);
    } else {
      EXPECT_EQ(got, c.outcome) << c.set;
      EXPECT_EQ(keychain_.size(), before);
    }
  }
  // The key travels as the Authorization header itself, and the redirect was not followed.
  EXPECT_TRUE(requests().at(0)["keyed"].get<bool>());
  // A certificate that is not accepted breaks the connection before the API can answer, so the
  // outcome is a network failure and not a refused key.
  EXPECT_EQ(verify(untrusting_), unreachable);
  // A refused connection: nothing listens on the port any more.
  const std::string closed = instance_;
  instance_ = "https://127.0.0.1:1";
  EXPECT_EQ(verify(), unreachable);
  instance_ = closed;
  // The interpreter does not exist, so the start of the child fails and no request is made.
  EXPECT_EQ(verify(dir_.path().string() + "/missing/python"),
            "!Could not start the eLabFTW adapter.");
}

TEST_F(ElabftwInstance, ReaderListsRowsWithTheirLabels) {
  // The rows cover the forms a label can arrive in: tags as one text split at "|" or as a list, an
  // owner as a full name or in parts, and a team as a name, a number or something unusable.
  control("/set", Json::parse(R"({"rows":{"items":[
      {"id":1,"title":"Buffer","team_name":"Lab B","fullname":"Ada L","category_title":"Reagent","tags":" a | |b "},
      {"id":2,"title":null,"team":1,"firstname":"Alan","lastname":"","tags":["x"," y ",3]},
      {"id":3,"title":"Seven","team":7},
      {"id":"4","title":"text id"},
      {"id":5,"title":"Odd team","team":{"id":1}},
      {"id":6,"title":"Flag team","team":true}]}})"));
  const std::string id = stored(trusting_);
  auto listed = list(id, instance_, {"entities", "items", "0", "100", "lastchange"});
  ASSERT_TRUE(listed) << listed.error().message;
  // " a | |b " gives a and b, with blanks trimmed and the empty part dropped; the number 3 among
  // the tags is dropped too. Team 1 becomes "Lab A" through the lookup, team 7 is not found there
  // and stays "7", and an object or a boolean gives null. The row whose id is the text "4" is left
  // out, and a null title becomes an empty name.
  EXPECT_EQ(*listed, Json::parse(R"([
      {"id":1,"name":"Buffer","labels":{"team":"Lab B","owner":"Ada L","category":"Reagent","tags":["a","b"]}},
      {"id":2,"name":"","labels":{"team":"Lab A","owner":"Alan","category":null,"tags":["x","y"]}},
      {"id":3,"name":"Seven","labels":{"team":"7","owner":null,"category":null,"tags":[]}},
      {"id":5,"name":"Odd team","labels":{"team":null,"owner":null,"category":null,"tags":[]}},
      {"id":6,"name":"Flag team","labels":{"team":null,"owner":null,"category":null,"tags":[]}}])"));
  const Json log = requests();
  ASSERT_EQ(log.size(), 2u) << log;  // the page, then the teams once
  // The arguments "0", "100" and "lastchange" become offset, limit and order. The direction
  // follows from the order: newest change first here, ascending for "id" further down.
  EXPECT_EQ(log[0]["query"], "offset=0&limit=100&order=lastchange&sort=desc&scope=3&state=1,2");
  EXPECT_EQ(log[0]["accept"], "application/json");
  EXPECT_EQ(log[1]["path"], "/api/v2/users/me");

  // Every row naming its team: no team lookup; the walk's order by id.
  control("/reset", Json::object());
  control("/set",
          Json::parse(R"({"rows":{"experiments":[{"id":5,"title":"E","team_name":"T"}]}})"));
  ASSERT_TRUE(list(id, instance_, {"entities", "experiments", "200", "100", "id"}));
  const Json by_id = requests();
  // A single request proves that the team lookup was not made.
  ASSERT_EQ(by_id.size(), 1u);
  EXPECT_EQ(by_id[0]["query"], "offset=200&limit=100&order=id&sort=asc&scope=3&state=1,2");
}

TEST_F(ElabftwInstance, ReaderReadsOneEntry) {
  // Entry 1 embeds images in two spellings, with different letter case and quotes, next to one
  // linked image. Entry 2 has an explicit time offset and no body, and entry 3 a date that cannot
  // be read.
  control("/set", Json::parse(R"({"entries":{
      "items/1":{"title":"Prep","modified_at":"2024-05-03 10:15:00","content_type":2,
                 "body":"<p>a</p><img src=\"data:image/png;base64,AAAA\"><IMG ALT=x SRC='data:x'><img src=\"https://x/y.png\">"},
      "items/2":{"title":"Z","modified_at":"2024-05-03T10:15:00+02:00","content_type":1,"body":null},
      "items/3":{"modified_at":"yesterday"}}})"));
  const std::string id = stored(trusting_);
  // A time without an offset is taken as UTC, and content type 2 is reported as markdown. Both
  // embedded images disappear from the text while the linked one stays.
  EXPECT_EQ(
      list(id, instance_, {"entity", "items", "1"}).value(),
      Json::parse(R"({"name":"Prep","modified":"2024-05-03T10:15:00+00:00","format":"markdown",
                            "text":"<p>a</p><img src=\"https://x/y.png\">"})"));
  // An offset that is present is kept as it is, content type 1 is reported as html, and a null
  // body becomes an empty text.
  EXPECT_EQ(
      list(id, instance_, {"entity", "items", "2"}).value(),
      Json::parse(
          R"({"name":"Z","modified":"2024-05-03T10:15:00+02:00","format":"html","text":""})"));
  // An unreadable date gives null and does not fail the whole entry.
  EXPECT_EQ(list(id, instance_, {"entity", "items", "3"}).value()["modified"], nullptr);
}

TEST_F(ElabftwInstance, ReaderFailuresByKind) {
  const std::string id = stored(trusting_);
  const std::vector<std::string> entity = {"entity", "items", "9"};
  const std::vector<std::string> entities = {"entities", "items", "0", "100", "id"};
  // The same status means different things for one entry and for a listing. A 403 on an entry
  // skips that entry, but on a listing it counts as a refused key and halts; a 404 on an entry
  // means it is gone, on a listing that the answer is unreadable. Statuses 429 and 503 are
  // retried.
  const struct {
    Json set;
    std::vector<std::string> args;
    Fault fault;
  } cases[] = {
      {{{"status", {{"entity", 403}}}},
       entity,
       {FaultKind::Skip, "This eLabFTW account cannot open this entry."}},
      {{{"status", {{"entities", 403}}}}, entities, {FaultKind::Halt, kKeyRefused}},
      {Json::object(), entity, {FaultKind::Skip, "This entry is no longer in eLabFTW."}},
      {{{"status", {{"entities", 404}}}},
       entities,
       {FaultKind::Skip, "eLabFTW sent an answer Quamor cannot read."}},
      {{{"status", {{"entities", 429}}}}, entities, {FaultKind::Retry, kUnreachable}},
      {{{"status", {{"entities", 503}}}}, entities, {FaultKind::Retry, kUnreachable}},
      {{{"mode", "nonjson"}},
       entities,
       {FaultKind::Skip, "eLabFTW sent an answer Quamor cannot read."}},
      {{{"mode", "redirect"}},
       entities,
       {FaultKind::Skip, "eLabFTW sent an answer Quamor cannot read."}},
  };
  for (const auto& c : cases) {
    control("/reset", Json::object());
    control("/set", c.set);
    auto got = list(id, instance_, c.args);
    // Stops the test on an unexpected success, since the next line needs an error to compare.
    ASSERT_FALSE(got) << c.set << ": " << *got;
    EXPECT_EQ(got.error(), c.fault) << c.set;
  }
  // Another instance never receives the stored key.
  control("/reset", Json::object());
  EXPECT_EQ(list(id, "https://elsewhere.example.org", entities).error(),
            (Fault{FaultKind::Halt, kOtherInstance}));
  // The empty log shows that the instance was compared before any request went out.
  EXPECT_TRUE(requests().empty());
  // A second id is used so that the record made by `stored` stays as it is.
  const std::string untrusted = std::string(32, 'f');
  keychain_.put(kService, untrusted, stored_form(Connection{instance_, kKey, untrusting_}).value());
  EXPECT_EQ(list(untrusted, instance_, entities).error(), (Fault{FaultKind::Retry, kUnreachable}));
}

// The key travels only in the children's environment: while a slow probe runs, no command
// line of any process holds it, and afterwards no file of the test's folder does.
TEST_F(ElabftwInstance, TheKeyIsInNoCommandLineAndNoFile) {
  // The delay keeps the probe child alive long enough for the loop below to look at it repeatedly.
  control("/set", Json{{"delay", 1.5}});
  // The flag is atomic because two threads use it; `got` is a plain string and is therefore read
  // only after the join.
  std::atomic<bool> done{false};
  std::string got;
  std::thread probe([&] {
    got = verify();
    done = true;
  });
  std::size_t samples = 0;
  bool seen = false;
  while (!done) {
    for (const auto& process : fs::directory_iterator("/proc")) {
      // Processes may end while the folder is being listed. The error code turns that into a
      // skipped entry instead of an exception.
      std::error_code error;
      if (!process.is_directory(error)) continue;
      auto text = read_whole_file(process.path() / "cmdline");
      // Both the read and its optional content are tested first, since a process can vanish
      // between the listing and the read.
      if (text && *text && (*text)->find(kKey) != std::string::npos) seen = true;
    }
    ++samples;
  }
  probe.join();
  EXPECT_TRUE(valid_credential_id(got)) << got;
  // At least two passes over the process list must have finished, otherwise an unset `seen` would
  // say little.
  EXPECT_GT(samples, 1u);
  EXPECT_FALSE(seen) << "a command line carried the API key";
  // The folder holds the wrappers and the server's state, so this also covers what the server
  // writes there.
  for (const auto& file : fs::recursive_directory_iterator(dir_.path())) {
    std::error_code error;
    if (!file.is_regular_file(error)) continue;
    auto text = read_whole_file(file.path());
    EXPECT_FALSE(text && *text && (*text)->find(kKey) != std::string::npos) << file.path();
  }
}

// The mode's refusals, before any store is reached or whatever the store answers.
TEST(ElabftwMode, RefusesWithoutAUsableConnection) {
  // No argument and "xyz" fail the id check. The 32 letters pass it, so the third case gets as far
  // as the store, which cannot be reached.
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "Invalid eLabFTW credential reference.\n"},
           {{"xyz"}, "Invalid eLabFTW credential reference.\n"},
           {{std::string(32, 'a')}, "Reconnect eLabFTW in Settings.\n"}}) {
    process::Command command(MCP_DRIVER);
    command.add_args(args).set_stdin(process::Stdio::Null);
    // Without a session bus the store cannot be reached at all.
    command.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    auto output = process::run_capture(command, std::chrono::seconds(60));
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_EQ(output->status.code, 1);
    EXPECT_EQ(output->stderr_text, message);
  }
}

bool launched_in_session() {
  // The null test comes first because a string must not be built from a null pointer.
  const char* value = std::getenv("TEP_SECRET_SERVICE");
  return value && std::string(value) == "session";
}

// Against gnome-keyring on a private bus (tests/secret_service/run.sh).
class ElabftwSecretService : public ElabftwInstance {
 protected:
  void SetUp() override {
    if (!launched_in_session()) GTEST_SKIP() << "run through tests/secret_service/run.sh";
    ElabftwInstance::SetUp();
    // The base class has just installed the in-memory store; clearing it afterwards brings back
    // the platform's own. In the other order the tests would not touch the keyring.
    platform::set_credential_store_for_tests({});
  }
};

TEST_F(ElabftwSecretService, ConnectionsAreStoredReadAndForgotten) {
  const std::string first = verify();
  ASSERT_TRUE(valid_credential_id(first)) << first;
  EXPECT_EQ(connection(first).value().key, kKey);
  // The same instance, key and interpreter are saved again, yet under a new id: each save makes
  // its own record, and forgetting one leaves the other readable.
  const std::string second = verify();
  ASSERT_TRUE(valid_credential_id(second)) << second;
  EXPECT_NE(first, second);
  EXPECT_EQ(connection(first).value().instance, instance_);  // a new connect keeps the first
  EXPECT_TRUE(forget(first));
  EXPECT_EQ(connection(first).error().message(), "elabMissing");
  EXPECT_TRUE(forget(first));
  EXPECT_EQ(connection(second).value().python, trusting_);
  EXPECT_TRUE(forget(second));
}

// The mode replaces its process by the tool server of the stored connection: a stub module
// in a virtual environment reports what it was given.
TEST_F(ElabftwSecretService, TheModeBecomesTheToolServer) {
  // The mode starts Python with "-I", which ignores PYTHONPATH and the working folder, so the stub
  // has to be installed where the interpreter looks by itself. A real virtual environment provides
  // that place.
  const fs::path venv = dir_.path() / "venv";
  process::Command make("/usr/bin/python3");
  make.add_args({"-m", "venv", "--without-pip", venv.string()});
  auto made = process::run_capture(make, std::chrono::seconds(120));
  ASSERT_TRUE(made && made->status.success())
      << (made ? made->stderr_text : made.error().message());
  // The interpreter is asked for its own package folder, whose name depends on the Python version.
  // The empty `end` keeps a line feed out of the path.
  auto site = process::run_capture(
      process::Command(venv / "bin" / "python")
          .arg("-c")
          .arg("import sysconfig; print(sysconfig.get_paths()['purelib'], end='')"),
      std::chrono::seconds(60));
  ASSERT_TRUE(site && site->status.success());
  // The stub reports the key only as a SHA-256 digest, so the key does not appear in the output
  // that failure messages print.
  write_file(fs::path(site->stdout_text) / "elabftw_mcp.py", R"PY(import hashlib, json, os, sys
fds = sorted(int(fd) for fd in os.listdir("/proc/self/fd"))
key = os.environ.get("ELABFTW_API_KEY", "")
sys.stdout.write(json.dumps({"pid": os.getpid(), "argv": sys.orig_argv[1:], "isolated": sys.flags.isolated,
    "cwd": os.getcwd(), "fds": fds, "env": sorted(os.environ), "base": os.environ.get("ELABFTW_BASE_URL"),
    "write": os.environ.get("ELABFTW_MCP_WRITE_ENABLED"), "key": hashlib.sha256(key.encode()).hexdigest()}))
)PY");
  const std::string id(32, '7');
  // The record goes into the real store through `entry`, because the driver is a separate process
  // and could not see an in-memory one.
  auto store = entry(id).value();
  ASSERT_TRUE(
      store->set(stored_form(Connection{instance_, kKey, venv / "bin" / "python"}).value()));

  process::Command command(MCP_DRIVER);
  command.arg(id).set_stdin(process::Stdio::Null).set_stdout(process::Stdio::Pipe);
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error().message();
  std::string out;
  char buffer[4096];
  // The pipe is read to its end before the wait; a child blocked on a full pipe would not exit.
  for (ssize_t n; (n = ::read(child->stdout_pipe().get(), buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  const auto ended = child->wait();
  ASSERT_TRUE(ended && ended->success()) << out;
  const Json report = json::parse(out).value();
  // An equal process id proves that the tool server took the driver's place and was not started as
  // its child.
  EXPECT_EQ(report["pid"], child->pid());
  EXPECT_EQ(report["argv"], Json::parse(R"(["-I","-m","elabftw_mcp","--config","/dev/null"])"));
  EXPECT_EQ(report["isolated"], 1);
  // `os.getcwd` reports the path with symbolic links resolved, so the expected folder is resolved
  // too.
  EXPECT_EQ(report["cwd"], fs::canonical(venv / "bin").string());
  ASSERT_EQ(report["fds"].size(), 4u) << report["fds"];  // 0 to 2, and the listing's own
  // The list is sorted, so a 2 at index 2 means that descriptors 0, 1 and 2 are all open.
  EXPECT_EQ(report["fds"][2], 2);
  EXPECT_EQ(report["base"], instance_);
  EXPECT_EQ(report["write"], "false");
  EXPECT_EQ(report["key"], sha256_hex(kKey));
  for (const auto& name : report["env"]) EXPECT_NE(name, "PATH");
  EXPECT_TRUE(forget(id));
}

}  // namespace
}  // namespace tep_core::elabftw
