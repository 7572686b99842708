// The command contracts are true: every command of the table is driven through the real
// dispatcher with the arguments its contract declares, and the keys and types its handler
// asks its CommandContext for are compared with the declaration; an answer that comes back
// is compared with the declared answer shape.
#include "apps/desktop/commands/contract.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "apps/desktop/commands/desktop.hpp"
#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/commands/table.hpp"
#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/testing/sandbox.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
using Kind = Shape::Kind;

TEST(CommandContract, EveryContractParsesAndDescribesItsCommand) {
  for (const auto& e : command_table()) {
    auto c = parse_contract(e.contract);
    ASSERT_TRUE(c) << e.name << ": " << c.error().message();
  }
  const Json described = describe_commands();
  ASSERT_EQ(described.size(), command_table().size());
  const Json* send = nullptr;
  for (const auto& d : described)
    if (d["name"] == "acp_send") send = &d;
  ASSERT_NE(send, nullptr);
  EXPECT_EQ((*send)["kind"], "async");
  EXPECT_EQ((*send)["args"]["fields"]["generation"],
            (Json{{"optional", false}, {"shape", Json{{"type", "string"}}}}));
}

// Only a command no module gives may leave its answer undeclared: the interface's test
// stand-ins hold their answers to the declared shape, and `any` would let a stand-in answer
// what the real command never does. A free-form answer says so with `json`.
TEST(CommandContract, EveryGivenCommandDeclaresItsAnswer) {
  for (const auto& e : command_table()) {
    const std::string_view text = e.contract;
    const std::string_view answer = text.substr(text.rfind(" -> ") + 4);
    if (e.handler != nullptr) {
      EXPECT_NE(answer, "any") << e.name << " answers `any`: declare the shape its handler gives";
    }
  }
}

TEST(CommandContract, TheTypeLanguageRefusesBrokenTextsAndChecksValues) {
  struct Bad {
    const char* text;
    const char* error;
  };
  for (const auto& [text, error] : {
           Bad{"{a:string} null", "expected ->"},
           Bad{"string -> null", "the arguments must be an object or bytes"},
           Bad{"{a:strin} -> null", "unknown type strin"},
           Bad{"{a:string, a:bool} -> null", "key a is listed twice"},
           Bad{"{a:[string} -> null", "expected ]"},
       }) {
    auto c = parse_contract(text);
    ASSERT_FALSE(c) << text;
    EXPECT_NE(c.error().message().find(error), std::string::npos) << c.error().message();
  }

  auto grant = parse_shape(
      "{sessionId?:string, roles:[{name:string, readOnly:bool}], tags:{*:int}, extra:{...}}");
  ASSERT_TRUE(grant) << grant.error().message();
  struct Case {
    Json value;
    std::optional<std::string> mismatch;
  };
  const Json roles = Json::array({Json{{"name", "r"}, {"readOnly", true}}});
  for (const auto& [value, mismatch] : {
           Case{Json{{"roles", roles}, {"tags", Json::object()}, {"extra", Json{{"x", 1}}}},
                std::nullopt},
           Case{Json{{"sessionId", nullptr},
                     {"roles", roles},
                     {"tags", {{"a", 1}}},
                     {"extra", Json::object()}},
                std::nullopt},
           Case{Json{{"roles", Json::array({Json{{"name", "r"}}})},
                     {"tags", Json::object()},
                     {"extra", Json::object()}},
                "`roles[0].readOnly` is missing"},
           Case{Json{{"roles", roles}, {"tags", {{"a", "1"}}}, {"extra", Json::object()}},
                "`tags.a` should be an integer"},
           Case{Json{{"roles", roles},
                     {"tags", Json::object()},
                     {"extra", Json::object()},
                     {"more", 1}},
                "`more` is not a known key"},
           Case{Json{{"sessionId", 3},
                     {"roles", roles},
                     {"tags", Json::object()},
                     {"extra", Json::object()}},
                "`sessionId` should be a string"},
       }) {
    EXPECT_EQ(shape_mismatch(*grant, value), mismatch) << value.dump();
  }
}

