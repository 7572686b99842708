#pragma once
// The error type every fallible function of the workbench returns.
//
// An Error carries the complete English sentence meant for the user. Calls to the
// maker's cloud carry the five-key cloud error object instead; it travels to the
// interface as that object rather than as a sentence.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace tep_core {

using Json = nlohmann::ordered_json;

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error of a cloud call: the object is sent to the interface as it stands.
  static Error cloud(Json object, std::string message) {
    Error e(std::move(message));
    e.cloud_ = std::move(object);
    return e;
  }

  const std::string& message() const { return message_; }
  const std::optional<Json>& cloud_object() const { return cloud_; }

  // What the interface receives: the sentence, or the cloud error object.
  Json to_json() const { return cloud_ ? *cloud_ : Json(message_); }

 private:
  std::string message_;
  std::optional<Json> cloud_;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

}  // namespace tep_core

// Propagates an error out of the enclosing function, otherwise yields the value.
// GCC and Clang statement expressions keep the call sites short.
#define TRY(expr)                                                                      \
  ({                                                                                   \
    auto&& tep_try_result_ = (expr);                                                   \
    if (!tep_try_result_) return ::tep_core::fail(std::move(tep_try_result_).error()); \
    std::move(tep_try_result_).value();                                                \
  })

// The same for a Status (no value).
#define TRY_STATUS(expr)                                                               \
  do {                                                                                 \
    auto&& tep_try_result_ = (expr);                                                   \
    if (!tep_try_result_) return ::tep_core::fail(std::move(tep_try_result_).error()); \
  } while (0)
