#pragma once
// The end-to-end test bridge: lets a test drive the running application over HTTP on
// loopback, the way a window would, without a browser in between.
//
// Off unless the environment asks for it:
//   VEXA_TEST_BRIDGE=<port>          0 picks a free port
//   VEXA_TEST_BRIDGE_TOKEN=<token>   required; every request carries it
//
//   POST /invoke   Authorization: Bearer <token>
//                  {"cmd": "<name>", "args": {…}, "window": "main"}
//                  → 200 {"ok": <value>} or {"error": <error value>}
//   GET /events?window=<label>   (default "main")
//                  → a server-sent-event stream, one
//                    data: {"event": <name>, "payload": <value>}
//                    per event emitted to that window; channel messages arrive as the
//                    event "__channel:<id>".
//   POST /eval     {"script": "<body of an async function>", "window": "main"}
//                  → 200 {"ok": <its result as JSON>} or {"error": <sentence>}; the
//                    script runs in the window's page, so a test can drive the page's
//                    own call path (its fetches to the application's scheme) as a
//                    hostile page would. It reaches the shell as an invoke named
//                    kEvalCommand, which /invoke refuses.
// A missing or wrong token is answered 401 and a repeated Authorization header 400,
// both from the request's head alone: no body is read for a caller without the token.
// A body larger than the cap is answered 413, a body that is not JSON 400. Connections
// that send nothing for a while are closed, and past a number of open connections new
// ones are closed at once, so nobody without the token can hold the bridge's memory or
// descriptors.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/desktop/shell/invoke.hpp"
#include "core/base/result.hpp"

namespace vexa_workbench::shell {

class TestBridge {
 public:
  // The name an /eval request carries to the shell; never a command of the table.
  static constexpr const char* kEvalCommand = "__test_bridge:eval";

  // Hands an invoke to the shell, which runs the command handler on the main thread
  // and answers through invoke.responder, possibly from another thread.
  using Submit = std::function<void(Invoke)>;

  // What the environment asked for.
  struct Settings {
    std::uint16_t port = 0;
    std::string token;
  };

  // What one connection may hold.
  struct Limits {
    // To receive a request's head, counted from the end of the previous answer.
    std::chrono::milliseconds idle{60000};
    // To receive the body once the head was accepted.
    std::chrono::milliseconds body{120000};
    std::uint64_t max_body = 64ull << 20;
    std::size_t max_connections = 64;
  };

  // Reads the two variables and removes both from the process environment, so that no
  // child (the web engine's processes included) inherits them. Call it once at start-up,
  // before any other thread runs. Neither set: nothing, silently. A bad port or a missing
  // token: nothing and one line on stderr.
  static std::optional<Settings> take_environment();

  // Starts the bridge the environment asked for: "test bridge listening on
  // 127.0.0.1:<port>" on stderr, or nullptr and one line on stderr when the port cannot
  // be bound.
  static std::unique_ptr<TestBridge> start_logged(const Settings& settings, Submit submit);

  // Listens on 127.0.0.1:<port> (0 for a free one) with this token, with the default
  // limits or the given ones.
  [[nodiscard]] static tep_core::Result<std::unique_ptr<TestBridge>> start(std::uint16_t port,
                                                                           std::string token,
                                                                           Submit submit);
  [[nodiscard]] static tep_core::Result<std::unique_ptr<TestBridge>> start(std::uint16_t port,
                                                                           std::string token,
                                                                           Submit submit,
                                                                           Limits limits);

  ~TestBridge();  // stops the server thread and joins it
  TestBridge(const TestBridge&) = delete;
  TestBridge& operator=(const TestBridge&) = delete;

  // Delivers an event to every /events stream of that window (every stream when the
  // label is empty, as for an event emitted to all windows). Any thread.
  void publish(const std::string& window_label, const std::string& event,
               const tep_core::Json& payload);
  // A channel message, delivered as the event "__channel:<channel_id>".
  void publish_channel(const std::string& window_label, const std::string& channel_id,
                       const tep_core::Json& message);

  std::uint16_t port() const;

 private:
  TestBridge();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexa_workbench::shell
