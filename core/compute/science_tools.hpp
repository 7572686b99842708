#pragma once
// The tool-server environments the application builds with uv (the shared science
// environment, one package per call, and the eLabFTW environment beside it), the check of
// an eLabFTW address, and the Modal command-line tool's status.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/compute/uv.hpp"
#include "core/env/env.hpp"

namespace tep_core::compute {

// The eLabFTW tool server's source archive (one fixed commit) and its SHA-256. uv refuses
// an archive with another digest (--require-hashes).
inline constexpr const char* kElabftwPackageName = "elabftw-mcp";
inline constexpr const char* kElabftwArchive =
    "https://github.com/quamor-lab/elabftw-mcp/archive/"
    "0f3c1d6a9b2e4c8d7a5f1e3b9c2d4a6e8f0b1c3d.zip";
inline constexpr const char* kElabftwArchiveSha256 =
    "5b0c4f3e2a9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b";

// {runtime}/science-mcp-env and, beside it, {runtime}/elabftw-env.
[[nodiscard]] Result<std::filesystem::path> science_env_dir(const env::Env& env);
[[nodiscard]] Result<std::filesystem::path> elabftw_env_dir(const env::Env& env);

// A bare or "=="-pinned package name of ASCII letters, digits, "-", "." and "_".
bool is_safe_package(std::string_view requirement);

// Makes the environment when its `python` is missing and installs into it; answers the
// environment's Python. `install_args` follow "pip install --python {python}".
[[nodiscard]] Result<std::string> install_package(const UvContext& context,
                                                  const std::filesystem::path& folder,
                                                  const std::vector<std::string>& install_args);

// setup_science_mcp: "invalid package name" before anything is created.
[[nodiscard]] Result<std::string> setup_science(const UvContext& context,
                                                const std::string& requirement);

// The science environment's Python when it exists.
[[nodiscard]] Result<std::optional<std::string>> science_mcp_python(const env::Env& env);

// The normalised eLabFTW base address, or the sentence asking for one.
[[nodiscard]] Result<std::string> instance_url(std::string_view typed);

// The trimmed key: printable ASCII without spaces, or "Enter a valid eLabFTW API key.".
[[nodiscard]] Result<std::string> elabftw_api_key(std::string_view typed);

// Checks the address and the key, installs the pinned tool server, then verifies and
// stores the connection with `verify` (blocking); answers the tool server's command.
using ElabftwVerify = std::function<Result<std::vector<std::string>>(
    const std::string& base_url, const std::string& api_key, const std::string& python)>;
[[nodiscard]] Result<std::vector<std::string>> setup_elabftw(const UvContext& context,
                                                             std::string_view instance,
                                                             std::string_view key,
                                                             const ElabftwVerify& verify);

// Whether Modal credentials are present: a non-blank token id, else ~/.modal.toml.
bool is_authenticated(const std::optional<std::string>& home,
                      const std::optional<std::string>& token_id);

// {"installed", "version", "authenticated", "hint"}; never fails.
Json modal_status();

}  // namespace tep_core::compute
