// The agent mode: the socket listens, the main loop keeps the deadline and every way the
// helper ends, and the listener serves the client on its own threads.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "native/computer-use-macos/app/helper.hpp"
#include "native/computer-use-macos/app/main_loop.hpp"
#include "native/computer-use-macos/app/socket_listener.hpp"

namespace tep_computer_use {

int run_agent(const AgentOptions& options, Backend& backend) {
  // Held by the callbacks too: a connection thread may still post after the loop ended.
  auto loop = std::make_shared<MainLoop>(backend.clock());
  struct Deadline {
    std::mutex lock;
    std::shared_ptr<MainLoop::Timer> timer;
    bool claimed = false;
  };
  auto deadline = std::make_shared<Deadline>();

  SocketListener::Callbacks callbacks;
  callbacks.on_session_claimed = [deadline] {
    std::lock_guard guard(deadline->lock);
    deadline->claimed = true;
    if (deadline->timer) deadline->timer->cancel();
  };
  callbacks.on_session_closed = [loop] { loop->post([loop] { loop->quit(); }); };
  callbacks.on_terminate = [loop] { loop->post([loop] { loop->quit(); }); };
  auto listener =
      std::make_shared<SocketListener>(options.socket_path, options.token, options.client_pid,
                                       std::make_unique<Provider>(backend), callbacks);
  if (auto bound = listener->bind_socket(); !bound) {
    std::fprintf(stderr, "failed to start computer-use socket: coded(\"%s\", \"%s\")\n",
                 bound.error().code.c_str(), bound.error().message.c_str());
    return 0;
  }
  // Window capture reads this; the helper's own process always asks for the first engine.
  ::setenv("TEPWORK_COMPUTER_USE_SCK_SCREENSHOTS", "1", 1);
  {
    std::lock_guard guard(deadline->lock);
    deadline->timer = loop->post_after(kUnclaimedSessionTimeoutMs, [deadline, loop] {
      {
        std::lock_guard claim_guard(deadline->lock);
        if (deadline->claimed) return;
      }
      std::fprintf(stderr,
                   "computer-use agent received no authenticated session before its deadline\n");
      loop->quit();
    });
  }
  listener->start_accepting();
  loop->run();
  {
    std::lock_guard guard(deadline->lock);
    deadline->timer->cancel();
  }
  listener->stop();
  // Connection threads may still be inside a provider call; they hold the listener, and the
  // process ends without waiting for them (the caller exits without static destructors).
  return 0;
}

}  // namespace tep_computer_use
