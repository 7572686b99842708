#include "core/cloud/sweep.hpp"

#include "core/cloud/credentials.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/signin.hpp"
#include "core/cloud/texts.hpp"

namespace tep_core::cloud {

SweepError sweep_task_failed() {
  return SweepError::make(0, "sweep_task_failed", text::kSweepTaskFailed);
}

CloudResult<SweepAdmission> admit_sweep(const env::Env& env) {
  auto operation = Operation::begin(env);
  if (!operation) {
    return fail_cloud(SweepError::make(0, "cloud_disabled", operation.error().message()));
  }
  std::string url = base_url();
  const auto store_failure = [](const Error& error) {
    return fail_cloud(SweepError::make(0, "credential_store_unavailable", error.message()));
  };
  // The device signed in for this base URL: its origin is checked before any store is
  // opened, so a refused base URL never reaches the credential store.
  auto device = read_device_checked(env);
  if (!device) return store_failure(device.error());
  if (!*device) {
    return fail_cloud(SweepError::make(401, "device_unauthorized", text::kDeviceUnauthorized));
  }
  return SweepAdmission{std::move(*operation), std::move(url), std::move(**device)};
}

}  // namespace tep_core::cloud
