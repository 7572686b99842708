#pragma once
// The proxy the desktop is set to use, for the "system" proxy mode.
//
// On the product's original platform this is the answer of `scutil --proxy`; that parser
// is kept as a pure function and is tried first when the tool exists. On Linux the source
// is GNOME's `org.gnome.system.proxy` settings, read with one `gsettings` call. No tool, no
// schema, or no manual proxy configured means no system proxy. Automatic configuration
// (PAC files) is not read by either source.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tep_core::system_proxy {

struct SystemProxy {
  std::string url;                      // "http://{host}:{port}"
  std::vector<std::string> exceptions;  // hosts that bypass the proxy
};

// The enabled HTTPS entry, else the enabled HTTP entry, of `scutil --proxy` output, as
// "http://{host}:{port}"; nothing when neither is enabled and complete.
std::optional<std::string> parse_scutil_proxy(std::string_view text);

// The manual proxy in `gsettings list-recursively org.gnome.system.proxy` output: mode
// 'manual' with a non-empty HTTPS host and a port, else the same of HTTP; the exceptions
// are the ignore-hosts list. Nothing in any other mode.
std::optional<SystemProxy> parse_gsettings_proxy(std::string_view text);

namespace platform {

// Runs the platform's source and answers its proxy; blocks until the tool has ended.
std::optional<SystemProxy> detect();

// Replaces detect() with `fake` (tests); an empty function restores the real one.
void set_detector_for_tests(std::function<std::optional<SystemProxy>()> fake);

}  // namespace platform

}  // namespace tep_core::system_proxy
