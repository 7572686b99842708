#pragma once
// The client of one biome's files endpoint, `{base}/api/desktop/lab/projects/{id}/files`:
// the file list (and the cloud's answer that the biome is gone), and the four single-file
// changes the reconcile makes. Every request first re-checks the cloud operation, so a
// switch-off in any process stops the sync at its next request; redirects are never
// followed, the connection is kept between requests, and no request is retried.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "core/base/http_client.hpp"
#include "core/biome/local_ops.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"

namespace tep_core::biome_files {

struct Synced {
  std::uint64_t changed = 0;
  bool writable = false;
};
struct Removed {
  std::string removed;  // the cloud's removal id
  bool deleted = false;
};
using FilesSync = std::variant<Synced, Removed>;

class FilesApi : public Originals {
 public:
  [[nodiscard]] static Result<FilesApi> create(const std::string& base_url, const std::string& lab,
                                               const std::string& token,
                                               const cloud::Operation& operation);

  // The paths the cloud lists (a 410 is an error here).
  [[nodiscard]] Result<std::set<std::string>> paths();
  // Lists the files with the confirm-access header and reconciles the folder.
  [[nodiscard]] Result<FilesSync> sync(const std::filesystem::path& project,
                                       const std::filesystem::path& biome,
                                       const std::function<void(std::string_view)>& fault = {});

  Status trash(const std::string& path, const std::string& digest) override;
  Status rename(const std::string& from, const std::string& to, const std::string& digest) override;
  Result<std::string> upload(const std::string& path, UniqueFd file,
                             const std::optional<std::string>& base) override;
  Status download(const std::string& path, int file) override;

  Status check() const { return operation_->check(); }

 private:
  FilesApi(HttpClient client, std::string url, const std::string& token,
           const cloud::Operation& operation)
      : client_(std::move(client)), url_(std::move(url)), token_(&token), operation_(&operation) {}
  [[nodiscard]] Result<HttpRequest> req_to(std::string method,
                                           const std::optional<std::string>& path,
                                           const std::optional<std::string>& to) const;
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request,
                                          const HttpBodyHandler& on_body = nullptr);
  // A change answered 2xx must not be a web page: a wrong base address that serves one
  // would otherwise count as done.
  [[nodiscard]] Status changed(const HttpResponse& answer) const;

  HttpClient client_;
  std::string url_;
  const std::string* token_;
  const cloud::Operation* operation_;
};

// "Quamor returned HTTP {status}".
std::string status_text(long status);
// The 410 answer of the list request: the removal id (8-4-4-4-12) and the deleted flag.
[[nodiscard]] Result<Removed> removal_answer(std::string_view body);

}  // namespace tep_core::biome_files
