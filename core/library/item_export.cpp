/*
 * Copies one item out to a place the user chose. The source is mapped and resolved to its real
 * path before it is tested against the library, the base workspace and the registered projects, so
 * a link is judged by where it leads. The target is then validated and kept out of the data folder
 * before independent_copy does the work.
 */
#include "core/library/item_export.hpp"

#include <cerrno>
#include <cstdlib>

#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/layout.hpp"
#include "core/library/tree_copy.hpp"
#include "core/workspace_files/links.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

namespace {

Result<fs::path> real_path(const fs::path& path) {
  return workspace_files::detail::canonical(path);
}

}  // namespace

Result<bool> is_managed(const env::Env& env, const fs::path& path) {
  auto mapped = TRY(workspace_files::mapped_path(env, path.native()));
  auto canonical_path = TRY(real_path(mapped));
  auto library = real_path(root(env));
  if (!library) return false;
  return lies_within(canonical_path, *library);
}

Status export_item(const env::Env& env, const fs::path& source, const fs::path& destination) {
  auto* coordinator = TRY(env.library());
  // Stays in scope until the function returns, so the checks and the copy run under the same
  // admission.
  auto admission = TRY(coordinator->try_write());
  auto mapped = TRY(workspace_files::mapped_path(env, source.native()));
  auto canonical_source = TRY(real_path(mapped));
  auto base = TRY(env::base_workspace_dir(env));
  auto canonical_base = TRY(real_path(base));
  const bool allowed =
      TRY(is_managed(env, canonical_source)) || lies_within(canonical_source, canonical_base) ||
      env.links<workspace_files::Links>()->is_inside_registered_project(env, canonical_source);
  if (!allowed) return fail("Export source is outside the library and registered projects");
  auto target = TRY(validate_destination(canonical_source, destination));
  auto data_root = TRY(real_path(env.data_dir()));
  if (lies_within(target, data_root))
    return fail("Choose an export location outside Quamor's internal storage");
  return independent_copy(canonical_source, target);
}

Status independent_copy(const fs::path& source, const fs::path& target) {
  auto entries = TRY(inventory(source));
  // The whole tree is looked through before the first byte is copied, so a refusal leaves nothing
  // at the target.
  for (const auto& e : entries)
    if (e.link)
      return fail(
          "This item contains symbolic links. Export your data to preserve these as references.");
  return copy_verified(source, target);
}

}  // namespace tep_core::library
