#pragma once
// Workspace files for a browser: listing, reading, and tickets that stand for one resolved
// file for 600 seconds so that a page can fetch it without the token (a link or an image
// source cannot carry an Authorization header).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/gateway/connection.hpp"
#include "core/gateway/gateway.hpp"

namespace tep_core::gateway {

inline constexpr std::chrono::seconds kTicketLifetime{600};

// The folder a query names: "dir" (inside the base workspace or exactly a registered
// project) or the scope of "root" ("home" refused).
[[nodiscard]] Result<std::filesystem::path> fs_base(const env::Env& env, std::string_view query);
// The canonical path of the file or folder "path" names under that base.
[[nodiscard]] Result<std::filesystem::path> fs_resolve(const env::Env& env, std::string_view query);
void fs_list(Connection& connection, std::string_view query, const env::Env& env);
void fs_read(Connection& connection, std::string_view query, const env::Env& env);
// The file "path" names exactly under the query's folder, answered as the desktop's
// detached artifact read answers it (path, type, encoding, data, size). Unlike "fs/read" it
// never looks for a file of the same name elsewhere: a reader of records must not be handed
// another record's file when its own is missing.
void fs_artifact(Connection& connection, std::string_view query, const env::Env& env);
void fs_ticket(Connection& connection, std::string_view query, const Ctx& ctx);

// The content type a file is sent with (the web type of the workspace file layer's one
// table, so pages get their style sheets, scripts and fonts), and whether it gets the
// sandbox policy: HTML, SVG
// and the XML types can run script, and must not run it on the gateway's origin, where
// the web client keeps its token.
std::string file_type(const std::filesystem::path& path);
bool needs_sandbox(std::string_view mime);
// Answers one regular file (links followed) with sendfile.
void send_file(Connection& connection, const std::filesystem::path& path);

std::string issue_ticket(Shared& shared, const std::filesystem::path& path);
std::optional<std::filesystem::path> redeem_ticket(Shared& shared, std::string_view ticket);
// The ticketed path, checked again: still a plain file inside the allowed folders.
[[nodiscard]] Result<std::filesystem::path> redeem_verify(const env::Env& env,
                                                          const std::filesystem::path& path);

}  // namespace tep_core::gateway
