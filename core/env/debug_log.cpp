#include "core/env/debug_log.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/env/env.hpp"

namespace tep_core::debug_log {

namespace {

constexpr off_t kCutAbove = 4 * 1024 * 1024;
constexpr off_t kKeep = 2 * 1024 * 1024;

int open_log(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Keeps only the last 2 MiB of a log grown past 4 MiB. This is a plain rewrite in place:
// the log is diagnostic, and a record lost to a crash in the middle of the cut costs
// nothing that matters.
void cut_if_large(const std::filesystem::path& path) {
  UniqueFd fd(open_log(path, O_RDWR));
  if (!fd) return;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= kCutAbove) {
    return;
  }
  std::string tail(static_cast<std::size_t>(kKeep), '\0');
  std::size_t filled = 0;
  const off_t start = info.st_size - kKeep;
  while (filled < tail.size()) {
    ssize_t n = ::pread(fd.get(), tail.data() + filled, tail.size() - filled,
                        start + static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    filled += static_cast<std::size_t>(n);
  }
  std::size_t written = 0;
  while (written < tail.size()) {
    ssize_t n = ::pwrite(fd.get(), tail.data() + written, tail.size() - written,
                         static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
  (void)::ftruncate(fd.get(), kKeep);
}

}  // namespace

void append_at(const std::filesystem::path& data_dir, std::string_view text) {
  (void)tep_core::ensure_dirs(data_dir, tep_core::FileMode::Private);
  const std::filesystem::path path = data_dir / "debug.log";
  cut_if_large(path);

  std::string record = std::to_string(tep_core::now_ms());
  record.reserve(record.size() + text.size() + 2);
  record += ' ';
  record += text;
  record += '\n';

  UniqueFd fd(open_log(path, O_WRONLY | O_APPEND | O_CREAT));
  if (!fd) return;
  // One write per record, so records from concurrent writers never interleave.
  std::string_view rest(record);
  while (!rest.empty()) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void append(const env::Env& env, std::string_view text) { append_at(env.data_dir(), text); }

}  // namespace tep_core::debug_log
