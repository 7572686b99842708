#include "core/provenance/pack_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include <fmt/core.h>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/provenance/loose_objects.hpp"

namespace tep_core::git_snapshot {

namespace fs = std::filesystem;

namespace {

void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void put_be64(std::string& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

int type_code(std::string_view type) {
  if (type == "commit") return 1;
  if (type == "tree") return 2;
  if (type == "blob") return 3;
  return 0;
}

bool read_exactly_at(int fd, char* out, std::size_t size, off_t at) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = ::pread(fd, out + done, size - done, at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// A temporary file in `folder` named "<prefix><random>", made read-only (as git leaves its
// pack files) under the umask; the descriptor may still write.
Result<std::pair<UniqueFd, fs::path>> temporary_in(const fs::path& folder,
                                                   std::string_view prefix) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path path = folder / (std::string(prefix) + random_hex(6));
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0444));
    if (fd) return std::pair<UniqueFd, fs::path>{std::move(fd), std::move(path)};
    if (errno != EEXIST) break;
  }
  return fail(fmt::format("could not write into {}: {}", folder.string(), os_error_text(errno)));
}

// Links `temporary` into place as `final_path` (an existing file of that name, which holds
// the same bytes since the name is their digest, stays) and removes the temporary name.
Status place(const fs::path& temporary, const fs::path& final_path) {
  if (::link(temporary.c_str(), final_path.c_str()) != 0 && errno != EEXIST) {
    if (::rename(temporary.c_str(), final_path.c_str()) != 0) {
      return fail(fmt::format("could not place {}: {}", final_path.string(), os_error_text(errno)));
    }
    return {};
  }
  ::unlink(temporary.c_str());
  return {};
}

}  // namespace

struct PackEntryMaker::Impl {
  z_stream deflater{};
  bool ready = false;
  ~Impl() {
    if (ready) deflateEnd(&deflater);
  }
};

PackEntryMaker::PackEntryMaker() : impl_(std::make_unique<Impl>()) {}
PackEntryMaker::~PackEntryMaker() = default;

Result<PackedObject> PackEntryMaker::make(std::string_view type, std::string_view object) {
  const int code = type_code(type);
  const std::size_t nul = object.find('\0');
  if (code == 0 || nul == std::string_view::npos) return fail("not an object that packs");
  const std::string_view body = object.substr(nul + 1);
  PackedObject out;
  out.raw = sha1_raw(object);
  // The entry's header: the type and the body's size, four bits of it first, then seven
  // to a byte, each byte but the last with its high bit set.
  std::uint64_t size = body.size();
  unsigned char byte = static_cast<unsigned char>((code << 4) | (size & 15));
  size >>= 4;
  while (size != 0) {
    out.entry.push_back(static_cast<char>(byte | 0x80));
    byte = static_cast<unsigned char>(size & 0x7f);
    size >>= 7;
  }
  out.entry.push_back(static_cast<char>(byte));
  // Level 1, git's own for loose objects: the first snapshot of a big tree is mostly the
  // time taken to read and deflate its files.
  z_stream& deflater = impl_->deflater;
  if (!impl_->ready) {
    if (deflateInit(&deflater, 1) != Z_OK) return fail("could not set up zlib");
    impl_->ready = true;
  } else if (deflateReset(&deflater) != Z_OK) {
    return fail("could not set up zlib");
  }
  const std::size_t header = out.entry.size();
  out.entry.resize(header + deflateBound(&deflater, body.size()));
  deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  deflater.avail_in = static_cast<uInt>(body.size());
  deflater.next_out = reinterpret_cast<Bytef*>(out.entry.data() + header);
  deflater.avail_out = static_cast<uInt>(out.entry.size() - header);
  if (deflate(&deflater, Z_FINISH) != Z_STREAM_END) return fail("could not deflate an object");
  out.entry.resize(header + deflater.total_out);
  out.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out.entry.data()),
                                             static_cast<uInt>(out.entry.size())));
  return out;
}

struct PackWriter::Impl {
  fs::path folder;  // objects/pack
  UniqueFd fd;
  fs::path temporary;
  std::string buffer;         // bytes not yet written, from `written` on
  std::uint64_t written = 0;  // bytes in the file
  struct Listed {
    std::string raw;
    std::uint32_t crc;
    std::uint64_t offset;
  };
  std::vector<Listed> listed;
  std::unordered_set<std::string> names;
  std::vector<fs::path> leftovers;  // temporary files to remove should the pack not finish

  ~Impl() {
    for (const auto& path : leftovers) ::unlink(path.c_str());
  }

  Status flush() {
    if (buffer.empty()) return {};
    TRY_STATUS(write_all(fd.get(), buffer));
    written += buffer.size();
    buffer.clear();
    return {};
  }

