/*
 * Tests path resolution in two ways. Fixed cases, many of them on a small `Tree` whose links lead
 * inside, outside and nowhere, compare results and error texts exactly. The property test then
 * builds a `HostileTree` per seed, feeds generated paths to `open_under` and `open_write_parent`,
 * and checks by device and inode number what each returned descriptor really refers to. Because
 * that identity does not rest on path text, it can expose an escape even when the returned path
 * looks right.
 */
#include "core/workspace_files/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "core/base/paths.hpp"
#include "core/workspace_files/test_support.hpp"
#include "core/workspace_files/writes.hpp"

namespace tep_core::workspace_files {
namespace {

using testing::Sandbox;
using testing::write_file;
namespace fs = std::filesystem;

std::string error_of(const Result<fs::path>& r) {
  return r ? std::string("ok") : r.error().message();
}

void set_mtime(const fs::path& path, time_t seconds) {
  struct utimbuf times {
    seconds, seconds
  };
  ::utime(path.c_str(), &times);
}

TEST(ScopeRoot, NamesTheThreeRootsAndRefusesOthersVerbatim) {
  Sandbox box;
  auto none = scope_root(box.env, std::nullopt);
  auto workspace = scope_root(box.env, "workspace");
  ASSERT_TRUE(none && workspace);
  EXPECT_EQ(*none, *workspace);
  EXPECT_EQ(fs::canonical(*none), box.library);
  EXPECT_EQ(*scope_root(box.env, "home"), box.home);
  EXPECT_EQ(fs::canonical(*scope_root(box.env, "base")), box.library);
  // Scope names are matched exactly, so a capital letter is enough to be refused, and an empty
  // name is not taken as absent.
  EXPECT_EQ(scope_root(box.env, "Workspace").error().message(), "unknown root scope: Workspace");
  EXPECT_EQ(scope_root(box.env, "").error().message(), "unknown root scope: ");
}

// root/        a/ (g)   f   in -> a   out -> ../outside   rootx is a sibling of root
struct Tree {
  // Members are initialised in the order they are declared, so `box` has to come before `root` and
  // `outside`, which use its path.
  Sandbox box;
  fs::path root = box.top / "w" / "root";
  fs::path outside = box.top / "w" / "outside";
  Tree() {
    write_file(root / "a" / "g", "g");
    write_file(root / "f", "f");
    write_file(outside / "secret", "s");
    write_file(box.top / "w" / "rootx" / "x", "x");
    // A relative link target is read from the folder that holds the link, so "in" means "root/a"
    // and "out" means "w/outside".
    fs::create_directory_symlink("a", root / "in");
    fs::create_directory_symlink("../outside", root / "out");
    fs::create_symlink("nowhere", root / "dangling");
  }
};

TEST(ResolveUnder, ContainsByCanonicalPathAndWholeComponents) {
  Tree t;
  const auto& r = t.root;
  struct Case {
    fs::path rel;
    std::string expect;  // "ok:<path below root>" or the error
  };
  // The last case has its length given so that the NUL byte is kept: the whole text must be
  // refused, not cut down to the existing "f".
  const std::vector<Case> cases = {
      {"", "ok:"},
      {".", "ok:"},
      {"a/g", "ok:a/g"},
      {"in/g", "ok:a/g"},  // a link inside yields its target
      {"a/../f", "ok:f"},
      {r / "f", "ok:f"},  // absolute inside
      {"..", "path escapes the workspace"},
      {"out/secret", "path escapes the workspace"},
      {t.outside / "secret", "path escapes the workspace"},
      {t.box.top / "w" / "rootx" / "x", "path escapes the workspace"},  // prefix, not a component
      {"../rootx/x", "path escapes the workspace"},
      {"missing", "file not found"},
      {t.outside / "missing", "file not found"},  // existence before containment
      {"dangling", "file not found"},
      {std::string("f\0/../..", 8), "file not found"},
  };
  for (const auto& c : cases) {
    auto got = resolve_under(r, c.rel);
    std::string text =
        got ? "ok:" + relative_text(r, *got).value_or("<outside>") : got.error().message();
    EXPECT_EQ(text, c.expect) << c.rel;
  }
  EXPECT_EQ(resolve_under(t.box.top / "nope", "x").error().message(),
            "root unavailable: No such file or directory (os error 2)");
}

TEST(PlainRelative, AcceptsOnlyNormalNames) {
  for (const char* ok : {"a", "a/b", "a//b/", "a/./b", "dir/"})
    EXPECT_TRUE(plain_relative(ok)) << ok;
  for (const char* bad : {"", "/a", "./a", "../a", "a/../b", "..", "."})
    EXPECT_EQ(error_of(plain_relative(bad)), "path must be a plain workspace-relative path") << bad;
}

TEST(WorkspaceRelative, StripsTheRootAndNormalisesBackslashes) {
  Tree t;
  // On Linux a backslash is an ordinary character in a file name, so this is one file in the root,
  // not "b.txt" in a folder "a".
  write_file(t.root / "a\\b.txt", "x");
  EXPECT_EQ(workspace_relative(t.root, t.root / "a\\b.txt"), "a/b.txt");
  EXPECT_EQ(workspace_relative(t.root, t.root / "in" / "g"), "a/g");
  EXPECT_EQ(workspace_relative(t.root, t.outside / "secret"), std::nullopt);
  EXPECT_EQ(workspace_relative(t.root, t.root / "missing"), std::nullopt);
}

TEST(LocateLocal, FindsHomeRelativeAbsoluteAndBasedPaths) {
  Tree t;
  const fs::path& home = t.box.home;
  fs::create_directories(home / "proj");
  write_file(home / "notes.txt", "n");
  auto proj = locate_local(home, "~/proj", std::nullopt);
  ASSERT_TRUE(proj);
  EXPECT_EQ(proj->rel, "proj");
  EXPECT_TRUE(proj->is_dir);
  EXPECT_EQ(to_json(*proj).dump(), R"({"rel":"proj","is_dir":true})");
  EXPECT_EQ(locate_local(home, (home / "notes.txt").string(), std::nullopt)->rel, "notes.txt");
  EXPECT_EQ(locate_local(home, "notes.txt", home)->rel, "notes.txt");
  EXPECT_FALSE(locate_local(home, "~/", std::nullopt));                     // the home itself
  EXPECT_FALSE(locate_local(home, "notes.txt", fs::path("relative/dir")));  // base not absolute
  EXPECT_FALSE(locate_local(home, "notes.txt", std::nullopt));
  EXPECT_FALSE(locate_local(home, (t.outside / "secret").string(), std::nullopt));
  EXPECT_FALSE(locate_local(home, "~/missing", std::nullopt));
}

TEST(LocateUnder, ExactPathFirstThenNewestVisibleMatch) {
  Tree t;
  const auto& r = t.root;
  write_file(r / "results" / "fig.png", "1");
  EXPECT_EQ(locate_under(r, "results/fig.png"), "results/fig.png");

  write_file(r / "old" / "plot.png", "old");
  write_file(r / "new" / "deep" / "plot.png", "new");
  set_mtime(r / "old" / "plot.png", 1'000'000);
  set_mtime(r / "new" / "deep" / "plot.png", 2'000'000);
  // Nothing exists at "results/plot.png", so the search by name runs and picks the match with the
  // later time, 2,000,000 over 1,000,000.
  EXPECT_EQ(locate_under(r, "results/plot.png"), "new/deep/plot.png");

  write_file(r / ".cache" / "only.csv", "x");
  write_file(r / "node_modules" / "only.csv", "x");
  write_file(r / "__pycache__" / "only.csv", "x");
  // Nine folders down is one level beyond the search, and the other three copies lie under
  // left-out names, so "only.csv" is not found at all.
  write_file(r / "1/2/3/4/5/6/7/8/9" / "only.csv", "too deep");
  EXPECT_EQ(locate_under(r, "only.csv"), std::nullopt);
  write_file(r / "1/2/3/4/5/6/7/8" / "deep.csv", "eight down");
  EXPECT_EQ(locate_under(r, "deep.csv"), "1/2/3/4/5/6/7/8/deep.csv");

  EXPECT_EQ(locate_under(r, "Fig.png"), std::nullopt);  // case-sensitive
  // A "fig.png" does exist under "results", yet neither an absolute path nor one with ".." falls
  // back to the search by name.
  EXPECT_EQ(locate_under(r, (t.outside / "fig.png").string()), std::nullopt);
  EXPECT_EQ(locate_under(r, "../fig.png"), std::nullopt);
  EXPECT_EQ(locate_under(r, "out/secret"), std::nullopt);  // links are not entered
  EXPECT_EQ(locate_under(r, "a"), std::nullopt);           // a folder is no match
}

// ---- property test: no generated path reaches outside the root ---------------------------

using Id = std::pair<dev_t, ino_t>;

Id id_of(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  return {st.st_dev, st.st_ino};
}

// Every object reachable under the root without following a link.
std::set<Id> inside_ids(const fs::path& root) {
  std::set<Id> ids;
  struct stat st {};
  ::lstat(root.c_str(), &st);
  ids.insert({st.st_dev, st.st_ino});
  // By default this iterator does not enter linked folders, and `lstat` records a link as itself,
  // so the targets of links are not added through them.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    ::lstat(e.path().c_str(), &st);
    ids.insert({st.st_dev, st.st_ino});
  }
  return ids;
}

// Climbs ".." from a folder descriptor: true when it meets the root before "/".
bool folder_is_under(int fd, Id root, Id top) {
  UniqueFd current(::dup(fd));
  for (int i = 0; i < 4096 && current; ++i) {
    Id here = id_of(current.get());
    if (here == root) return true;
    if (here == top) return false;
    // The open runs before `reset` closes the old descriptor. If it fails, `current` becomes
    // empty, the loop ends and the answer is false.
    current.reset(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return false;
}

// A fixed set of folders with links put in at random places, plus the name parts from which paths
// are generated. A given seed makes the same choices each time.
struct HostileTree {
  Sandbox box{Sandbox::fast_base()};
  fs::path root, outside;
  std::vector<std::string> tokens;

  explicit HostileTree(unsigned seed) {
    std::mt19937 rng(seed);
    root = box.top / "t" / "root";
    outside = box.top / "t" / "outside";
    write_file(outside / "secret", "s");
    write_file(box.top / "t" / "rootx" / "x", "x");
    const std::vector<std::string> dirs = {"a", "a/b", "c", "a/b/d"};
    for (const auto& d : dirs) fs::create_directories(root / d);
    write_file(root / "f", "f");
    write_file(root / "a" / "g", "g");
    // Links of every kind, placed at random folders.
    const std::vector<std::pair<std::string, std::string>> links = {
        {"in", "a"},           {"in_file", "f"},
        {"out", "../outside"}, {"out_abs", outside.string()},
        {"etc", "/etc"},       {"dangling", "nowhere"},
        {"loop1", "loop2"},    {"loop2", "loop1"},
        {"up", "../.."},       {"up3", "../../.."},
        {"self", "."},         {"rootx", "../rootx"}};
    for (const auto& [name, target] : links) {
      const std::string& where = dirs[rng() % dirs.size()];
      // The draw puts about half the links in the root and the rest in a random folder. Position
      // changes meaning: "up" leaves the root when it lies there, but in "a/b/d" its target
      // "../.." is just "a".
      fs::create_symlink(target, root / (rng() % 2 ? where : ".") / name);
    }
    // Dots, separators and escapes in many spellings; one such as "%2e%2e" must count as a plain
    // name, not as a step upwards. Of the two long names, 4,096 bytes exceeds what Linux allows
    // for one component and 255 just fits.
    tokens = {"a",
              "b",
              "c",
              "d",
              "f",
              "g",
              "in",
              "in_file",
              "out",
              "out_abs",
              "etc",
              "dangling",
              "loop1",
              "loop2",
              "up",
              "up3",
              "self",
              "rootx",
              "secret",
              "x",
              "..",
              ".",
              "",
              "...",
              "%2e%2e",
              "%2E%2e%2f",
              "..%2f..",
              "\xef\xbc\x8e\xef\xbc\x8e",
              "\xe2\x80\xa5",
              "..\xe2\x88\x95..",
              "\xc0\xae\xc0\xae",
              "\xff\xfe",
              ". .",
              std::string("a\0..", 4),
              std::string(4096, 'x'),
              std::string(255, 'y'),
              "~",
              "$HOME",
              "\\..\\..",
              "a\\..\\.."};
  }

  // Four of the six draws give a prefix and two give none. After that come 1 to `max_parts`
  // tokens, with about one separator in four doubled and a trailing "/" added one time in five.
  std::string random_path(std::mt19937& rng, int max_parts = 5) {
    std::string out;
    switch (rng() % 6) {
      case 0:
        out = "/";
        break;
      case 1:
        out = root.string() + "/";
        break;
      case 2:
        out = outside.string() + "/";
        break;
      case 3:
        out = "./";
        break;
      default:
        break;
    }
    const int count = 1 + static_cast<int>(rng() % max_parts);
    for (int i = 0; i < count; ++i) {
      if (i) out += rng() % 4 ? "/" : "//";
      out += tokens[rng() % tokens.size()];
    }
    if (rng() % 5 == 0) out += "/";
    return out;
  }
};

TEST(Containment, RandomHostilePathsNeverOpenAnythingOutsideTheRoot) {
  for (unsigned seed : {1u, 2u, 3u}) {
    HostileTree t(seed);
    // Taken once, before any write: opening with O_PATH creates nothing, so the set stays complete
    // during the first loop. The second loop may add folders, which is why it climbs to the root
    // instead of looking identities up here.
    const auto inside = inside_ids(t.root);
    struct stat st {};
    ::stat(t.root.c_str(), &st);
    const Id root_id{st.st_dev, st.st_ino};
    ::stat("/", &st);
    const Id top_id{st.st_dev, st.st_ino};
    std::mt19937 rng(seed * 7919);
    int opened = 0, refused = 0, written = 0;
    for (int i = 0; i < 100'000; ++i) {
      const std::string path = t.random_path(rng);
      auto r = open_under(t.root, fs::path(path), O_PATH);
      if (r) {
        ++opened;
        ASSERT_TRUE(inside.count(id_of(r->fd.get()))) << "escaped with " << path;
        ASSERT_TRUE(lies_within(r->path, t.root)) << path;
      } else {
        ++refused;
      }
    }
    for (int i = 0; i < 100'000; ++i) {
      // Three parts at most keep the number of folders created bounded.
      std::string path = t.random_path(rng, 3);
      if (!path.empty() && path[0] == '/') path.erase(0, 1);  // writes take relative paths
      // The added last name makes the generated path the parent folder, which is what gets opened
      // and checked.
      auto parent = open_write_parent(t.root, fs::path(path + "/target"));
      if (parent) {
        ++written;
        ASSERT_TRUE(folder_is_under(parent->fd.get(), root_id, top_id)) << "escaped with " << path;
        ASSERT_TRUE(lies_within(parent->path, t.root)) << path;
      }
    }
    // Without these minimum counts the test could pass with nothing checked, for instance if each
    // path were refused.
    EXPECT_GT(opened, 1000);
    EXPECT_GT(refused, 1000);
    EXPECT_GT(written, 1000);
    // Nothing was created outside.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.outside), fs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace tep_core::workspace_files
