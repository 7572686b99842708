// Fuzz target of the local servers' request reader: whatever bytes a client sends before
// its credential is checked, the reader never crashes, never reads past its limits, and a
// head it accepts has a method, a path and at most the allowed number of headers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/gateway/connection.hpp"
#include "core/gateway/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace gw = tep_core::gateway;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  gw::Limits limits;
  limits.max_line = 256;
  limits.max_headers = 8;
  limits.max_head = 1024;
  gw::StringLineSource source(bytes);
  auto request = gw::read_head(source, limits);
  if (!request) return 0;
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
