#pragma once
// A shell for tests of commands and hooks: no window, nothing shown, work meant for the
// main thread runs at once. Tests derive from it and override what they watch.
#include <functional>
#include <string>
#include <vector>

#include "apps/desktop/shell/window_shell.hpp"

namespace vexa_workbench::shell::testing {

class NullShell : public Shell {
 public:
  void emit(const std::string&, const Json&) override {}
  void emit_to(const std::string&, const std::string&, const Json&) override {}
  void channel_send(const std::string&, const std::string&, const Json&) override {}
  void show_window(const std::string&) override {}
  void hide_window(const std::string&) override {}
  std::vector<std::string> window_labels() override { return {"main"}; }
  void request_exit(int) override {}
  void request_restart() override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  ResourceTable& resources() override { return resources_; }

 private:
  ResourceTable resources_;
};

}  // namespace vexa_workbench::shell::testing
