#pragma once
// An image of one window and its PNG bytes. The first engine is tried when the helper's
// environment asks for it, with a three-second deadline; the second engine is the fallback.
#include <cstdint>
#include <optional>
#include <string>

#include "native/computer-use-macos/app/backend.hpp"
#include "native/computer-use-macos/core/bounded_png.hpp"

namespace tep_computer_use {

inline constexpr std::int64_t kFirstEngineDeadlineMs = 3000;

struct WindowImage {
  CapturedImage image;
  std::string engine;
};

// Never an error: an engine that fails, answers nothing or misses its deadline falls back.
std::optional<WindowImage> capture_window_image(Capture& capture, std::uint32_t window);

// PNG bytes through libpng; nothing when encoding fails.
std::optional<std::string> encode_png(const RgbaImage& image);

}  // namespace tep_computer_use
