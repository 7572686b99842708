#pragma once
// The socket protocol's pure part: decoding a request line, the answer objects, the rule that
// decides whether a request is authenticated, and the parameter helpers every method reads
// its parameters with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/base/result.hpp"

namespace tep_computer_use {

using tep_core::Json;

struct Request {
  std::int64_t id = 0;
  std::string method;
  Json params = Json::object();  // absent or null: an empty object
  std::optional<std::string> token;
};

// A line that is not a JSON object, lacks "id" or "method", or has one of the four keys with
// the wrong JSON type decodes to nothing: it is skipped without an answer.
std::optional<Request> decode_request(std::string_view line);

struct ProviderError {
  std::string code;
  std::string message;
  bool operator==(const ProviderError&) const = default;
};
template <class T>
using Provided = tl::expected<T, ProviderError>;

inline tl::unexpected<ProviderError> provider_error(std::string code, std::string message) {
  return tl::unexpected(ProviderError{std::move(code), std::move(message)});
}

Json success_answer(std::int64_t id, Json result);
Json failure_answer(std::int64_t id, const ProviderError& error);

// Whether a request may act for the session: the peer must be the authorized client
// process, and when a token is expected the request must carry an equal one. The tokens are
// compared in constant time, so the time an answer takes tells nothing about the token.
enum class AuthorizedPeer { No, Yes };
bool is_authenticated_agent_session(const std::optional<std::string>& expected_token,
                                    const std::optional<std::string>& request_token,
                                    AuthorizedPeer peer);
bool tokens_equal(std::string_view expected, std::string_view given);

// Parameter helpers. Every failure is "invalid_argument".
Provided<std::string> required_string(const Json& params, std::string_view key);
Provided<double> required_number(const Json& params, std::string_view key);
Provided<std::int64_t> required_integer(const Json& params, std::string_view key);
Provided<std::optional<std::int64_t>> optional_integer(const Json& params, std::string_view key);
Provided<std::optional<std::uint32_t>> requested_window_id(const Json& params);
Provided<std::optional<std::int64_t>> requested_window_index(const Json& params);
// A number parameter, absent when it is missing or of another JSON type.
std::optional<double> optional_number(const Json& params, std::string_view key);
std::optional<std::string> optional_string(const Json& params, std::string_view key);
// A boolean parameter given with another JSON type counts as absent.
std::optional<bool> optional_bool(const Json& params, std::string_view key);
Json json_nullable(const std::optional<std::string>& value);
Json json_nullable(const std::optional<std::int64_t>& value);

// The fixed answer of "handshake"; `platform` is the backend's word.
Json handshake_result(std::string_view platform);

}  // namespace tep_computer_use
