#include "core/env/debug_log.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <span>
#include <string>
#include <vector>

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

// The log stays open between records: opening, checking and closing it for every record
// cost more than the write itself, and the engine's standard-error reader writes one record
// per line. One process keeps one log open (the data folder of the latest record), guarded
// by one mutex; the object is never destroyed, so a thread still logging while the process
// ends finds it intact.
struct OpenLog {
  std::mutex mutex;
  std::filesystem::path path;
  UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
};

OpenLog& open_log_slot() {
  static OpenLog* slot = new OpenLog();
  return *slot;
}

// Makes `log` hold the file the path names now and answers that file's size, or -1 when
// there is no log to write to. The path is looked at for every batch of records, so a log
// that was removed, replaced or rewritten by someone else is noticed: a different file is
// opened afresh, and the size is what the file holds, not what this process wrote.
off_t prepare(OpenLog& log, const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / "debug.log";
  if (log.path != path) {
    log.fd.reset();
    log.path = path;
  }
  struct stat named {};
  if (::lstat(path.c_str(), &named) == 0) {
    if (log.fd && named.st_dev == log.device && named.st_ino == log.inode) return named.st_size;
  } else if (errno == ENOENT) {
    // The log, or its folder, does not exist (yet, or any more).
    (void)tep_core::ensure_dirs(data_dir, tep_core::FileMode::Private);
  }
  // Without blocking: a planted FIFO must not hold the writer, and anything but a regular
  // file is no log.
  log.fd.reset(open_log(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK));
  struct stat opened {};
  if (!log.fd || ::fstat(log.fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    log.fd.reset();
    return -1;
  }
  log.device = opened.st_dev;
  log.inode = opened.st_ino;
  return opened.st_size;
}

// Writes whole records in one call, so records from concurrent writers (other threads hold
// the mutex, other processes append too) never interleave.
bool write_all(int fd, std::string_view rest) {
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void add_record(std::string& out, std::string_view time, std::string_view prefix,
                std::string_view text) {
  out += time;
  out += ' ';
  out += prefix;
  out += text;
  out += '\n';
}

void append_records(const std::filesystem::path& data_dir, std::string_view prefix,
                    std::span<const std::string_view> texts) {
  // A batch is written in pieces of about this size, which keeps the memory of one batch
  // bounded and the cut decision close to the record.
  constexpr std::size_t kPiece = 64 * 1024;
  OpenLog& log = open_log_slot();
  std::lock_guard lock(log.mutex);
  off_t size = prepare(log, data_dir);
  if (size < 0) return;
  // The records of one call arrived together and carry one time.
  const std::string time = std::to_string(tep_core::now_ms());
  std::string pending;
  for (std::string_view text : texts) {
    // The size is the file's at the start of the batch plus what this batch wrote, so the
    // cut happens before the same record as when every record was a call of its own.
    if (size + static_cast<off_t>(pending.size()) > kCutAbove) {
      if (!write_all(log.fd.get(), pending)) return;
      pending.clear();
      cut_if_large(log.path);
      struct stat after {};
      if (::fstat(log.fd.get(), &after) != 0) return;
      size = after.st_size;
    }
    add_record(pending, time, prefix, text);
    if (pending.size() >= kPiece) {
      if (!write_all(log.fd.get(), pending)) return;
      size += static_cast<off_t>(pending.size());
      pending.clear();
    }
  }
  (void)write_all(log.fd.get(), pending);
}

}  // namespace

void append_at(const std::filesystem::path& data_dir, std::string_view text) {
  const std::string_view one[] = {text};
  append_records(data_dir, {}, one);
}

void append_lines(const env::Env& env, std::string_view prefix,
                  std::span<const std::string> texts) {
  std::vector<std::string_view> views(texts.begin(), texts.end());
  append_records(env.data_dir(), prefix, views);
}

void append(const env::Env& env, std::string_view text) { append_at(env.data_dir(), text); }

}  // namespace tep_core::debug_log
