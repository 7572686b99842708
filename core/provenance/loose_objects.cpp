#include "core/provenance/loose_objects.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fmt/core.h>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/os_error.hpp"

namespace tep_core::git_snapshot {

namespace fs = std::filesystem;

namespace {

std::atomic<ObjectStep> step_hook{nullptr};

void step(std::string_view type, std::string_view what) {
  if (ObjectStep hook = step_hook.load(); hook != nullptr) {
    hook(fmt::format("{}.{}", type, what));
  }
}

// Reads exactly `size` bytes from `fd` into `out` from `at` on; false when the file ended
// sooner or could not be read.
bool read_exactly(int fd, char* out, std::size_t size) {
  for (std::size_t at = 0; at < size;) {
    const ssize_t got = ::read(fd, out + at, size - at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

void set_object_step_hook(ObjectStep hook) { step_hook.store(hook); }

void object_step(std::string_view what) {
  if (ObjectStep hook = step_hook.load(); hook != nullptr) hook(what);
}

std::string hex_of(std::string_view raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char c : raw) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::optional<std::string> raw_of(std::string_view hex) {
  if (hex.size() != 40) return std::nullopt;
  std::string out(20, '\0');
  for (std::size_t i = 0; i < 20; ++i) {
    int value = 0;
    for (char c : hex.substr(2 * i, 2)) {
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        value |= c - 'a' + 10;
      } else {
        return std::nullopt;
      }
    }
    out[i] = static_cast<char>(value);
  }
  return out;
}

// One deflate and one inflate stream for all the objects of a snapshot: setting a stream
// up allocates some hundred kilobytes, which would otherwise be most of a small object's
// cost.
struct LooseObjects::Impl {
  fs::path objects;
  z_stream deflater{};
  z_stream inflater{};
  bool deflater_ready = false;
  bool inflater_ready = false;
  int deflater_level = 0;
  std::string packed;  // the deflated bytes of the object being written

  ~Impl() {
    if (deflater_ready) deflateEnd(&deflater);
    if (inflater_ready) inflateEnd(&inflater);
  }

  // `object` is the whole "<type> <size>\0<body>".
  Result<std::string> store(std::string_view type, const std::string& object) {
    const std::string raw = sha1_raw(object);
    const std::string hex = hex_of(raw);
    const fs::path folder = objects / hex.substr(0, 2);
    const fs::path final_path = folder / hex.substr(2);
    if (::access(final_path.c_str(), F_OK) == 0) {
      (void)::utimensat(AT_FDCWD, final_path.c_str(), nullptr, 0);
      return raw;
    }
    // Blobs at level 1, git's own default for loose objects. Trees are stored without
    // compression (a valid zlib stream all the same): they are mostly object names, which
    // do not compress, and deflating a hundred folders of a thousand entries would cost
    // more than all the rest of a snapshot.
    const int level = type == "tree" ? Z_NO_COMPRESSION : 1;
    if (!deflater_ready) {
      if (deflateInit(&deflater, level) != Z_OK) return fail("could not set up zlib");
      deflater_ready = true;
      deflater_level = level;
    } else if (deflateReset(&deflater) != Z_OK) {
      return fail("could not set up zlib");
    }
    if (level != deflater_level) {
      if (deflateParams(&deflater, level, Z_DEFAULT_STRATEGY) != Z_OK) {
        return fail("could not set up zlib");
      }
      deflater_level = level;
    }
    packed.resize(deflateBound(&deflater, object.size()));
    deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(object.data()));
    deflater.avail_in = static_cast<uInt>(object.size());
    deflater.next_out = reinterpret_cast<Bytef*>(packed.data());
    deflater.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&deflater, Z_FINISH) != Z_STREAM_END) return fail("could not deflate an object");
    packed.resize(deflater.total_out);

    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail(fmt::format("could not make {}: {}", folder.string(), os_error_text(errno)));
    }
    // Read-only, as git leaves its own, and no more readable than the umask lets a file
    // be: the mode is given when the file is made (the kernel applies the umask), and the
    // descriptor made with it may still write.
    std::string temporary;
    UniqueFd fd;
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
      temporary = (folder / ("tmp_obj_" + random_hex(6))).string();
      fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444));
      if (!fd && errno != EEXIST) break;
    }
    if (!fd)
      return fail(
          fmt::format("could not write into {}: {}", folder.string(), os_error_text(errno)));
    auto drop = [&](std::string why) -> Result<std::string> {
      ::unlink(temporary.c_str());
      return fail(fmt::format("could not write the object {}: {}", hex, why));
    };
    if (auto wrote = write_all(fd.get(), packed); !wrote) return drop(wrote.error().message());
    if (::close(fd.release()) != 0) return drop(os_error_text(errno));
    step(type, "written");
    // A link never replaces an existing file: an object of this name that appeared since
    // the look above stays as it is (its bytes are the same). Where the file system has
    // no links, the rename is the fall-back git uses too.
    if (::link(temporary.c_str(), final_path.c_str()) != 0 && errno != EEXIST) {
      if (::rename(temporary.c_str(), final_path.c_str()) != 0) return drop(os_error_text(errno));
    } else {
      ::unlink(temporary.c_str());
    }
    step(type, "placed");
    return raw;
  }
};

