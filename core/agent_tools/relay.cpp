// The tools relay mode.
#include "core/agent_tools/relay.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"

namespace tep_core::acp_tools {
namespace {

// Counts the line feed as part of the line.
constexpr std::size_t kLineLimit = 65'536;
// Bounds the bytes kept from one response; the chunk callback in run_stdio enforces it.
constexpr std::size_t kAnswerLimit = 4'259'840;

// Echoes the id with its JSON type kept, so "7" stays a string and 7 a number. proxy_io calls this
// only with a number or a string.
Json error_answer(const Json& id, int code, const char* message) {
  return Json{
      {"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", message}}}};
}

// The protocol revisions whose tool listing and tool calls this relay carries, oldest
// first. The answers it builds and relays have the same shape in all of them.
constexpr std::string_view kProtocolVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                  "2025-11-25"};

// The revision the handshake settles on: the client's own when the relay speaks it, else
// the newest the relay speaks, so that the client can decide whether to go on; a client
// that names no revision at all gets the oldest, which is what such early clients spoke.
std::string negotiated_version(const Json* offered) {
  // A null pointer stands for a missing member. An empty string is still a string, so it goes on
  // to the comparison and ends with the newest revision, not the oldest.
  if (!offered || !offered->is_string()) return std::string(kProtocolVersions[0]);
  const auto& text = offered->get_ref<const std::string&>();
  for (std::string_view known : kProtocolVersions)
    if (text == known) return text;
  // Takes the last element, so a new revision must be added at the end of the list.
  return std::string(std::end(kProtocolVersions)[-1]);
}

// One line with its line feed, at most kLineLimit + 1 bytes. Nothing at end of input.
enum class LineRead { Line, End, TooLong, Failed };

// Takes bytes one at a time from the stream buffer, so that an endless line stops at the limit
// instead of filling memory. A last line cut off by end of input is answered as a Line, and the
// next call then answers End.
LineRead read_line(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    const auto c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      if (in.bad()) return LineRead::Failed;
      return line.empty() ? LineRead::End : LineRead::Line;
    }
    line.push_back(static_cast<char>(c));
    // Tested before the line feed: 65,536 bytes with the line feed pass, but a line feed that
    // arrives as byte 65,537 is already too late.
    if (line.size() > kLineLimit) return LineRead::TooLong;
    if (c == '\n') return LineRead::Line;
  }
}

// A WHATWG IPv4 number: decimal, 0x hexadecimal or 0-led octal. Nothing when not one.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  // Reached with an empty part only after a bare "0x", which counts as zero. A lone "0" is too
  // short for either prefix and is read as decimal.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    // Catches digits the prefix does not allow, such as the 9 in "09" or the a in "1a".
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    // Stops long before 64 bits could overflow, however many digits follow. The bound is still
    // above every valid address, and the caller applies the exact limits.
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;
  }
  return value;
}

