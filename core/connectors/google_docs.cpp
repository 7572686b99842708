#include "core/connectors/google_docs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/base/files.hpp"
#include "core/base/json.hpp"

namespace tep_core::google_docs {

namespace {

bool valid_doc_id(const std::string& id) {
  if (id.size() < 10 || id.size() > 200) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<GdocRef> read_gdoc(const std::filesystem::path& path) {
  const int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return std::nullopt;
  // One byte past the limit tells a file that is too large from one that fits.
  std::string bytes;
  char buffer[8192];
  while (bytes.size() <= kPointerLimit) {
    const ssize_t n = retry_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (bytes.size() > kPointerLimit) return std::nullopt;
  auto value = json::parse(bytes);
  if (!value || !value->is_object()) return std::nullopt;
  const auto id = value->find("doc_id");
  if (id == value->end() || !id->is_string() || !valid_doc_id(id->get<std::string>()))
    return std::nullopt;
  GdocRef out{id->get<std::string>(), std::nullopt};
  const auto email = value->find("email");
  if (email != value->end() && email->is_string() && !email->get<std::string>().empty())
    out.email = email->get<std::string>();
  return out;
}

}  // namespace tep_core::google_docs
