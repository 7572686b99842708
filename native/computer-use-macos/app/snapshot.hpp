#pragma once
// One window of one application at one moment: its identity and bounds, its tree as
// numbered lines, the element table that actions address, and what became of the
// screenshot.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "native/computer-use-macos/app/tree_renderer.hpp"
#include "native/computer-use-macos/core/applications.hpp"

namespace tep_computer_use {

struct ScreenshotPayload {
  std::string data;  // base64 PNG
  std::int64_t width = 0;
  std::int64_t height = 0;
  double scale = 1;
};

struct Snapshot {
  std::string id;
  AppDescriptor app;
  std::string window_title;
  Rect window_bounds;
  std::uint32_t window_id = 0;
  std::int64_t window_layer = 0;
  std::string tree_text;
  std::optional<std::int64_t> focused_element_id;
  std::optional<ScreenshotPayload> screenshot;
  enum class ScreenshotState { Failed, Captured, Skipped };
  ScreenshotState screenshot_state = ScreenshotState::Skipped;
  std::string screenshot_failure;
  std::optional<std::string> screenshot_engine;
  std::map<std::int64_t, std::shared_ptr<ElementRecord>> elements;
  bool truncated = false;
  bool max_depth_reached = false;
  bool enabled_manual_accessibility = false;
};

// A new random UUID in upper case, 36 characters.
std::string new_snapshot_id();

}  // namespace tep_computer_use
