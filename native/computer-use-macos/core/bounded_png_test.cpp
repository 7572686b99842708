// The PNG bound's steps with a stand-in encoder whose size the test decides, and the
// scaler on small images.
#include <gtest/gtest.h>

#include "native/computer-use-macos/core/bounded_png.hpp"

namespace tep_computer_use {
namespace {

RgbaImage blank(std::int64_t w, std::int64_t h) {
  return RgbaImage{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 255)};
}

// An encoder whose output has `bytes_per_pixel` bytes per pixel, recording each size.
struct Encoder {
  double bytes_per_pixel;
  std::size_t fixed = 0;  // when set, every PNG has this many bytes
  std::vector<std::pair<std::int64_t, std::int64_t>> sizes{};
  PngEncoder fn() {
    return [this](const RgbaImage& image) -> std::optional<std::string> {
      sizes.emplace_back(image.width, image.height);
      if (fixed) return std::string(fixed, 'x');
      return std::string(static_cast<std::size_t>(image.width * image.height * bytes_per_pixel),
                         'x');
    };
  }
};

TEST(BoundedPng, Steps) {
  Encoder exact{900'000.0 / (1000 * 900)};
  auto same = bounded_png_data(blank(1000, 900), exact.fn());
  ASSERT_TRUE(same);
  EXPECT_EQ(same->bytes.size(), 900'000u) << "a PNG of exactly the bound was changed";
  EXPECT_EQ(exact.sizes.size(), 1u);

  Encoder heavy{2.0};  // 1000 × 800 → 1.6 MB, then same size, then 850 × 680 (1.156 MB), …
  auto shrunk = bounded_png_data(blank(1000, 800), heavy.fn());
  ASSERT_TRUE(shrunk);
  ASSERT_GE(heavy.sizes.size(), 4u);
  EXPECT_EQ(heavy.sizes[1], (std::pair<std::int64_t, std::int64_t>{1000, 800}));
  EXPECT_EQ(heavy.sizes[2], (std::pair<std::int64_t, std::int64_t>{850, 680}));
  EXPECT_LE(shrunk->bytes.size(), 900'000u);
  EXPECT_EQ(shrunk->width, heavy.sizes.back().first);

  Encoder wide{2.0};
  (void)bounded_png_data(blank(2000, 1000), wide.fn());
  EXPECT_EQ(wide.sizes[1], (std::pair<std::int64_t, std::int64_t>{1280, 640}));

  Encoder huge{1.0};
  auto unscaled = bounded_png_data(blank(6000, 200), huge.fn());
  EXPECT_EQ(huge.sizes.size(), 1u);
  EXPECT_EQ(unscaled->width, 6000);

  // Never below a quarter: the last, still too large, PNG is the answer.
  Encoder hopeless{0, 900'001};
  auto over = bounded_png_data(blank(400, 3), hopeless.fn());
  ASSERT_TRUE(over);
  EXPECT_GT(over->bytes.size(), 900'000u);
  for (const auto& [w, h] : hopeless.sizes) EXPECT_GE(h, 1) << "a flat image lost its height";
  EXPECT_GE(over->width, 100);
}

TEST(BoundedPng, ScalerAveragesAreas) {
  RgbaImage image{2, 1, {0, 0, 0, 255, 255, 255, 255, 255}};
  auto half = scale_image(image, 1, 1);
  EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{128, 128, 128, 255}));
  auto same = scale_image(image, 2, 1);
  EXPECT_EQ(same.pixels, image.pixels);
  auto none = scale_image(image, 0, 0);
  EXPECT_EQ(none.width, 1);
}

}  // namespace
}  // namespace tep_computer_use
