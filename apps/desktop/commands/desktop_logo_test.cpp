// The connector logo: the address, public-address and content-type rules as tables, and
// downloads from a real loopback TLS server (Python's, with a certificate made by openssl
// for this test and trusted through its own bundle).
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <unistd.h>

#include <thread>

#include "apps/desktop/commands/desktop.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace vexa_workbench::desktop::connector_logo {
namespace {

namespace fs = std::filesystem;
namespace process = tep_core::process;
const std::string kNotPublic = "Use a public HTTPS logo URL without credentials.";

// Builds an address from its text, with a colon marking IPv6. Pass only well-formed literals, as
// the result of inet_pton is not looked at.
ResolvedAddress address(const std::string& text) {
  ResolvedAddress a;
  a.family = text.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  inet_pton(a.family, text.c_str(), a.bytes.data());
  return a;
}

TEST(ConnectorLogo, AddressRules) {
  const std::pair<std::string, bool> cases[] = {
      {"https://cdn.vendor.com/logo.png", true},
      {"https://CDN.Vendor.COM./logo.png", true},
      {"https://example.vendor.com/x.png", true},  // "example" only as the whole or last
      {"https://cdn.vendor.com:8443/x", true},
      {std::string(2049, 'a'), false},
      {"https://cdn.vendor.com/" + std::string(2048 - 23, 'a'), true},
      {"https://cdn.vendor.com/" + std::string(2049 - 23, 'a'), false},
      {"", false},
      {"http://cdn.vendor.com/x.png", false},
      {"https://user@cdn.vendor.com/x.png", false},
      {"https://user:pw@cdn.vendor.com/x.png", false},
      {"https://:pw@cdn.vendor.com/x.png", false},
      {"https://localhost/x.png", false},
      {"https://printer.local/x.png", false},
      {"https://router.home.arpa/x.png", false},
      {"https://example/x.png", false},
      {"https://www.example/x.png", false},
      {"https://intranet/x.png", false},
      {"https://93.184.216.34/x.png", false},
      {"https://127.1/x.png", false},
      {"https://0x7f.0.0.1/x.png", false},
      {"https://[2606:4700::1]/x.png", false},
      {"https://my_host.vendor.com/x.png", false},
      {"https://-bad.vendor.com/x.png", false},
      {"https://bad-.vendor.com/x.png", false},
      {"https://a..vendor.com/x.png", false},
      {"/relative/logo.png", false},
  };
  for (const auto& [url, ok] : cases) {
    auto parsed = logo_url(url);
    EXPECT_EQ(parsed.has_value(), ok) << url;
    // The sentence is the same whichever rule refused the address.
    if (!parsed) {
      EXPECT_EQ(parsed.error().message(), kNotPublic);
    }
  }
  auto parsed = logo_url("https://CDN.Vendor.COM./logo.png");
  ASSERT_TRUE(parsed);
  // Capitals and the dot at the end are gone, and the port defaults to 443 when the URL names
  // none.
  EXPECT_EQ(parsed->host, "cdn.vendor.com");
  EXPECT_EQ(parsed->port, 443);
  EXPECT_EQ(logo_url("https://cdn.vendor.com:8443/x")->port, 8443);
}

TEST(ConnectorLogo, PublicAddressRules) {
  // Several of these lie right beside a refused block: 100.63 is just below 100.64, 172.32 just
  // above 172.31, and 2001:200 is the first prefix after the refused part of 2001.
  for (const char* ok : {"93.184.216.34", "8.8.8.8", "100.63.0.1", "172.32.0.1", "2606:4700::1111",
                         "2001:200::1", "3ffe:1000::1"})
    EXPECT_TRUE(public_addresses({address(ok)})) << ok;
  for (const char* bad : {"0.1.2.3",
                          "10.0.0.5",
                          "127.0.0.1",
                          "224.0.0.1",
                          "255.255.255.255",
                          "100.64.0.1",
                          "169.254.1.1",
                          "172.16.0.1",
                          "172.31.255.255",
                          "192.168.1.1",
                          "192.0.0.8",
                          "192.0.2.1",
                          "192.88.99.1",
                          "198.51.100.2",
                          "198.18.0.1",
                          "198.19.3.3",
                          "203.0.113.9",
                          "::1",
                          "::",
                          "fc00::1",
                          "fe80::1",
                          "ff02::1",
                          "::ffff:93.184.216.34",
                          "2001:db8::1",
                          "2001:100::1",
                          "2002::1",
                          "3fff:0fff::1"})
    EXPECT_FALSE(public_addresses({address(bad)})) << bad;
  // The public address comes first, so the check has to go on past it to find the private one.
  EXPECT_FALSE(public_addresses({address("93.184.216.34"), address("192.168.1.1")}));
  // No address at all is a refusal, not a pass by default.
  EXPECT_FALSE(public_addresses({}));
}

TEST(ConnectorLogo, ContentTypeRules) {
  // Shows the normalising: surrounding spaces, capitals and the parameter after ";" do not matter.
  EXPECT_EQ(image_content_type(" Image/PNG ; charset=binary").value(), "image/png");
  EXPECT_EQ(image_content_type("image/vnd.microsoft.icon").value(), "image/vnd.microsoft.icon");
  // "image/png2" and "image" guard against matching by prefix in either direction.
  for (const char* bad : {"image/svg+xml", "", "text/html", "image/png2", "image"})
    EXPECT_FALSE(image_content_type(bad)) << bad;
}

// A loopback HTTPS server with one route per case.
class LogoServer : public ::testing::Test {
 protected:
  // Prepares certificate, script and server in that order. Each ASSERT ends the setup early, so a
  // missing openssl or python3 shows up as a failure here and not as a confusing download error.
  void SetUp() override {
    const auto key = dir_.path() / "key.pem";
    cert_ = (dir_.path() / "cert.pem").string();
    process::Command openssl("openssl");
    openssl.search_path(process::PathSearch::Yes);
    // The certificate is self-signed and its key has no passphrase, so the server can load it
    // unattended. The subjectAltName has to equal the host used in fetch, or the client's name
    // check would fail.
    openssl.args = {"req",
                    "-x509",
                    "-newkey",
                    "rsa:2048",
                    "-nodes",
                    "-days",
                    "1",
                    "-subj",
                    "/CN=logos.vendor.com",
                    "-addext",
                    "subjectAltName=DNS:logos.vendor.com",
                    "-keyout",
                    key.string(),
                    "-out",
                    cert_};
    auto made = process::run_capture(openssl, std::chrono::seconds(60));
    ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : "");
    // BIG is 512 × 1024 = 524288, the size limit itself, so "/exact" fits and "/over" is one byte
    // too long. With length=False the end of the body is marked by closing the connection, which
    // leaves the client to count bytes without a declared length. "/stall" promises 10 bytes and
    // then sleeps for 30 seconds. The raw string leaves escapes such as \x89 for Python to
    // interpret.
    tep_core::testing::write_file(dir_.path() / "server.py", R"PY(
import http.server, ssl, sys, time, gzip
BIG = 524288
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def send(self, status, headers, body=b"", length=True):
        self.send_response(status)
        for k, v in headers: self.send_header(k, v)
        if length: self.send_header("Content-Length", str(len(body)))
        else: self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        if not length: self.close_connection = True
    def do_GET(self):
        p = self.path
        png = [("Content-Type", "image/PNG; charset=binary")]
        if p == "/png": self.send(200, png, b"\x89PNG\r\n\x1a\n1234")
        elif p == "/redirect": self.send(302, [("Location", "/png")])
        elif p == "/svg": self.send(200, [("Content-Type", "image/svg+xml")], b"<svg/>")
        elif p == "/notype": self.send(200, [], b"abc")
        elif p == "/exact": self.send(200, png, b"x" * BIG)
        elif p == "/over": self.send(200, png, b"x" * (BIG + 1))
        elif p == "/exact-nolength": self.send(200, png, b"x" * BIG, length=False)
        elif p == "/over-nolength": self.send(200, png, b"x" * (BIG + 1), length=False)
        elif p == "/gzip": self.send(200, png + [("Content-Encoding", "gzip")], gzip.compress(b"abc"))
        elif p == "/identity": self.send(200, png + [("Content-Encoding", " Identity ")], b"abc")
        elif p == "/empty": self.send(200, png, b"")
        elif p == "/stall":
            self.send_response(200); self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", "10"); self.end_headers(); self.wfile.flush()
            time.sleep(30)
        else: self.send(404, [], b"")
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
s.daemon_threads = True
s.handle_error = lambda *a: None  # clients that hang up early are part of the cases
s.socket = ctx.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY");
    process::Command server("python3");
    server.search_path(process::PathSearch::Yes)
        .set_stdin(process::Stdio::Null)
        .set_stdout(process::Stdio::Pipe);
    // The script reads the certificate and the key as its first and second argument, in this
    // order.
    server.args = {(dir_.path() / "server.py").string(), cert_, key.string()};
    auto child = process::spawn(server);
    ASSERT_TRUE(child);
    // Kept in the fixture so that the child object lasts for the whole test.
    server_ = std::move(*child);
    std::string line;
    // Reads byte by byte up to the newline. If the script dies first, the pipe ends, the line
    // stays empty and the next assertion reports it.
    char c;
    while (::read(server_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
    ASSERT_FALSE(line.empty()) << "the TLS server never reported its port";
    // The script prints the port only after its socket is bound and listening, so a download can
    // connect from here on.
    port_ = std::stoi(line);
  }

  // Downloads one route with the real client, replacing only the lookup, the public-address
  // decision, the trusted certificates and the time limit.
  tep_core::Result<Image> fetch(const std::string& path,
                                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    Options options;
    // Ignores the host and port and answers with loopback; the URL still carries the certificate's
    // name for the TLS check.
    options.resolve = [](const std::string&,
                         std::uint16_t) -> tep_core::Result<std::vector<ResolvedAddress>> {
      return std::vector{address("127.0.0.1")};
    };
    options.check_public = [](const std::vector<ResolvedAddress>&) -> tep_core::Status {
      return {};
    };
    options.ca_file = cert_;
    options.limit = limit;
    // The port found in SetUp goes into the URL. Each piece of work gets a detached thread, so one
    // that download abandons can finish without being joined.
    return download("https://logos.vendor.com:" + std::to_string(port_) + path, options,
                    [](std::function<void()> work) { std::thread(std::move(work)).detach(); });
  }

  // Declared before server_ and so destroyed after it; the folder with the script and certificate
  // outlives the child object.
  tep_core::testing::TempDir dir_{"logo"};
  std::string cert_;
  std::optional<process::Child> server_;
  int port_ = 0;
};

TEST_F(LogoServer, DownloadsFollowTheRules) {
  auto png = fetch("/png");
  ASSERT_TRUE(png) << png.error().message();
  EXPECT_EQ(png->content_type, "image/png");
  // The bytes must arrive unchanged, including the carriage return and the byte above 127.
  EXPECT_EQ(png->bytes, std::string("\x89PNG\r\n\x1a\n1234"));
  // Exactly the limit is allowed, both with a declared length and, on the next line, without one.
  EXPECT_EQ(fetch("/exact")->bytes.size(), kMaxBytes);
  EXPECT_EQ(fetch("/exact-nolength")->bytes.size(), kMaxBytes);
  // The server sends the encoding as " Identity ", so this passes only if spaces and capitals are
  // ignored.
  EXPECT_EQ(fetch("/identity")->bytes, "abc");
  // "/missing" has no route and gets a 404, and "/redirect" fails although its target "/png" would
  // succeed. "/over" can be refused from its declared length, while "/over-nolength" can only be
  // caught by counting the body.
  const std::pair<const char*, const char*> refused[] = {
      {"/redirect", "Could not download the connector logo."},
      {"/missing", "Could not download the connector logo."},
      {"/svg", "The logo must be a PNG, JPEG, WebP, GIF or ICO image."},
      {"/notype", "The logo must be a PNG, JPEG, WebP, GIF or ICO image."},
      {"/gzip", "The logo must be a PNG, JPEG, WebP, GIF or ICO image."},
      {"/empty", "The logo must be a PNG, JPEG, WebP, GIF or ICO image."},
      {"/over", "The connector logo exceeds 512 KiB."},
      {"/over-nolength", "The connector logo exceeds 512 KiB."},
  };
  for (const auto& [path, sentence] : refused) {
    auto got = fetch(path);
    // Stops at the first route that unexpectedly succeeds, since there would be no error to read
    // below.
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().message(), sentence) << path;
  }
}

TEST_F(LogoServer, AStallAfterTheHeadersTimesOutAndAPrivateAddressIsRefused) {
  const auto started = std::chrono::steady_clock::now();
  // The headers are accepted and no body follows, so it is the 800 ms deadline that ends the wait.
  auto stalled = fetch("/stall", std::chrono::milliseconds(800));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message(), "The connector logo download timed out.");
  // The bound lies below the 30 seconds the route sleeps, so a download that waited for the server
  // to finish would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  // With the real decision, the loopback address the name resolves to is refused before
  // any connection.
  Options options;
  // The public address is listed first and loopback second; the refusal shows that one bad entry
  // is enough. check_public is left at its default.
  options.resolve = [](const std::string&,
                       std::uint16_t) -> tep_core::Result<std::vector<ResolvedAddress>> {
    return std::vector{address("93.184.216.34"), address("127.0.0.1")};
  };
  auto refused = download("https://logos.vendor.com/png", options, [](std::function<void()> work) {
    std::thread(std::move(work)).detach();
  });
  ASSERT_FALSE(refused);
  // The sentence of the address rule, not the download one, shows that the check itself refused
  // and not a failed connection.
  EXPECT_EQ(refused.error().message(), kNotPublic);
}

}  // namespace
}  // namespace vexa_workbench::desktop::connector_logo