// A value of the declared shape, with every optional key given too so that the handler
// reads it with a value present. Texts are absolute paths inside the test's folder, so
// that a handler that takes one as a file name stays inside it.
Json sample(const Shape& s, const std::string& text) {
  switch (s.kind) {
    case Kind::String:
      return text;
    case Kind::Channel:
      return "__CHANNEL__:1";
    case Kind::Bool:
      return false;
    case Kind::Int:
    case Kind::Uint:
    case Kind::Number:
      return 0;
    case Kind::Null:
    case Kind::Any:
      return nullptr;
    case Kind::Object:
    case Kind::Map:
      return Json::object();
    case Kind::List:
    case Kind::Bytes:
      return Json::array();
    case Kind::Union:
      return sample(*s.of.front(), text);
    case Kind::Record: {
      Json out = Json::object();
      for (const auto& f : s.fields) out[f.key] = sample(*f.shape, text);
      return out;
    }
  }
  return nullptr;
}

// Whether a shape admits keys it does not list ({…, ...}): a sample of it cannot satisfy a
// reader that looks at those keys (the queue's request, tagged by its type), so such a
// refusal of the sample says nothing about the contract.
bool has_open(const Shape& s) {
  if (s.kind == Kind::Record && s.open) return true;
  for (const auto& o : s.of)
    if (has_open(*o)) return true;
  for (const auto& f : s.fields)
    if (has_open(*f.shape)) return true;
  return false;
}

class ContractDrive : public testing::CommandTest {
 protected:
  // A window shell that shows nothing: its dialogs answer "cancelled".
  ContractDrive() : CommandTest(&shell_) {}

  void SetUp() override {
    manage_env(root_ / "data", root_ / "res", root_ / "documents", "0.10.10");
    manage_module_states(app_);
    // The setup hook's part of the background mode, with no tray.
    desktop::initialize(app_, root_ / "data", nullptr, shell::TrayImage{});
    // Openers and remote shells answer "no" at once: a handler that reaches one with a
    // sample value must not open the tester's desktop or dial out.
    fs::create_directories(root_ / "bin");
    for (const char* name : {"xdg-open", "gio", "gdbus", "ssh", "scp", "sftp", "open"}) {
      std::ofstream(root_ / "bin" / name) << "#!/bin/sh\nexit 1\n";
      fs::permissions(root_ / "bin" / name, fs::perms::owner_all);
    }
    set_argument_recorder(&recorder_);
  }
  void TearDown() override {
    set_argument_recorder(nullptr);
    CommandTest::TearDown();
  }

  tep_core::testing::HomeSandbox home_{root_.path()};
  tep_core::testing::ScopedEnv path_{
      "PATH",
      (root_ / "bin").string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")};
  tep_core::testing::ScopedEnv display_{"DISPLAY", std::nullopt};
  tep_core::testing::ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
  tep_core::testing::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  ArgumentRecorder recorder_;
  shell::testing::NullShell shell_;
};

TEST_F(ContractDrive, EveryHandlerReadsOnlyItsDeclaredKeysWithTheirTypes) {
  std::vector<std::string> faults;
  const std::string text = (root_ / "probe").string();
  for (const auto& e : command_table()) {
    if (e.handler == nullptr) continue;
    const std::string name(e.name);
    auto c = parse_contract(e.contract);
    ASSERT_TRUE(c) << name;
    Json args = sample(c->args, text);
    const Json answer = page(name, args, std::chrono::seconds(60));
    std::map<std::string, const Shape::Field*> declared;
    for (const auto& f : c->args.fields) declared[f.key] = &f;
    std::set<std::string> read;
    for (const auto& r : recorder_.reads(name)) {
      read.insert(r.key);
      auto d = declared.find(r.key);
      if (d == declared.end()) {
        faults.push_back(name + ": reads `" + r.key + "` (" + r.type +
                         "), which its contract lacks");
        continue;
      }
      if (auto m = read_mismatch(r, *d->second->shape, d->second->optional))
        faults.push_back(name + ": " + *m);
    }
    const bool ok = answer.is_object() && answer.contains("ok");
    // A handler that stops at a refusal of a sample value may not reach its later keys; one
    // that answers has read all it takes.
    if (ok)
      for (const auto& [key, field] : declared)
        if (!read.count(key) && !c->args.open)
          faults.push_back(name + ": declares `" + key + "`, which its handler never reads");
    if (ok)
      if (auto m = shape_mismatch(c->answer, answer["ok"]))
        faults.push_back(name + ": answer " + answer["ok"].dump().substr(0, 200) + ": " + *m);
    if (!answer.is_object())
      faults.push_back(name + ": " + answer.dump());
    else if (!ok && !has_open(c->args) && answer["error"].is_string() &&
             answer["error"].get<std::string>().find("invalid args") != std::string::npos)
      faults.push_back(name +
                       ": refuses its declared arguments: " + answer["error"].get<std::string>());
  }
  for (const auto& f : faults) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace vexa_workbench::commands
