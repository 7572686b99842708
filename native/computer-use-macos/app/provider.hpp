#pragma once
// The one method handler of the helper. The socket server calls it under its provider lock,
// so its methods never run at the same time.
#include <memory>
#include <string>

#include "native/computer-use-macos/app/backend.hpp"
#include "native/computer-use-macos/core/applications.hpp"
#include "native/computer-use-macos/core/protocol.hpp"

namespace tep_computer_use {

class Provider {
 public:
  explicit Provider(Backend& backend) : backend_(backend) {}
  // Every method but "terminate", which the server answers itself.
  Provided<Json> handle(const std::string& method, const Json& params);

 private:
  std::vector<AppDescriptor> listed_apps();
  Provided<AppDescriptor> resolve(const std::string& query);
  Provided<Json> list_windows(const Json& params);
  // The parameter checks every window method shares before it looks at the application.
  Provided<AppDescriptor> target_app(const Json& params);

  Backend& backend_;
};

}  // namespace tep_computer_use
