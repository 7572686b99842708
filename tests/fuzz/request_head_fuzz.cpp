// Fuzz target of the local servers' request reader: whatever bytes a client sends before
// its credential is checked, the reader never crashes, never reads past its limits, and a
// head it accepts has a method, a path and at most the allowed number of headers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base/http_server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace gw = tep_core::http_server;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  gw::Limits limits;
  limits.max_line = 256;
  limits.max_headers = 8;
  limits.max_head = 1024;
  // The same bytes as a head still arriving, the way the accept thread reads them: it may
  // need more bytes, but it never accepts what the whole bytes refuse.
  gw::StringLineSource arriving(bytes, true);
  auto partial = gw::read_head(arriving, limits);
  if (partial && arriving.position() > bytes.size()) std::abort();
  gw::StringLineSource source(bytes);
  auto request = gw::read_head(source, limits);
  if (partial && !request) std::abort();
  if (!request) return 0;
  if (request->strict && request->minor_version < 0) std::abort();
  if (request->method.empty() || request->headers.size() > limits.max_headers) std::abort();
  std::size_t head = request->method.size() + request->path.size() + request->query.size();
  for (const auto& [name, value] : request->headers) {
    if (name.size() + value.size() > limits.max_line) std::abort();
    head += name.size() + value.size();
  }
  if (head > limits.max_head) std::abort();
  // The query reader takes any text.
  (void)gw::Request::query_get(request->query, "token");
  (void)gw::form_decode(request->path);
  return 0;
}