// The host as WHATWG serialises it for a special scheme: lower-cased, percent-decoded, and
// written as dotted IPv4 when it ends in a number. Nothing for a host that fails to parse.
std::optional<std::string> serialized_host(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  if (raw.front() == '[') return std::string(raw);  // IPv6: never the local IPv4 host
  std::string host = to_lower_ascii(percent_decode(raw));
  // Runs on the decoded text, so an encoded delimiter is caught as well: "a%2fb" becomes "a/b" and
  // is refused. A percent sign left after decoding is refused too, so nothing is decoded twice.
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u == 127 || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      return std::nullopt;
  }
  // The parts are views into `host`, which must not change while they are in use.
  std::vector<std::string_view> parts;
  std::string_view rest(host);
  for (;;) {
    const auto dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // Drops one trailing dot, so "127.0.0.1." has four parts and not five.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  // Only a host whose last label is a number is an IPv4 address.
  const auto last = ipv4_number(parts.back());
  const bool numeric_last =
      last.has_value() || (!parts.back().empty() &&
                           parts.back().find_first_not_of("0123456789") == std::string_view::npos);
  if (!numeric_last) return host;
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills all the bytes the others leave: below 256 with four parts, below 2^24 with
  // two, below 2^32 with one.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  // For "127.1" the parts are 127 and 1: 1 + (127 << 24) = 2130706433, written out as 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Path segments with "." and ".." (and their percent-encoded forms) resolved.
std::string normalized_path(std::string_view raw) {
  // Holds the segments kept so far. "/x/../mcp" pushes x, pops it again and pushes mcp, which
  // gives "/mcp".
  std::vector<std::string> out;
  std::string path(raw);
  for (char& c : path)
    if (c == '\\') c = '/';
  std::size_t at = 1;  // after the leading slash
  bool trailing = false;
  // The bound includes path.size() so that a final slash yields one last empty segment. "/mcp/"
  // therefore stays "/mcp/" and differs from "/mcp".
  while (at <= path.size()) {
    auto slash = path.find('/', at);
    std::string segment =
        path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    const std::string lower = to_lower_ascii(segment);
    trailing = false;
    if (lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") {
      // A ".." at the root has nothing to remove and is ignored.
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (lower == "." || lower == "%2e") {
      trailing = true;
    } else {
      out.push_back(segment);
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  std::string result;
  for (const auto& s : out) result += "/" + s;
  // A dot segment at the end leaves a folder path: "/mcp/." becomes "/mcp/", and "/a/.." becomes
  // "/".
  if (trailing || result.empty()) result += "/";
  return result;
}

}  // namespace

// Takes the address apart from left to right: scheme, user and password, host, port, path. A piece
// that cannot be read ends it with nothing, while an address that reads well but names another
// place gives false; run_stdio has a separate message for each.
std::optional<bool> local_endpoint(std::string_view text) {
  // Leading and trailing C0 controls and spaces are dropped, tabs and line breaks removed.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  std::string url;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') url += c;
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const std::string scheme = to_lower_ascii(url.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  // Decided before the host is looked at, so an "ftp" address gives false even if the rest would
  // not parse.
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = std::string_view(url).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  bool credentials = false;
  // The last "@" ends the user part, so the host is what follows it even when the user part holds
  // an "@" itself.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    // An empty user part or a lone ":" carries no credentials; ":pw" does.
    credentials = at > 0 && authority.substr(0, at) != ":";
    authority.remove_prefix(at + 1);
  }
  std::string_view host_text = authority;
  std::optional<std::uint32_t> port;
  const auto bracket = authority.rfind(']');
  const auto port_colon = authority.rfind(':');
  // A colon inside brackets belongs to the IPv6 address: in "[::1]" the last colon comes before
  // the bracket, so there is no port.
  if (port_colon != std::string_view::npos &&
      (bracket == std::string_view::npos || port_colon > bracket)) {
    host_text = authority.substr(0, port_colon);
    const std::string_view digits = authority.substr(port_colon + 1);
    // A colon with nothing after it leaves the port unset, as if there were no colon.
    if (!digits.empty()) {
      std::uint32_t value = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so `value` cannot overflow. Leading zeros are harmless:
        // "04312" is 4312.
        if (value > 65535) return std::nullopt;
      }
      port = value;
    }
  }
  const auto host = serialized_host(host_text);
  if (!host) return std::nullopt;
  const bool default_port =
      port && ((scheme == "http" && *port == 80) || (scheme == "https" && *port == 443));
  if (default_port) port.reset();
  const auto query_at = after.find_first_of("?#");
  const std::string path =
      normalized_path(after.empty() ? std::string_view("/") : after.substr(0, query_at));
  // A bare "?" or "#" with nothing after it counts too.
  const bool has_query_or_fragment = query_at != std::string_view::npos;
  return scheme == "http" && *host == "127.0.0.1" && port && *port != 0 && !credentials &&
         path == "/mcp" && !has_query_or_fragment;
}

// Handles one message at a time and writes its answer before reading the next, so answers keep the
// order of the requests. Errors for the agent are written as JSON-RPC answers and the loop goes
// on; a returned failure ends the relay.
Status proxy_io(std::istream& in, std::ostream& out, const Poster& post) {
  std::string line;
  for (;;) {
    switch (read_line(in, line)) {
      case LineRead::End:
        return {};
      case LineRead::Failed:
        return fail("Could not read MCP request");
      case LineRead::TooLong:
        return fail("MCP request too large");
      case LineRead::Line:
        break;
    }
    auto message = json::parse(line);
    if (!message) return fail("Invalid MCP request");
    // Valid JSON that is no object, such as a batch array, is skipped without an answer, whereas
    // text that does not parse is fatal.
    if (!message->is_object()) continue;
    const Json* id_member = json::member(*message, "id");
    // Notifications have no id and get no answer. A null id is treated alike, and neither reaches
    // the host, whatever the method.
    if (!id_member || !(id_member->is_number() || id_member->is_string())) continue;
    const Json id = *id_member;
    const std::string* method = json::string_member(*message, "method");
    Json answer;
    if (!method) {
      answer = error_answer(id, -32601, "Method not available");
    } else if (*method == "initialize") {
      const Json* version = json::member_at(*message, {"params", "protocolVersion"});
      answer =
          Json{{"jsonrpc", "2.0"},
               {"id", id},
               {"result", Json{{"protocolVersion", negotiated_version(version)},
                               {"capabilities", Json{{"tools", Json::object()}}},
                               {"serverInfo", Json{{"name", "quamor"}, {"version", "0.10.10"}}}}}};
    } else if (*method == "ping") {
      answer = Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", Json::object()}};
    } else if (*method == "tools/list" || *method == "tools/call") {
      // Sends the parsed message dumped again, not the raw line, so the spacing and line feed of
      // the input do not go along.
      Relayed relayed = post(json::dump(*message));
      switch (relayed.kind) {
        // The one failed outcome that keeps the loop running: a later call may still succeed.
        case Relayed::Kind::Unavailable:
          answer =
              error_answer(id, -32000, "Quamor tools permission expired or the app is unavailable");
          break;
        case Relayed::Kind::ReadFailed:
          return fail("Could not read Quamor tools response");
        case Relayed::Kind::TooLarge:
          return fail("Quamor tools response too large");
        case Relayed::Kind::Answer: {
          // Parsed and dumped again rather than copied through, since each answer must be a single
          // line on the output and the body may contain line breaks.
          auto parsed = json::parse(relayed.body);
          if (!parsed) return fail("Invalid Quamor tools response");
          answer = std::move(*parsed);
          break;
        }
      }
    } else {
      answer = error_answer(id, -32601, "Method not available");
    }
    std::string text;
    // An exception from dumping becomes an ordinary failure, which run_stdio prints before it
    // exits with 1.
    try {
      text = json::dump(answer);
    } catch (...) {
      return fail("Could not write MCP response");
    }
    text += '\n';
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed after each answer, because the client may wait for it before it sends anything more.
    out.flush();
    if (!out) return fail("Could not write MCP response");
  }
}

int run_stdio(const std::vector<std::string>& args) {
  // Writes to standard error because standard output carries the protocol.
  auto fatal = [](const std::string& message) {
    std::fprintf(stderr, "Quamor tools: %s\n", message.c_str());
    std::fflush(stderr);
    return 1;
  };
  if (args.size() != 1) return fatal("Missing Quamor tools endpoint");
  const std::string& endpoint = args[0];
  if (!is_valid_utf8(endpoint)) return fatal("Invalid Quamor tools endpoint");
  const char* raw_token = std::getenv("QUAMOR_ACP_TOOLS_TOKEN");
  if (!raw_token || !is_valid_utf8(raw_token)) return fatal("Quamor tools permission missing");
  const std::string token(raw_token);
  // Exactly 64 hexadecimal digits in either case. The text goes into the Authorization header as
  // it stands.
  if (token.size() != 64 || token.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return fatal("Invalid Quamor tools permission");
  const auto local = local_endpoint(endpoint);
  // Tests whether there is an answer at all; the next line tests the answer itself. Swapping them
  // would read an empty optional.
  if (!local) return fatal("Invalid Quamor tools endpoint");
  if (!*local) return fatal("Quamor tools endpoint must be the local application");

  // One client and one kept-open connection for the whole run. Loopback only: no proxy of any kind,
  // no redirects, 35 s per call, and a body of known size with no expectation header (the host
  // refuses one).
  auto client = HttpClient::create();
  if (!client) return fatal("Could not connect to Quamor tools");
  // Captures by reference, which holds because proxy_io returns before any of the captured
  // variables goes out of scope.
  const Poster post = [&endpoint, &token, &client](const std::string& body) {
    HttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    // One connection for the whole run: the host keeps it open when asked to.
    request.headers = {{"Authorization", "Bearer " + token},
                       {"Content-Type", "application/json"},
                       {"Connection", "keep-alive"}};
    request.body = body;
    request.timeout_ms = 35'000;
    request.connect_timeout_ms = 35'000;
    request.follow_redirects = false;
    request.use_system_proxy = false;
    long status = 0;
    bool too_large = false;
    std::string received;
    auto response = client->send(
        request,
        [&](std::string_view chunk) {
          // Measured before appending, so `received` never exceeds the limit, and a body of
          // exactly that size passes. Returning false stops the transfer.
          if (received.size() + chunk.size() > kAnswerLimit) {
            too_large = true;
            return false;
          }
          received.append(chunk);
          return true;
        },
        [&](long s, const HttpHeaders&) {
          // Kept outside the response object, so the status is known even if the transfer fails
          // later.
          status = s;
          return s >= 200 && s <= 299;
        });
    Relayed out;
    // `out` still has its default kind, Unavailable. The status is 0 when no header arrived, which
    // lands here too.
    if (status < 200 || status > 299) return out;
    // Comes before the test of `response`, so that a transfer stopped at the limit is reported as
    // too large whether or not send answers an error for it.
    if (too_large) {
      out.kind = Relayed::Kind::TooLarge;
      return out;
    }
    if (!response) {
      out.kind = Relayed::Kind::ReadFailed;
      return out;
    }
    out.kind = Relayed::Kind::Answer;
    out.body = std::move(received);
    return out;
  };
  // Has to come before the first use of std::cin or std::cout to have a defined effect.
  std::ios::sync_with_stdio(false);
  auto status = proxy_io(std::cin, std::cout, post);
  if (!status) return fatal(status.error().message());
  return 0;
}

}  // namespace tep_core::acp_tools
