#pragma once
// Why one step of reading a source failed, and how far the failure reaches: a passing
// trouble worth waiting for (`Retry`), one the user must fix before anything more can be
// read (`Halt`), or one of this very folder or document (`Skip`). Browsing hands on only
// the message; the brain reading acts on the kind.
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "core/cloud/http_core.hpp"

namespace tep_core::brain_reading {

enum class FaultKind { Retry, Halt, Skip };

struct Fault {
  FaultKind kind = FaultKind::Skip;
  std::string message;

  bool operator==(const Fault&) const = default;
};

template <class T>
using Faulted = tl::expected<T, Fault>;

inline tl::unexpected<Fault> fault(FaultKind kind, std::string message) {
  return tl::unexpected(Fault{kind, std::move(message)});
}

// A call to the biome's brain.
Fault server(const cloud::SweepError& error);
// A connected-services listing; `code` is the error code that means "not connected",
// answered as `Halt` with `replacement`.
Fault listing(const cloud::SweepError& error, std::string_view code, std::string_view replacement);
// A Google Drive reader.
Fault google(const cloud::SweepError& error);

}  // namespace tep_core::brain_reading

namespace tep_core {

// Lets TRY pass a fault on out of a function that answers `Faulted`.
inline tl::unexpected<brain_reading::Fault> fail(brain_reading::Fault fault) {
  return tl::unexpected<brain_reading::Fault>(std::move(fault));
}

}  // namespace tep_core
