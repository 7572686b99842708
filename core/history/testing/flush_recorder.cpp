// Preloaded (LD_PRELOAD) into a child by the merge's crash tests: every folder the child
// creates with mkdir and every descriptor it synchronises with fsync is appended, one
// line each ("mkdir {path}", "fsync {path}"), to the file FLUSH_RECORD names, so a test
// can tell whether a new folder's entry was put on storage before the child was killed.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

void record(const std::string& line) {
  const char* file = std::getenv("FLUSH_RECORD");
  if (file == nullptr) return;
  const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

std::string path_of(int fd) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  return length < 0 ? std::string("?") : std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  const int result = real(fd);
  if (result == 0) record("fsync " + path_of(fd));
  return result;
}

extern "C" int mkdir(const char* path, mode_t mode) {
  using Mkdir = int (*)(const char*, mode_t);
  static const auto real = reinterpret_cast<Mkdir>(::dlsym(RTLD_NEXT, "mkdir"));
  const int result = real(path, mode);
  if (result == 0) record(std::string("mkdir ") + path);
  return result;
}
