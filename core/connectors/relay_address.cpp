/*
 * Parses the text as an absolute URI and accepts it only when every part has the expected form;
 * text that does not parse is refused.
 */
#include "core/connectors/relay_address.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/base/text.hpp"

namespace tep_core::connectors {

bool is_relay_address(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return false;
  const boost::urls::url_view& url = *parsed;
  if (to_lower_ascii(std::string(url.scheme())) != "http") return false;
  if (url.host_type() != boost::urls::host_type::ipv4 || url.encoded_host() != "127.0.0.1")
    return false;
  if (url.has_userinfo() || url.has_query() || url.has_fragment()) return false;
  const std::string_view path = url.encoded_path();
  return path.empty() || path == "/";
}

}  // namespace tep_core::connectors
