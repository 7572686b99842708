// Fuzz target of the engine configuration reader: whatever bytes a person or a tool
// leaves in the file, the reader never crashes, and a document it accepts serialises to
// strict JSON that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/base/json.hpp"
#include "core/engine_config/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = tep_core::engine_config::parse_config(text);
  if (!document) return 0;
  if (!document->is_object()) std::abort();
  const std::string written = tep_core::engine_config::serialise(*document);
  auto reread = tep_core::json::parse(written);
  if (!reread || !reread->is_object()) {
    std::fprintf(stderr, "serialised form is not JSON:\n%s\n", written.c_str());
    std::abort();
  }
  if (tep_core::engine_config::serialise(*reread) != written) std::abort();
  return 0;
}
