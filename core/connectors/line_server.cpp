/*
 * Reads bytes into a buffer, cuts it into lines and hands each line to the responder, writing the
 * answer before the next line is looked at. A failed write or a line that is not UTF-8 ends the
 * loop at once.
 */
#include "core/connectors/line_server.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/base/process.hpp"
#include "core/base/text.hpp"

namespace tep_core::connectors {

namespace {

// A write may take only part of the bytes, so it repeats with the rest; a signal only causes a
// retry.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// False when the answer could not be written: the loop ends.
bool answer_line(int out_fd, const std::string& line, const Responder& respond) {
  auto request = json::parse(line);
  // True here means carry on with the next line, not that something was written.
  if (!request || !request->is_object() || !request->contains("id")) return true;
  const Json& id = (*request)["id"];
  const auto params_at = request->find("params");
  const Json params = params_at == request->end() ? Json(nullptr) : *params_at;
  const auto method_at = request->find("method");
  std::optional<Json> result;
  // A method that is missing or no string never reaches the responder and gets the same error as
  // an unknown one.
  if (method_at != request->end() && method_at->is_string())
    result = respond(method_at->get<std::string>(), params);
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = id;
  if (result) {
    answer["result"] = std::move(*result);
  } else {
    Json error = Json::object();
    error["code"] = -32601;
    error["message"] = "Method not found";
    answer["error"] = std::move(error);
  }
  return write_all(out_fd, json::dump(answer) + "\n");
}

}  // namespace

std::int32_t serve_lines(int in_fd, int out_fd, const Responder& respond) {
  // A client that goes away while an answer is written must not end the process.
  process::ignore_sigpipe();
  std::string pending;
  char buffer[65536];
  bool ended = false;
  while (!ended) {
    const ssize_t n = ::read(in_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      // The last line may lack its line feed.
      if (pending.empty()) break;
      pending += '\n';
    } else {
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t begin = 0;
    for (std::size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
      std::string line = pending.substr(begin, end - begin);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Checked on the whole line, since one read can end in the middle of a character.
      if (!is_valid_utf8(line)) return 0;
      if (!answer_line(out_fd, line, respond)) return 0;
    }
    // Keeps the unfinished line for the next read.
    pending.erase(0, begin);
  }
  return 0;
}

}  // namespace tep_core::connectors
