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
// A missing or wrong token is answered 401, a body that is not JSON 400.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "apps/desktop/shell/invoke.hpp"
#include "core/base/result.hpp"

namespace vexa_workbench::shell {

class TestBridge {
 public:
  // Hands an invoke to the shell, which runs the command handler on the main thread
  // and answers through invoke.responder, possibly from another thread.
  using Submit = std::function<void(Invoke)>;

  // Reads the two variables. Neither set: nullptr, silently. A bad port, a missing
  // token or a port that cannot be bound: nullptr and one line on stderr. Started:
  // "test bridge listening on 127.0.0.1:<port>" on stderr.
  static std::unique_ptr<TestBridge> from_environment(Submit submit);

  // Listens on 127.0.0.1:<port> (0 for a free one) with this token.
  [[nodiscard]] static tep_core::Result<std::unique_ptr<TestBridge>> start(std::uint16_t port,
                                                                           std::string token,
                                                                           Submit submit);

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
