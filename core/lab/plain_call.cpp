#include "core/lab/plain_call.hpp"

#include <string>

#include "core/cloud/http_core.hpp"

namespace tep_core::lab {

Result<HttpResponse> plain_get(std::string_view token, std::string_view path) {
  auto made = TRY(cloud::client());
  HttpRequest request = made.request("GET", cloud::base_url() + std::string(path));
  request.headers.emplace_back("authorization", "Bearer " + std::string(token));
  // The HTTP layer's sentences never name headers, so the token cannot reach the text.
  auto answer = made.send(request);
  if (!answer) return fail("could not reach Quamor: " + answer.error().message());
  return std::move(*answer);
}

std::string unexpected_answer(std::string_view error) {
  return "unexpected answer from Quamor: " + std::string(error);
}

}  // namespace tep_core::lab
