#pragma once
// The Google credential, the one place the Google readers obtain an access token. Google
// sign-in is not configured in this build: no account can be connected and every request
// for a token is refused, so each reader ends with this refusal.
#include <string>

#include "core/cloud/http_core.hpp"

namespace tep_core::google_auth {

// The credential-store entry's service is the application id followed by this.
inline constexpr char kServiceSuffix[] = ".google";
inline constexpr char kNotConfigured[] = "Google import is not available in this build of Quamor.";

// An access token and the connected account's address.
struct AccessToken {
  std::string token;
  std::string email;
};

// In this build always the refusal 0 "google_not_configured"; the stored entry is not
// read.
[[nodiscard]] cloud::CloudResult<AccessToken> access_token();

}  // namespace tep_core::google_auth
