/*
 * Makes one sync pass between a project folder and the cloud's manifest of digests. `reconcile`
 * loads the saved state, scans the folder, matches renames by content and then lets `decide`
 * choose a row for every path, which `act` carries out through the cloud interface and the local
 * file steps. The stages share one `Run`, whose maps are updated as files move, so the rename
 * stages must come before the walk over the paths. A path that fails is noted and skipped, while a
 * failed check or state write ends the pass.
 */
#include "core/biome/reconcile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <set>
#include <system_error>

#include "core/base/os_error.hpp"

namespace tep_core::biome_files {
namespace fs = std::filesystem;
namespace {

Digest lookup(const DigestMap& map, const std::string& path) {
  const auto it = map.find(path);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// A symbolic link as the last component is an error because of O_NOFOLLOW, and O_NONBLOCK keeps a
// FIFO put in the file's place from blocking the pass.
Result<UniqueFd> open_read(const fs::path& root, const std::string& path) {
  auto parent = TRY(open_parent(root, path, false));
  UniqueFd fd(openat(parent.folder.get(), parent.name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(os_error_text(errno));
  return fd;
}

// A reconcile in progress: the maps, the counters and the steps it may take.
struct Run {
  fs::path root;
  fs::path state_file;
  // A copy of the caller's manifest, because `local_renames` edits it to match the cloud after
  // each rename.
  DigestMap remote;
  bool writable;
  const Steps& steps;
  State state{};
  StateJournal journal{state_file};
  // The paths changed since the last record, whose present values the next one holds.
  std::vector<std::string> dirty_synced{}, dirty_exported{};
  DigestMap local{};
  // Old paths of files moved or trashed locally, from which `prune` works out the folders that may
  // now be empty.
  std::vector<std::string> vacated{};
  std::vector<std::string> failures{};
  std::uint64_t changed = 0;

  // These helpers also mark the path as dirty; a change made directly in `state` would be missing
  // from the next journal record.
  void set_synced(const std::string& p, const std::string& d) {
    state.synced[p] = d;
    dirty_synced.push_back(p);
  }
  void drop_synced(const std::string& p) {
    if (state.synced.erase(p)) dirty_synced.push_back(p);
  }
  void drop_exported(const std::string& p) {
    if (state.exported.erase(p)) dirty_exported.push_back(p);
  }

  Status save_state() {
    steps.at("save-before");
    TRY_STATUS(journal.append(state, dirty_synced, dirty_exported));
    dirty_synced.clear();
    dirty_exported.clear();
    steps.at("save-after");
    return {};
  }

  // Digest to synced paths, smallest path last so that taking the back pairs in order.
  std::map<std::string, std::vector<std::string>> lost(const DigestMap& gone_from,
                                                       const DigestMap& kept_in) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [p, s] : state.synced) {
      // A path counts as lost when one side no longer has it and the other still holds exactly the
      // synced content. If the other side changed too, there is no plain rename to carry over.
      if (gone_from.count(p)) continue;
      const auto kept = lookup(kept_in, p);
      if (kept && *kept == s && allowed(p)) out[s].push_back(p);
    }
    for (auto& [d, list] : out) std::reverse(list.begin(), list.end());
    return out;
  }

  // Pairs a new local file with a lost path of equal digest and renames it in the cloud, which
  // saves an upload and a trash. If `a/old.txt` was synced as d and now only `b/new.txt` holds d
  // locally, the cloud gets one rename.
  Status local_renames() {
    auto lost_local = lost(local, remote);
    std::vector<std::pair<std::string, std::string>> new_local;
    for (const auto& [p, l] : local) {
      if (remote.count(p) || state.synced.count(p)) continue;
      const auto e = lookup(state.exported, p);
      if (!e || *e != l) new_local.emplace_back(p, l);
    }
    for (const auto& [p, d] : new_local) {
      auto it = lost_local.find(d);
      if (it == lost_local.end() || it->second.empty()) continue;
      const std::string old = it->second.back();
      it->second.pop_back();
      TRY_STATUS(steps.check());
      // A refused rename is no failure: the maps stay as they were, and `per_path` then treats the
      // two paths as a deletion and a new file.
      if (!steps.cloud.rename(old, p, d)) continue;
      steps.at("cloud-renamed");
      remote.erase(old);
      remote[p] = d;
      drop_synced(old);
      set_synced(p, d);
      TRY_STATUS(save_state());
      ++changed;
    }
    return {};
  }

  // The mirror of `local_renames`: a file renamed in the cloud is moved on disk instead of
  // downloaded again. It also runs when the biome is not writable, since only the folder changes.
  Status remote_renames() {
    auto lost_remote = lost(remote, local);
    std::vector<std::pair<std::string, std::string>> new_remote;
    for (const auto& [p, r] : remote)
      if (allowed(p) && !local.count(p) && !state.synced.count(p)) new_remote.emplace_back(p, r);
    bool moved = false;
    for (const auto& [p, d] : new_remote) {
      auto it = lost_remote.find(d);
      if (it == lost_remote.end() || it->second.empty()) continue;
      const std::string old = it->second.back();
      it->second.pop_back();
      TRY_STATUS(steps.check());
      const auto source = under(root, old);
      if (!source) continue;
      // The scan may be out of date by now, so the file is hashed again and moved only if it still
      // has the digest of the new cloud path.
      const auto now = digest(*source);
      if (!now || *now != d) continue;
      if (!relocate(root, old, p, steps)) continue;
      local.erase(old);
      local[p] = d;
      drop_synced(old);
      drop_exported(old);
      drop_exported(p);
      set_synced(p, d);
      vacated.push_back(old);
      ++changed;
      moved = true;
    }
    if (moved) TRY_STATUS(save_state());
    return {};
  }

  Result<std::string> upload(const std::string& p, const Digest& base) {
    UniqueFd file = TRY(open_read(root, p));
    return steps.cloud.upload(p, std::move(file), base);
  }

  // The conflict copy of rows 10, 15 and 18; in a writable biome it also goes to the cloud.
  Status conflict_copy(const std::string& p, const std::string& l) {
    const std::string name = TRY(keep_copy(root, p, l, remote, steps));
    if (!writable) return {};
    // The manifest may already have this copy, as after a pass that uploaded it and stopped before
    // saving; recording it is then enough.
    if (const auto r = lookup(remote, name); r && *r == l) {
      set_synced(name, l);
      return {};
    }
    const std::string got = TRY(upload(name, std::nullopt));
    if (got != l) return fail(fmt::format("{} changed during upload", name));
    set_synced(name, l);
    return {};
  }

  // Carries out one row; answers the digest `synced` takes, or nothing to drop the path.
  Result<Digest> act(Row row, const std::string& p, const Digest& l, const Digest& r,
                     const Digest& s) {
    switch (row) {
      case Row::Drop2:
        return Digest{};
      case Row::Record5:
        return r;
      case Row::Trash6:
        TRY_STATUS(steps.cloud.trash(p, *s));
        steps.at("cloud-trashed");
        return r;
      case Row::Download7:
        TRY_STATUS(receive(root, p, r, std::nullopt, steps));
        return r;
      case Row::LocalTrash8:
      case Row::Follow11:
        TRY_STATUS(receive(root, p, std::nullopt, l, steps));
        vacated.push_back(p);
        return Digest{};
      case Row::Upload9:
      case Row::UploadBase14: {
        const std::string got = TRY(upload(p, row == Row::UploadBase14 ? s : std::nullopt));
        steps.at("uploaded");
        // The file is read after the scan, so an edit in between gives another digest. Nothing is
        // recorded then, and the next pass compares the new content afresh.
        if (got != *l) return fail(fmt::format("{} changed during upload; retry", p));
        return Digest{got};
      }
      case Row::ConflictGone10:
        // The copy must exist before `receive` takes the original away; if making it fails, the
        // local file stays where it is.
        TRY_STATUS(conflict_copy(p, *l));
        TRY_STATUS(receive(root, p, std::nullopt, l, steps));
        vacated.push_back(p);
        return Digest{};
      case Row::Replace13:
      case Row::Follow16:
      case Row::Follow17:
        TRY_STATUS(receive(root, p, r, l, steps));
        return r;
      case Row::Conflict15:
      case Row::Conflict18:
        TRY_STATUS(conflict_copy(p, *l));
        TRY_STATUS(receive(root, p, r, l, steps));
        return r;
      default:
        return s;
    }
  }

  // The union of paths is taken before the walk, so a conflict copy created during it is not
  // visited as a new file.
  Status per_path() {
    std::set<std::string> paths;
    for (const auto& [p, _] : state.synced) paths.insert(p);
    for (const auto& [p, _] : remote) paths.insert(p);
    for (const auto& [p, _] : local) paths.insert(p);
    for (const auto& p : paths) {
      TRY_STATUS(steps.check());
      if (!allowed(p)) return fail("Invalid shared file path");
      const Digest l = lookup(local, p), r = lookup(remote, p), s = lookup(state.synced, p),
                   e = lookup(state.exported, p);
      const Row row = decide(l, r, s, e, writable);
      if (row == Row::Nothing1 || row == Row::Exported3 || row == Row::Same4) continue;
      if (const auto full = under(root, p); !full) {
        failures.push_back(fmt::format("{}: {}", p, full.error().message()));
        continue;
      }
      if (row == Row::KeepLocal12) continue;
      auto outcome = act(row, p, l, r, s);
      if (!outcome) {
        failures.push_back(fmt::format("{}: {}", p, outcome.error().message()));
        continue;
      }
      if (*outcome)
        set_synced(p, **outcome);
      else
        drop_synced(p);
      drop_exported(p);
      TRY_STATUS(steps.check());
      TRY_STATUS(save_state());
      ++changed;
    }
    return {};
  }

  // For `docs/deep/x.txt` the candidates are `docs` and `docs/deep`. Nothing at or below `.quamor`
  // is removed.
  void prune() {
    std::set<std::string> prefixes;
    for (const auto& p : vacated) {
      for (auto slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
        const std::string prefix = p.substr(0, slash);
        if (prefix == ".quamor" || prefix.rfind(".quamor/", 0) == 0) continue;
        prefixes.insert(prefix);
      }
    }
    std::vector<std::string> ordered(prefixes.begin(), prefixes.end());
    // A subfolder's path is longer than its parent's, so it goes first, and a parent emptied that
    // way can go too.
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& prefix : ordered) {
      auto parent = open_parent(root, prefix, false);
      if (!parent) continue;
      // AT_REMOVEDIR fails on a folder that still has entries, so the result can be ignored.
      unlinkat(parent->folder.get(), parent->name.c_str(), AT_REMOVEDIR);
    }
  }
};

bool eq(const Digest& a, const Digest& b) { return a && b && *a == *b; }

}  // namespace

// The order of the tests matters, as later ones rely on what earlier ones ruled out. With l = a, r
// = b, s = b in a writable biome only the local side changed, which gives UploadBase14; with s = c
// both sides changed and it is Conflict15.
Row decide(const Digest& l, const Digest& r, const Digest& s, const Digest& e, bool w) {
  if (!l && !r) return s ? Row::Drop2 : Row::Nothing1;
  if (!l) return (eq(s, r) && w) ? Row::Trash6 : Row::Download7;
  if (!r) {
    if (eq(s, l) && w) return Row::LocalTrash8;
    if (!s && eq(e, l)) return Row::Exported3;
    if (!s) return w ? Row::Upload9 : Row::KeepLocal12;
    return w ? Row::ConflictGone10 : Row::Follow11;
  }
  if (*r == *l) return eq(s, l) ? Row::Same4 : Row::Record5;
  if (w) {
    if (eq(s, l) || (!s && eq(e, l))) return Row::Replace13;
    if (eq(s, r)) return Row::UploadBase14;
    return Row::Conflict15;
  }
  if (s) return Row::Follow16;
  return eq(e, l) ? Row::Follow17 : Row::Conflict18;
}

Result<std::uint64_t> reconcile(const fs::path& project, const fs::path& state_file,
                                const DigestMap& remote, bool writable, const Steps& steps) {
  std::error_code ec;
  const fs::path root = fs::canonical(project, ec);
  if (ec) return fail(os_error_text(ec));
  // A pass that was killed may have left download temporaries, which no scan lists.
  clear_download_files(root);
  Run run{root, state_file, remote, writable, steps};
  run.state = TRY(read_state(state_file));
  // The lambda catches the early returns of TRY_STATUS, so the journal is folded even when the
  // pass stops halfway.
  Status passed = [&]() -> Status {
    TRY_STATUS(scan(root, root, run.local));
    if (writable) TRY_STATUS(run.local_renames());
    TRY_STATUS(run.remote_renames());
    return run.per_path();
  }();
  // The journal becomes the state file again at the end of every pass, cut short or not;
  // if that fails, the journal still holds every step and the next pass folds it.
  Status folded = fold_journal(state_file, [&] { steps.at("journal-folded"); });
  // The pass's own error is reported first. Pruning needs both steps to have succeeded, but it
  // still runs when single paths failed.
  TRY_STATUS(passed);
  TRY_STATUS(folded);
  run.prune();
  if (!run.failures.empty()) {
    std::string joined;
    for (const auto& line : run.failures) {
      if (!joined.empty()) joined += "\n";
      joined += line;
    }
    return fail(joined);
  }
  return run.changed;
}

}  // namespace tep_core::biome_files
