#pragma once
// Window images made small enough to travel in an answer: PNG bytes of at most 900,000,
// reached by a first downscale to a longer side of 1280 pixels and then 15 % steps, never
// below a quarter of the captured size. The encoder is handed in (libpng in the helper, a
// counting stand-in in tests); the scaler is our own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tep_computer_use {

inline constexpr std::size_t kMaxPngBytes = 900'000;

struct RgbaImage {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, premultiplied alpha last
};

struct BoundedPng {
  std::string bytes;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

using PngEncoder = std::function<std::optional<std::string>(const RgbaImage&)>;

std::optional<BoundedPng> bounded_png_data(const RgbaImage& image, const PngEncoder& encode);

// Area-averaging scale to exactly width × height (each at least 1): every target pixel is
// the mean of the source pixels its area covers, which keeps thin lines and text legible
// at the reductions the bound needs.
RgbaImage scale_image(const RgbaImage& image, std::int64_t width, std::int64_t height);

}  // namespace tep_computer_use