LooseObjects::LooseObjects(fs::path objects) : impl_(std::make_unique<Impl>()) {
  impl_->objects = std::move(objects);
}

LooseObjects::~LooseObjects() = default;

Result<std::string> LooseObjects::write(std::string_view type, std::string_view body) {
  std::string object = fmt::format("{} {}", type, body.size());
  object.push_back('\0');
  object.append(body);
  return impl_->store(type, object);
}

Result<std::optional<LooseObjects::FileBlob>> LooseObjects::write_file(const fs::path& path,
                                                                       std::uint64_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    if (errno == ELOOP || errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return fail(fmt::format("could not read {}: {}", path.string(), os_error_text(errno)));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return fail(fmt::format("could not read {}: {}", path.string(), os_error_text(errno)));
  }
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) >= limit) {
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  std::string object = fmt::format("blob {}", size);
  object.push_back('\0');
  const std::size_t header = object.size();
  object.resize(header + size);
  // A file that shrinks while it is read cannot be stored as it stood; the caller then
  // lets git stage it.
  if (!read_exactly(fd.get(), object.data() + header, size)) return std::nullopt;
  FileBlob blob;
  blob.raw = TRY(impl_->store("blob", object));
  blob.executable = (info.st_mode & S_IXUSR) != 0;
  return blob;
}

Result<std::optional<std::string>> LooseObjects::read(std::string_view raw, std::string_view type) {
  const std::string hex = hex_of(raw);
  const fs::path path = impl_->objects / hex.substr(0, 2) / hex.substr(2);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return fail(fmt::format("could not read the object {}: {}", hex, os_error_text(errno)));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail(fmt::format("could not read the object {}", hex));
  }
  std::string packed(static_cast<std::size_t>(info.st_size), '\0');
  if (!read_exactly(fd.get(), packed.data(), packed.size())) {
    return fail(fmt::format("could not read the object {}", hex));
  }
  z_stream& inflater = impl_->inflater;
  if (!impl_->inflater_ready) {
    if (inflateInit(&inflater) != Z_OK) return fail("could not set up zlib");
    impl_->inflater_ready = true;
  } else if (inflateReset(&inflater) != Z_OK) {
    return fail("could not set up zlib");
  }
  inflater.next_in = reinterpret_cast<Bytef*>(packed.data());
  inflater.avail_in = static_cast<uInt>(packed.size());
  std::string object(std::max<std::size_t>(packed.size() * 4, 256), '\0');
  int status = Z_OK;
  while (true) {
    inflater.next_out = reinterpret_cast<Bytef*>(object.data() + inflater.total_out);
    inflater.avail_out = static_cast<uInt>(object.size() - inflater.total_out);
    status = inflate(&inflater, Z_NO_FLUSH);
    if (status == Z_STREAM_END) break;
    if (status != Z_OK && status != Z_BUF_ERROR) break;
    if (inflater.avail_out != 0) break;  // the input ended before the stream did
    object.resize(object.size() * 2);
  }
  if (status != Z_STREAM_END || inflater.avail_in != 0) {
    return fail(fmt::format("the object {} is damaged", hex));
  }
  object.resize(inflater.total_out);
  const std::size_t nul = object.find('\0');
  const std::string expected_header = fmt::format("{} ", type);
  if (nul == std::string::npos || !object.starts_with(expected_header)) {
    return fail(fmt::format("the object {} is not a {}", hex, type));
  }
  // zlib's own check sum has found a damaged file by now; the name is not hashed again
  // (git does not either when it reads an object).
  if (object.substr(expected_header.size(), nul - expected_header.size()) !=
      std::to_string(object.size() - nul - 1)) {
    return fail(fmt::format("the object {} is damaged", hex));
  }
  return object.substr(nul + 1);
}

}  // namespace tep_core::git_snapshot
