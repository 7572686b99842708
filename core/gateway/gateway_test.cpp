/*
 * Checks how gateway settings are parsed, rendered and stored, and how the service functions
 * start, alter, replace and stop the running server. The service tests share a pattern: a harness
 * supplies an environment and a state, a call changes the saved settings, the server held in that
 * state or both, and the test compares the returned status, the settings file and live HTTP
 * answers. The lambdas that look at the running server lock the state's mutex first. Test ports
 * come from binding port 0, so the tests do not depend on a fixed number being free.
 */
#include "core/gateway/gateway.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/env/layout.hpp"
#include "core/gateway/connection.hpp"
#include "core/gateway/files.hpp"
#include "core/gateway/testing/gateway_fixture.hpp"
#include "core/library/migration_driver.hpp"

namespace tep_core::gateway {
namespace {

using testing::GatewayHarness;

TEST(GatewaySettings, ReadingTable) {
  struct Case {
    const char* name;
    std::string text;
    Persisted expected;
  };
  Persisted canonical;
  canonical.enabled = true;
  canonical.token = std::string(48, 'f');
  canonical.port = 4098;
  // An expected value of Persisted{} means that the text set nothing: 70000 lies above 65535, the
  // highest port, and is dropped rather than wrapped, and `true` or `yes` do not count as 1.
  const Case cases[] = {
      {"canonical",
       "enabled 1\nlan 0\nmode full\ntoken " + std::string(48, 'f') +
           "\nport 4098\npreferredPort \n",
       canonical},
      {"any order, CR LF, blanks, unknown keys, white space",
       "\r\n  port 4098 \r\nfoo bar\r\n\r\ntoken " + std::string(48, 'f') + "\r\nenabled 1\r\n",
       canonical},
      {"lan true, enabled yes", "lan true\nenabled yes\n", Persisted{}},
      {"ports out of range", "port 70000\npreferredPort -1\n", Persisted{}},
      {"port abc", "port abc\n", Persisted{}},
      {"mode in capitals", "mode READ-ONLY\n", Persisted{}},
      {"empty value keeps the earlier one", "enabled 1\nenabled \n",
       [] {
         // The second, empty `enabled` line does not put the field back to its default; the 1 read
         // before it stands.
         Persisted p;
         p.enabled = true;
         return p;
       }()},
      {"plus sign", "port +4099\nmode read-only\n",
       [] {
         Persisted p;
         p.port = 4099;
         p.mode = "read-only";
         return p;
       }()},
  };
  for (const auto& c : cases) {
    const Persisted got = parse_persisted(c.text);
    EXPECT_EQ(got.enabled, c.expected.enabled) << c.name;
    EXPECT_EQ(got.lan, c.expected.lan) << c.name;
    EXPECT_EQ(got.mode, c.expected.mode) << c.name;
    EXPECT_EQ(got.token, c.expected.token) << c.name;
    EXPECT_EQ(got.port, c.expected.port) << c.name;
    EXPECT_EQ(got.preferred_port, c.expected.preferred_port) << c.name;
  }
  // Pins the written form byte for byte: the key order, 0 and 1 for flags, and an unset preferred
  // port as its key, one space and no value. The first row above reads this same text back.
  EXPECT_EQ(render_persisted(canonical), "enabled 1\nlan 0\nmode full\ntoken " +
                                             std::string(48, 'f') +
                                             "\nport 4098\npreferredPort \n");
}

TEST(GatewaySettings, FileIsPrivateFromCreationWhateverTheUmask) {
  GatewayHarness h;
  // With a umask of 0 the kernel removes no permission bits, so the mode checked below is the one
  // the writer asked for. Under 077 a file created as 0666 would end up as 0600 and the check
  // would prove nothing.
  const mode_t old = ::umask(0);
  Persisted settings;
  settings.token = "secret";
  ASSERT_TRUE(write_persisted(h.env(), settings));
  ::umask(old);
  const auto file = settings_file(*env::runtime_root(h.env()));
  EXPECT_EQ(tep_core::testing::mode_of(file) & 0777, 0600u);
  EXPECT_EQ(read_persisted(h.env()).token, "secret");
  // No sibling of wider access was left behind by the write.
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    if (entry.path().filename().string().find("gateway") != std::string::npos) {
      // The mask keeps the group and other bits: 0600 gives 0 and passes, 0644 gives 0044 and
      // fails.
      EXPECT_EQ(tep_core::testing::mode_of(entry.path()) & 0077, 0u) << entry.path();
    }
}

TEST(GatewayService, ConfigurationStartsRestartsAndUpdatesInPlace) {
  GatewayHarness h;
  // 4098 may be taken on this machine; a preferred free port keeps the test independent.
  auto free = bind_listener("127.0.0.1", 0);
  ASSERT_TRUE(free);
  const std::uint16_t preferred = *bound_port(free->get());
  // Gives the port up before the gateway binds it; while this listener held it, the start would
  // fail.
  free->reset();

  // The arguments after the state are enabled, lan, mode and preferred port.
  auto status = set_gateway_config(h.env(), h.state(), true, false, "full", preferred);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(status->running);
  EXPECT_EQ(status->port, preferred);
  EXPECT_EQ(status->token.size(), 48u);
  EXPECT_EQ(status->loopback_url, fmt::format("http://127.0.0.1:{}", preferred));
  EXPECT_FALSE(status->lan_url);
  EXPECT_EQ(read_persisted(h.env()).port, preferred);
  const std::string token = status->token;

  // Mode only: the same server, its tickets kept, the new mode at once.
  auto shared = [&] {
    std::lock_guard lock(h.state().mutex);
    return h.state().running->shared;
  };
  auto first = shared();
  // The ticket is a marker: finding it again later shows that the shared object was kept and not
  // rebuilt.
  issue_ticket(*first, h.base());
  status = set_gateway_config(h.env(), h.state(), true, false, "read-only", preferred);
  ASSERT_TRUE(status);
  EXPECT_EQ(shared(), first);
  // route() reads this flag from the shared object when it checks a request, so a new mode needs
  // no restart.
  EXPECT_TRUE(first->read_only);
  EXPECT_EQ(first->tickets.size(), 1u);
  EXPECT_EQ(status->token, token);  // enabling again keeps the token

  // Regenerating swaps the token in place: the old one is refused from then on.
  h.port = preferred;
  // set_gateway_config started this server, not the harness, so the harness has to be told the
  // port and token it should use.
  h.token = token;
  EXPECT_EQ(h.authed("GET", "/v1/whoami").status, 200);
  auto regenerated = regenerate_gateway_token(h.env(), h.state());
  ASSERT_TRUE(regenerated);
  EXPECT_NE(regenerated->token, token);
  // h.token still holds the old token. route() asks ctx.token() for the current one, so the swap
  // takes effect on a running server.
  EXPECT_EQ(h.authed("GET", "/v1/whoami").status, 401);

  // The listening address changes: a new server, tickets gone.
  status = set_gateway_config(h.env(), h.state(), true, true, "full", preferred);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_NE(shared(), first);
  EXPECT_TRUE(shared()->tickets.empty());

  // Disabled: stopped, the port line cleared, the file says enabled 0.
  status = set_gateway_config(h.env(), h.state(), false, true, "full", std::nullopt);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->running);
  EXPECT_FALSE(status->port);
  const Persisted saved = read_persisted(h.env());
  EXPECT_FALSE(saved.enabled);
  EXPECT_FALSE(saved.port);
  // Probes the port itself: the listener must really be closed, not merely absent from the status.
  EXPECT_FALSE(library::port_is_answering(preferred));
}

TEST(GatewayService, AutostartLeavesARunningGatewayWhereItIs) {
  GatewayHarness h;
  // Enabled without a preferred port: a restart would land on another port.
  auto status = set_gateway_config(h.env(), h.state(), true, false, "full", std::nullopt);
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_TRUE(status->port);
  h.port = *status->port;
  h.token = status->token;
  auto server = [&] {
    std::lock_guard lock(h.state().mutex);
    return h.state().running->server;
  };
  // Holding this pointer keeps the first server's address from being reused, so an equal pointer
  // later does mean the same server.
  const auto first = server();

  // Each page that prepares the library asks for the autostart.
  autostart(h.env(), h.state());
  autostart(h.env(), h.state());
  EXPECT_EQ(server(), first);
  EXPECT_EQ(status_of(h.env(), h.state()).port, h.port);
  EXPECT_EQ(h.authed("GET", "/v1/whoami").status, 200);

  // Stopped, it starts again from the saved settings.
  stop(h.env(), h.state());
  // Stopping leaves `enabled` set in the file, unlike disabling through set_gateway_config, so
  // autostart still finds a gateway to start.
  autostart(h.env(), h.state());
  EXPECT_TRUE(status_of(h.env(), h.state()).running);
}

TEST(GatewayService, PreferredPortTakenFailsAndLeavesTheGatewayStopped) {
  GatewayHarness h;
  // Stays open until the test ends, so the gateway cannot bind the same port.
  auto taken = bind_listener("127.0.0.1", 0);
  ASSERT_TRUE(taken);
  const std::uint16_t port = *bound_port(taken->get());
  auto status = set_gateway_config(h.env(), h.state(), true, false, "full", port);
  ASSERT_FALSE(status);
  // rfind with position 0 is a prefix test; the reason after the colon is left open.
  EXPECT_EQ(status.error().message().rfind(fmt::format("port {} is not available: ", port), 0), 0u)
      << status.error().message();
  EXPECT_FALSE(status_of(h.env(), h.state()).running);
  EXPECT_TRUE(read_persisted(h.env()).enabled);  // the next start-up tries again
}

TEST(GatewayService, PortLineOfAnotherAnsweringServerIsLeftAlone) {
  GatewayHarness h;
  auto other = bind_listener("127.0.0.1", 0);
  ASSERT_TRUE(other);
  const std::uint16_t other_port = *bound_port(other->get());
  Persisted recorded;
  recorded.port = other_port;
  ASSERT_TRUE(write_persisted(h.env(), recorded));
  // Nothing here accepts on `other`, so a connection completed by the kernel has to be enough for
  // a port to count as answering.
  EXPECT_TRUE(recorded_port_answering(h.env()));
  ASSERT_NE(h.start(), 0);
  EXPECT_EQ(read_persisted(h.env()).port, other_port);
  // Stopping does not clear a port this server did not record.
  stop(h.env(), h.state());
  EXPECT_EQ(read_persisted(h.env()).port, other_port);

  // Once nothing answers there, a start records its own port and a stop clears it.
  other->reset();
  EXPECT_FALSE(recorded_port_answering(h.env()));
  ASSERT_NE(h.start(), 0);
  EXPECT_EQ(read_persisted(h.env()).port, h.port);
  stop(h.env(), h.state());
  EXPECT_FALSE(read_persisted(h.env()).port);
}

TEST(GatewayService, StartRefusesAnEmptyTokenAndScriptIsNullWithoutTheResource) {
  GatewayHarness h;
  Persisted settings;
  // A default Persisted has an empty token, and the start must refuse it with this message instead
  // of serving without a credential.
  auto started = start_at(h.env(), h.state(), settings, std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "gateway token is not set");
  EXPECT_FALSE(acp_server_script(h.env()));
  // The script is looked up at the time of the call, so creating the file changes the next answer.
  tep_core::testing::write_file(h.root() / "resources" / "acp-server" / "acp-server.mjs", "x");
  EXPECT_EQ(acp_server_script(h.env()),
            (h.root() / "resources" / "acp-server" / "acp-server.mjs").string());
}

}  // namespace
}  // namespace tep_core::gateway
