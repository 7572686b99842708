// The science and eLabFTW environments against the uv stand-in, the package and address
// checks, and the Modal status with stand-in `modal` programs.
#include "core/compute/science_tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/testing/files.hpp"
#include "core/compute/testing/uv_fixture.hpp"
#include "core/env/which.hpp"

namespace tep_core::compute {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::ScopedEnv;
using tep_core::testing::write_file;

// Covers both passes of the check. "==1.0" fails on its empty name and "-r" on its leading dash,
// while "a==b==c" passes because "=" is allowed after the name.
TEST(SciencePackages, WhichSpecificationsAreSafe) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"numpy", true},
      {"numpy==2.1.0", true},
      {"scikit_learn.x-y", true},
      {"a==b==c", true},
      {"", false},
      {"==1.0", false},
      {"-r", false},
      {"-e", false},
      {"numpy>=2", false},
      {"numpy[extra]", false},
      {"a b", false},
      {"https://x.test/p.zip", false},
      {"pkg@1", false},
      {"nümpy", false},
      {"numpy==1.0;rm", false},
  };
  // The streamed text names the failing entry, since the loop reports the same line for each case.
  for (const auto& [requirement, safe] : cases)
    EXPECT_EQ(is_safe_package(requirement), safe) << requirement;
}

TEST(ElabftwAddress, Normalised) {
  const std::string refusal =
      "Enter the HTTPS base address of your eLabFTW instance, including any installation "
      "subfolder.";
  // The escaped bytes in the fifth entry are an ideographic space, U+3000, which must be trimmed
  // like an ordinary one. Accepted entries pin the lower-case host, the dropped port 443 and the
  // kept port 8443.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  https://eln.example.org/  ", "https://eln.example.org"},
      {"https://eln.example.org/lab/elabftw//", "https://eln.example.org/lab/elabftw"},
      {"https://ELN.Example.org:8443/", "https://eln.example.org:8443"},
      {"https://eln.example.org:443/lab", "https://eln.example.org/lab"},
      {"\xe3\x80\x80https://eln.example.org/lab/ \t", "https://eln.example.org/lab"},
      {"HTTPS://eln.example.org", refusal},
      {"https:///eln.example.org", refusal},
      {"https://eln.example.org:0", refusal},
      {"https://eln.example.org/a b", refusal},
      {"https://eln.example.org/a\tb", refusal},
      {"https://eln.example.org\\lab", refusal},
      {"https://eln.example.org/?", refusal},
      {"https://eln.example.org/#", refusal},
      {"https://eln.example.org/api/v2/", refusal},
      {"http://eln.example.org", refusal},
      {"https://user:pw@eln.example.org", refusal},
      {"https://eln.example.org/?q=1", refusal},
      {"https://eln.example.org/#top", refusal},
      {"https://eln.example.org/login.php", refusal},
      {"https://eln.example.org/api/v2", refusal},
      {"https://eln.example.org/api/v2/items/", refusal},
      {"https:///path", refusal},
      {"eln.example.org", refusal},
      {"", refusal},
  };
  for (const auto& [typed, expected] : cases) {
    auto got = instance_url(typed);
    // Success and refusal are compared as one string, so a single table holds both kinds of case.
    EXPECT_EQ(got ? *got : got.error().message(), expected) << typed;
  }
}

// Adds nothing of its own; the context, the recorded uv calls and the progress payloads come from
// the base fixture.
class ScienceTest : public testing::UvTest {};

TEST_F(ScienceTest, SharedEnvironmentOnePackagePerCall) {
  // value() requires the outer result to succeed; the empty optional inside it says the
  // environment is not there yet.
  EXPECT_EQ(science_mcp_python(sandbox_.env).value(), std::nullopt);
  EXPECT_EQ(setup_science(context("science"), "numpy>=2").error().message(),
            "invalid package name");
  // A refused name must leave no folder and no uv call, which shows that the check runs before
  // install_package.
  EXPECT_FALSE(fs::exists(sandbox_.runtime() / "science-mcp-env"));
  EXPECT_TRUE(calls().empty());

  auto python = setup_science(context("science"), "numpy");
  ASSERT_TRUE(python) << python.error().message();
  EXPECT_EQ(*python, (sandbox_.runtime() / "science-mcp-env" / "bin" / "python").string());
  EXPECT_EQ(science_mcp_python(sandbox_.env).value(), *python);
  ASSERT_TRUE(setup_science(context("science"), "pandas==2.2.0"));
  // The second install finds the interpreter in place, so "venv" was run once for two packages.
  EXPECT_EQ(count_calls("venv"), 1u);
  EXPECT_EQ(calls().back()["argv"], Json({"pip", "install", "--python", *python, "pandas==2.2.0"}));
}

