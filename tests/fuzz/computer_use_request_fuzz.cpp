// Request lines of the computer-use helper's socket, fed to its decoder and its request
// handler over the fake backend. The helper must never crash, and every line that decodes
// gets exactly one answer line carrying the request's id.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "native/computer-use-macos/app/socket_listener.hpp"
#include "native/computer-use-macos/app/testing/fake_backend.hpp"

namespace {

using tep_computer_use::SocketListener;

// Both statics are built on the first call and reused for every later input, so state that one
// request leaves in them can affect later ones in the same process. The listener is never deleted,
// so its destructor does not run at exit.
SocketListener& listener() {
  static tep_computer_use::testing::FakeBackend backend(
      tep_core::json::parse(
          R"({"apps":[{"name":"Editor","bundleId":"org.example.editor","pid":10},)"
          R"({"name":"Bitwarden","bundleId":"com.bitwarden.desktop","pid":11}],"frontmost":10,)"
          R"("windows":[{"number":5,"pid":10,"title":"doc","x":0,"y":0,"width":400,"height":300}],)"
          R"("screens":[{"x":0,"y":0,"width":1920,"height":1080}],"accessibilityTrusted":true,)"
          R"("trees":{"10":{"role":"AXApplication","attrs":{"AXFocusedUIElement":{"element":2}},)"
          R"("children":[{"role":"AXWindow","attrs":{"AXTitle":"doc","AXWindowNumber":5},)"
          R"("children":[{"role":"AXButton","attrs":{"AXTitle":"Save"}}]}]}}})")
          .value());
  // Never bound: only the request handler is used.
  static auto* instance = new SocketListener("/nonexistent/fuzz.sock", "fuzz-token", 1,
                                             std::make_unique<tep_computer_use::Provider>(backend),
                                             SocketListener::Callbacks{});
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const auto newline = input.find('\n');
    const std::string_view line = input.substr(0, newline);
    // The npos test ends the loop on a last line with no line feed: npos + 1 wraps to 0, and
    // substr(0) would return the same text forever. "a\nb" gives "a", then "b"; "a\n" gives only
    // "a".
    input = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    auto request = tep_computer_use::decode_request(line);
    if (!request) continue;
    // The answer rule holds for a refused peer too, so each request is handled twice, authorised
    // first.
    for (auto peer :
         {tep_computer_use::AuthorizedPeer::Yes, tep_computer_use::AuthorizedPeer::No}) {
      auto answer = listener().handle_request(*request, peer);
      const std::string written = tep_core::json::to_line(answer.object);
      // The first line feed must also be the last byte: "{}\n" has it at 2 with size 3 and passes,
      // "{}" fails. Empty text needs its own test, since size() - 1 wraps to npos, which is also
      // what find returns.
      if (written.empty() || written.find('\n') != written.size() - 1 ||
          answer.object["id"] != request->id) {
        std::fprintf(stderr, "not exactly one answer line for the request id %lld\n",
                     static_cast<long long>(request->id));
        std::abort();
      }
    }
  }
  return 0;
}
