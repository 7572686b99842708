#include "core/cloud/origin.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/base/text.hpp"
#include "core/cloud/texts.hpp"

namespace tep_core::cloud {

namespace {

// A browser's URL parser drops leading and trailing C0 controls and spaces and ignores
// tabs and line breaks anywhere; RFC 3986 parsing does neither, so they go first.
std::string browser_cleaned(std::string_view input) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  for (char c : input.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

}  // namespace

Result<std::string> validated_origin(std::string_view base_url) {
  const std::string cleaned = browser_cleaned(base_url);
  auto parsed = boost::urls::parse_uri(cleaned);
  if (!parsed) return fail(text::kInvalidOrigin);
  const boost::urls::url_view& url = *parsed;
  // A browser needs a host for an https address; so does an origin.
  if (!url.has_authority() || url.encoded_host().empty()) return fail(text::kInvalidOrigin);
  unsigned long port = 443;
  if (url.has_port() && !url.port().empty()) {
    // Leading zeros are allowed; the value must fit 16 bits.
    port = 0;
    for (char c : url.port()) {
      port = port * 10 + static_cast<unsigned long>(c - '0');
      if (port > 65535) return fail(text::kInvalidOrigin);
    }
  }
  const bool https = to_lower_ascii(url.scheme()) == "https";
  // An https address always has a path; an empty one reads as "/".
  const std::string_view path = url.encoded_path();
  const bool root_path = path.empty() || path == "/";
  const bool no_credentials = url.encoded_user().empty() && url.encoded_password().empty();
  if (!https || !no_credentials || !root_path || url.has_query() || url.has_fragment()) {
    return fail(text::kOriginRules);
  }
  std::string origin = "https://" + to_lower_ascii(url.encoded_host());
  if (port != 443) origin += ":" + std::to_string(port);
  return origin;
}

}  // namespace tep_core::cloud