TEST_F(ScienceTest, ElabftwChecksFirstThenInstallsThePinnedArchive) {
  // Counts the callback's runs; the value 1 at the end proves that no refused input reached it.
  int verified = 0;
  // Expects the cleaned values, although the call below passes an address with spaces and a
  // trailing slash and a padded key.
  auto verify = [&](const std::string& url, const std::string& key,
                    const std::string& python) -> Result<std::vector<std::string>> {
    ++verified;
    EXPECT_EQ(url, "https://eln.example.org");
    EXPECT_EQ(key, "abc-123");
    EXPECT_EQ(python, (sandbox_.runtime() / "elabftw-env" / "bin" / "python").string());
    return std::vector<std::string>{"/app/vexa-workbench", "--elabftw-mcp", "id"};
  };
  // The keys fail for being blank, for an inner space, for an inner tab and for a non-ASCII
  // letter.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"http://eln.example.org", "abc"},  // the address is checked before the key
      {"https://eln.example.org", "   "},   {"https://eln.example.org", "ab c"},
      {"https://eln.example.org", "ab\tc"}, {"https://eln.example.org", "schlüssel"},
  };
  for (const auto& [url, key] : refused) {
    auto answer = setup_elabftw(context("science"), url, key, verify);
    // A fatal assertion, because error() on the next line is only meaningful for a failed result.
    ASSERT_FALSE(answer) << key;
    // The scheme tells which message is due: the only "http:" entry fails on its address, the
    // others on their key.
    EXPECT_EQ(answer.error().message(),
              url.rfind("http:", 0) == 0
                  ? "Enter the HTTPS base address of your eLabFTW instance, including any "
                    "installation subfolder."
                  : "Enter a valid eLabFTW API key.");
  }
  EXPECT_FALSE(fs::exists(sandbox_.runtime() / "elabftw-env"));
  EXPECT_TRUE(calls().empty());

  auto command =
      setup_elabftw(context("science"), " https://eln.example.org/ ", "  abc-123 ", verify);
  ASSERT_TRUE(command) << command.error().message();
  // The command is what the callback returned, passed through unchanged.
  EXPECT_EQ(command->at(1), "--elabftw-mcp");
  EXPECT_EQ(verified, 1);
  // The eLabFTW setup must not create or touch the shared science environment.
  EXPECT_FALSE(fs::exists(sandbox_.runtime() / "science-mcp-env"));
  const Json install = calls().back();
  // Indexes 0 to 3 hold "pip", "install", "--python" and the interpreter, so 4 is the first of
  // install_args.
  EXPECT_EQ(install["argv"][4], "--require-hashes");
  EXPECT_EQ(install["requirements"], std::string(kElabftwPackageName) + " @ " + kElabftwArchive +
                                         " --hash=sha256:" + kElabftwArchiveSha256 + "\n");
  // The task name comes from the context passed in, not from the kind of environment being built.
  for (const auto& payload : progress_) EXPECT_EQ(payload["task"], "science");
}

// The steps run in order of growing success: no program, a failing one, a working one without
// credentials, then a token and last the file.
TEST_F(ScienceTest, ModalStatus) {
  const fs::path bin = sandbox_.root.path() / "modal-bin";
  ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
  // Removes a token the developer may have set, which would otherwise make the unauthenticated
  // steps fail.
  ScopedEnv no_token("MODAL_TOKEN_ID", std::nullopt);
  const fs::path home = std::getenv("HOME");
  // Each call overwrites the same program, so the next modal_status sees the new behaviour at
  // once.
  auto modal = [&](const std::string& body) {
    write_file(bin / "modal", "#!/bin/sh\n" + body + "\n");
    ::chmod((bin / "modal").c_str(), 0755);
  };
  const Json missing = Json::parse(
      R"({"installed":false,"version":null,"authenticated":false,"hint":"Modal not found — )"
      R"(install it (`pip install modal`) then run `modal token new` in your terminal."})");
  // The machine may have a real `modal` on the enriched PATH, so the missing case is checked only
  // when none is found.
  if (!which::find_on_path("modal", env::enriched_path())) {
    EXPECT_EQ(modal_status(), missing);
  }
  // It prints a version but exits 1, so the output must be ignored and the answer equals the
  // missing one.
  modal("echo 'modal client version 0.66.0'; exit 1");
  EXPECT_EQ(modal_status(), missing);
  // The padding shows that the reported version is trimmed.
  modal("echo '  modal client version 0.66.0  '");
  const std::string unauthenticated =
      "Modal is installed but not authenticated — run `modal token new` in your terminal.";
  EXPECT_EQ(modal_status()["version"], "modal client version 0.66.0");
  EXPECT_EQ(modal_status()["hint"], unauthenticated);
  {
    // A blank token does not count, and .modal.toml is not written until later, so the answer is
    // false.
    ScopedEnv token("MODAL_TOKEN_ID", " ");
    EXPECT_EQ(modal_status()["authenticated"], false);
  }
  {
    // The token is enough by itself, without the file, and the hint becomes null.
    ScopedEnv token("MODAL_TOKEN_ID", "ak-123");
    EXPECT_EQ(modal_status()["authenticated"], true);
    EXPECT_EQ(modal_status()["hint"], nullptr);
  }
  // Written last because the steps above need it absent. The scoped token has ended, so the file
  // alone makes the answer true.
  write_file(home / ".modal.toml", "[default]\n");
  EXPECT_EQ(modal_status()["authenticated"], true);
  // With neither a token nor a home there is no place to look, and the answer is false.
  EXPECT_FALSE(is_authenticated(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace tep_core::compute
