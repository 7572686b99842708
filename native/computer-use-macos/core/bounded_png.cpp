/*
 * Shrinks an image until its encoded PNG fits the byte limit. The original is encoded first and
 * returned untouched if it fits; otherwise each round scales the original again, not the previous
 * result, so blur does not build up. A result may still exceed the limit when the smallest
 * permitted size is too heavy, so callers cannot take the bound for granted.
 */
#include "native/computer-use-macos/core/bounded_png.hpp"

#include <algorithm>
#include <cmath>

namespace tep_computer_use {

RgbaImage scale_image(const RgbaImage& image, std::int64_t width, std::int64_t height) {
  RgbaImage out;
  out.width = std::max<std::int64_t>(1, width);
  out.height = std::max<std::int64_t>(1, height);
  out.pixels.assign(static_cast<std::size_t>(out.width * out.height * 4), 0);
  // An empty source has no pixels to read, so the answer stays fully transparent at the requested
  // size.
  if (image.width <= 0 || image.height <= 0) return out;
  const double sx = static_cast<double>(image.width) / static_cast<double>(out.width);
  const double sy = static_cast<double>(image.height) / static_cast<double>(out.height);
  for (std::int64_t y = 0; y < out.height; ++y) {
    // The product can round to slightly more than the height, and the ceil below would then reach
    // a row past the end; the min prevents that.
    const double top = y * sy, bottom = std::min<double>((y + 1) * sy, image.height);
    for (std::int64_t x = 0; x < out.width; ++x) {
      const double left = x * sx, right = std::min<double>((x + 1) * sx, image.width);
      double sum[4] = {0, 0, 0, 0}, weight = 0;
      // Visits the source rows the target pixel touches, weighting each by the covered part. Going
      // from 3 pixels to 2 gives a step of 1.5, so target 0 takes source 0 with weight 1 and
      // source 1 with weight 0.5.
      for (auto iy = static_cast<std::int64_t>(top);
           iy < static_cast<std::int64_t>(std::ceil(bottom)); ++iy) {
        const double wy = std::min<double>(iy + 1, bottom) - std::max<double>(iy, top);
        if (wy <= 0) continue;
        for (auto ix = static_cast<std::int64_t>(left);
             ix < static_cast<std::int64_t>(std::ceil(right)); ++ix) {
          const double w = wy * (std::min<double>(ix + 1, right) - std::max<double>(ix, left));
          if (w <= 0) continue;
          const std::uint8_t* p =
              &image.pixels[static_cast<std::size_t>((iy * image.width + ix) * 4)];
          // Colour is premultiplied by alpha, so all four channels can be averaged alike without
          // transparent pixels tinting the result.
          for (int c = 0; c < 4; ++c) sum[c] += p[c] * w;
          weight += w;
        }
      }
      std::uint8_t* q = &out.pixels[static_cast<std::size_t>((y * out.width + x) * 4)];
      for (int c = 0; c < 4; ++c)
        q[c] = static_cast<std::uint8_t>(weight > 0 ? std::lround(sum[c] / weight) : 0);
    }
  }
  return out;
}

std::optional<BoundedPng> bounded_png_data(const RgbaImage& image, const PngEncoder& encode) {
  auto first = encode(image);
  if (!first) return std::nullopt;
  if (first->size() <= kMaxPngBytes)
    return BoundedPng{std::move(*first), image.width, image.height};
  const double longer = static_cast<double>(std::max(image.width, image.height));
  // Images of 1280 or less start at factor 1, so their first round encodes the full size again.
  double factor = std::min(1280.0 / longer, 1.0);
  BoundedPng last{std::move(*first), image.width, image.height};
  // A longer side above 5120 already starts below a quarter, as 6000 does with 0.213, and gets the
  // unscaled PNG.
  if (factor < 0.25) return last;
  while (factor >= 0.25) {
    std::int64_t w = static_cast<std::int64_t>(image.width * factor);
    std::int64_t h = static_cast<std::int64_t>(image.height * factor);
    // A flat image can truncate to zero, so each side is held to at least 1.
    if (w < 2) w = 1;
    if (h < 2) h = 1;
    auto encoded = encode(scale_image(image, w, h));
    if (!encoded) return last;
    if (encoded->size() <= kMaxPngBytes) return BoundedPng{std::move(*encoded), w, h};
    last = BoundedPng{std::move(*encoded), w, h};
    // From 1.0 this permits nine rounds, the last at about 0.272; the next factor, 0.232, ends the
    // loop.
    factor *= 0.85;
  }
  return last;
}

}  // namespace tep_computer_use
