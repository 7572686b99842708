#include "core/connectors/google_auth.hpp"

namespace tep_core::google_auth {

cloud::CloudResult<AccessToken> access_token() {
  // Opening the entry talks to no service and cannot fail here, so the refusal is always
  // the one for a build without Google sign-in.
  return cloud::fail_cloud(cloud::SweepError::make(0, "google_not_configured", kNotConfigured));
}

}  // namespace tep_core::google_auth
