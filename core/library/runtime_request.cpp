// The engine request relay.
#include "core/library/runtime_request.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <array>
#include <cctype>

#include "core/base/text.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/runtime_state.hpp"

namespace tep_core::library {
namespace {

constexpr std::array<std::string_view, 4> kForwarded = {
    "accept", "content-type", "x-opencode-directory", "x-opencode-workspace"};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

Result<boost::urls::url_view> parse_absolute(const std::string& text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) {
    // Text without a scheme is a relative reference: say so the way browsers do.
    if (boost::urls::parse_relative_ref(text)) return fail("relative URL without a base");
    return fail(parsed.error().message());
  }
  return *parsed;
}

Result<boost::urls::url_view> parse_uri_with_fragment(const std::string& text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) {
    if (boost::urls::parse_relative_ref(text)) return fail("relative URL without a base");
    return fail(parsed.error().message());
  }
  return *parsed;
}

Origin origin_of(const boost::urls::url_view& url) {
  Origin o;
  o.scheme = ascii_lower(url.scheme());
  o.host = ascii_lower(url.encoded_host());
  o.port = std::string(url.port());
  if (o.port.empty()) {
    if (o.scheme == "http") o.port = "80";
    if (o.scheme == "https") o.port = "443";
  }
  return o;
}

bool visible_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7e);
  });
}

std::string decode_body(std::string body) {
  if (body.size() >= 3 && body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
  return to_valid_utf8(body);
}

}  // namespace

Json to_json(const RuntimeResponse& response) {
  Json headers = Json::object();
  for (const auto& [name, value] : response.headers) headers[name] = value;
  Json out = Json::object();
  out["status"] = response.status;
  out["headers"] = std::move(headers);
  out["body"] = response.body;
  return out;
}

Result<RuntimeResponse> runtime_request(const env::Env& env, const std::string& method,
                                        const std::string& url,
                                        const std::map<std::string, std::string>& headers,
                                        const std::string& body) {
  env::LibraryCoordinator* coordinator = TRY(env.library());
  auto admission = TRY(coordinator->try_write());
  if (method != "PUT" && method != "POST" && method != "PATCH" && method != "DELETE")
    return fail("Unsupported runtime mutation");
  const auto base_text = env::sidecar_url(env.runtime());
  if (!base_text) return fail("Runtime is not running");
  const auto base = TRY(parse_absolute(*base_text));
  const auto target = TRY(parse_uri_with_fragment(url));
  if (origin_of(base) != origin_of(target) || !target.encoded_user().empty() ||
      target.has_password() || target.has_fragment())
    return fail("Request is outside this Quamor runtime");

  engine_api::Request request;
  request.method = method;
  request.target = std::string(target.encoded_path());
  if (request.target.empty()) request.target = "/";
  if (target.has_query()) request.target += "?" + std::string(target.encoded_query());
  request.body = body;
  request.content_type.clear();  // the page's own Content-Type is forwarded below
  for (const auto& [name, value] : headers) {
    const std::string lower = ascii_lower(name);
    if (std::find(kForwarded.begin(), kForwarded.end(), lower) == kForwarded.end()) continue;
    // A line break in a value would let the page add headers of its own (its own
    // authorization among them), so such a value ends the call before anything is sent.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fail("The request header " + name + " holds a line break and was not sent.");
    request.headers.emplace_back(name, value);
  }
  auto answer = TRY(engine_api::send(engine_api::Endpoint{*base_text, env::runtime_password()},
                                     std::move(request)));

  RuntimeResponse response;
  response.status = static_cast<std::uint16_t>(answer.status);
  for (const auto& [name, value] : answer.headers)
    if (visible_value(value)) response.headers[ascii_lower(name)] = value;
  response.body = decode_body(std::move(answer.body));
  return response;
}

}  // namespace tep_core::library
