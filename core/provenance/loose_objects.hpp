#pragma once
// The loose objects of a git repository's object folder, read and written in this process
// as git itself reads and writes them: the bytes "<type> <size>\0<body>", deflated with
// zlib, in `objects/<first two hex digits>/<other 38>`, named by their SHA-1. A snapshot
// that changes a hundred files writes a hundred blobs and as many trees; writing them here
// costs a fraction of what git's own per-object set-up costs, and no child is started.
//
// Only for repositories whose objects git would write the same way (SHA-1 names, no
// shared-repository file modes, no request to sync each object file): the caller decides.
// An object is written to a temporary file in its folder first ("tmp_obj_…", the name git
// gives its own, which `git prune` clears and `git fsck` passes over) and then linked into
// place, so no reader ever sees part of one, and an object that exists is never replaced.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace tep_core::git_snapshot {

// Called at each step of an object's write: "<type>.written" once the temporary file holds
// the whole object, "<type>.placed" once it is in place. Only the crash tests' driver sets
// one, to end the process at such a step; by default nothing is called.
using ObjectStep = void (*)(std::string_view step);
void set_object_step_hook(ObjectStep hook);
// Calls the hook, when one is set, with `step`: the steps of a pack ("pack.written", …).
void object_step(std::string_view step);

// An object name's 40 lower-case hexadecimal digits from its 20 raw bytes, and back
// (nothing for text that is not 40 such digits).
std::string hex_of(std::string_view raw);
std::optional<std::string> raw_of(std::string_view hex);

class LooseObjects {
 public:
  // `objects` is the repository's object folder (`.git/objects`).
  explicit LooseObjects(std::filesystem::path objects);
  ~LooseObjects();
  LooseObjects(const LooseObjects&) = delete;
  LooseObjects& operator=(const LooseObjects&) = delete;

  // Stores the object unless a loose object of its name exists (whose time is then
  // renewed, as git does, so a prune of old unreachable objects spares it until it is
  // referenced). Answers the object's 20-byte raw name.
  [[nodiscard]] Result<std::string> write(std::string_view type, std::string_view body);

  // The regular file at `path` stored as a blob, as `git hash-object -w` stores it when no
  // attribute or setting converts its bytes; a link is not followed. Nothing when it is
  // not a regular file, or holds `limit` bytes or more, by the time it is opened.
  struct FileBlob {
    std::string raw;
    bool executable = false;
  };
  [[nodiscard]] Result<std::optional<FileBlob>> write_file(const std::filesystem::path& path,
                                                           std::uint64_t limit);

  // The body of the loose object named `raw` (20 bytes), or nothing when no loose object
  // has that name (it may be packed, or in another store). An object whose stream is
  // damaged, whose size is not the one its header gives, or that is not of `type` is an
  // error.
  [[nodiscard]] Result<std::optional<std::string>> read(std::string_view raw,
                                                        std::string_view type);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tep_core::git_snapshot
