#pragma once
// The plain-text road of the lab's own figures (the project list and the usage figure):
// one GET through the cloud client whose failures are sentences rather than cloud error
// objects, because their commands answer text.
#include <string_view>

#include "core/base/http_client.hpp"
#include "core/base/result.hpp"

namespace tep_core::lab {

// GET base_url() + path with the bearer token and no body, on the client's 15-second
// time-out. Fails with the client's own text, "could not reach Quamor: {error}" or "could
// not read Quamor's answer: {error}".
[[nodiscard]] Result<HttpResponse> plain_get(std::string_view token, std::string_view path);

// "unexpected answer from Quamor: {error}"
std::string unexpected_answer(std::string_view error);

}  // namespace tep_core::lab