  Status open() {
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail(fmt::format("could not make {}: {}", folder.string(), os_error_text(errno)));
    }
    auto [made, path] = TRY(temporary_in(folder, "tmp_pack_"));
    fd = std::move(made);
    temporary = path;
    leftovers.push_back(std::move(path));
    // The header's count is written once it is known.
    buffer.assign("PACK\0\0\0\2\0\0\0\0", 12);
    return {};
  }
};

PackWriter::PackWriter(fs::path objects) : impl_(std::make_unique<Impl>()) {
  impl_->folder = std::move(objects) / "pack";
}

PackWriter::~PackWriter() = default;

std::size_t PackWriter::count() const { return impl_->listed.size(); }

Status PackWriter::add(const PackedObject& object) {
  if (!impl_->names.insert(object.raw).second) return {};
  if (!impl_->fd) TRY_STATUS(impl_->open());
  impl_->listed.push_back({object.raw, object.crc, impl_->written + impl_->buffer.size()});
  impl_->buffer += object.entry;
  if (impl_->buffer.size() >= (1U << 20)) TRY_STATUS(impl_->flush());
  return {};
}

Result<fs::path> PackWriter::finish() {
  Impl& pack = *impl_;
  if (pack.listed.empty()) return fs::path();
  auto failed = [&](const std::string& what) {
    return fail(fmt::format("could not write the pack {}: {}", pack.temporary.string(), what));
  };
  TRY_STATUS(pack.flush());
  std::string count;
  put_be32(count, static_cast<std::uint32_t>(pack.listed.size()));
  if (::pwrite(pack.fd.get(), count.data(), 4, 8) != 4) return failed(os_error_text(errno));
  // The pack's name is the digest of everything in it, read back once the header holds the
  // count.
  Sha1 digest;
  std::string chunk(1U << 20, '\0');
  for (std::uint64_t at = 0; at < pack.written;) {
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), pack.written - at));
    if (!read_exactly_at(pack.fd.get(), chunk.data(), size, static_cast<off_t>(at))) {
      return failed("it could not be read back");
    }
    digest.update(std::string_view(chunk.data(), size));
    at += size;
  }
  const std::string pack_sum = digest.finish_raw();
  if (auto wrote = write_all(pack.fd.get(), pack_sum); !wrote)
    return failed(wrote.error().message());
  if (::fsync(pack.fd.get()) != 0) return failed(os_error_text(errno));

  // The index: the fan-out table, the names in order, their CRC-32s, their offsets (those
  // past 2 GiB in a table of 64-bit ones), the pack's digest and the index's own.
  std::sort(pack.listed.begin(), pack.listed.end(),
            [](const Impl::Listed& a, const Impl::Listed& b) { return a.raw < b.raw; });
  std::string index("\377tOc\0\0\0\2", 8);
  std::size_t at = 0;
  for (int first = 0; first < 256; ++first) {
    while (at < pack.listed.size() && static_cast<unsigned char>(pack.listed[at].raw[0]) == first) {
      ++at;
    }
    put_be32(index, static_cast<std::uint32_t>(at));
  }
  for (const auto& each : pack.listed) index += each.raw;
  for (const auto& each : pack.listed) put_be32(index, each.crc);
  std::vector<std::uint64_t> large;
  for (const auto& each : pack.listed) {
    if (each.offset < 0x80000000ULL) {
      put_be32(index, static_cast<std::uint32_t>(each.offset));
    } else {
      put_be32(index, 0x80000000U | static_cast<std::uint32_t>(large.size()));
      large.push_back(each.offset);
    }
  }
  for (std::uint64_t offset : large) put_be64(index, offset);
  index += pack_sum;
  index += sha1_raw(index);
  auto [index_fd, index_temporary] = TRY(temporary_in(pack.folder, "tmp_idx_"));
  pack.leftovers.push_back(index_temporary);
  if (auto wrote = write_all(index_fd.get(), index); !wrote) return failed(wrote.error().message());
  if (::fsync(index_fd.get()) != 0) return failed(os_error_text(errno));
  index_fd.reset();
  pack.fd.reset();
  object_step("pack.written");

  const std::string name = "pack-" + hex_of(pack_sum);
  const fs::path final_pack = pack.folder / (name + ".pack");
  TRY_STATUS(place(pack.temporary, final_pack));
  // Ended here, the pack stays without its index: git never reads it, and a later pack of
  // the same objects in the same order has the same name and takes it over.
  object_step("pack.between");
  TRY_STATUS(place(index_temporary, pack.folder / (name + ".idx")));
  pack.leftovers.clear();
  object_step("pack.placed");
  return final_pack;
}

}  // namespace tep_core::git_snapshot
