#include "native/computer-use-macos/app/window_capture.hpp"

#include <png.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace tep_computer_use {

namespace {

// What the first engine's thread hands back; the thread keeps its own reference, so a late
// finish writes into a box nobody reads any more.
struct Box {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::optional<CapturedImage> image;
};

}  // namespace

std::optional<WindowImage> capture_window_image(Capture& capture, std::uint32_t window) {
  const char* wanted = std::getenv("TEPWORK_COMPUTER_USE_SCK_SCREENSHOTS");
  if (wanted && std::string(wanted) == "1") {
    auto box = std::make_shared<Box>();
    // The capture object outlives the request: the backend lives as long as the process.
    std::thread([box, &capture, window] {
      auto image = capture.capture_window(1, window);
      std::lock_guard guard(box->lock);
      box->image = std::move(image);
      box->finished = true;
      box->done.notify_all();
    }).detach();
    std::unique_lock guard(box->lock);
    if (box->done.wait_for(guard, std::chrono::milliseconds(kFirstEngineDeadlineMs),
                           [&] { return box->finished; }) &&
        box->image)
      return WindowImage{std::move(*box->image), capture.engine_name(1)};
  }
  if (auto image = capture.capture_window(2, window))
    return WindowImage{std::move(*image), capture.engine_name(2)};
  return std::nullopt;
}

std::optional<std::string> encode_png(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width * image.height * 4))
    return std::nullopt;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  // PNG keeps straight alpha; the captured pixels are premultiplied.
  std::vector<std::uint8_t> straight = image.pixels;
  for (std::size_t i = 0; i + 3 < straight.size(); i += 4) {
    const unsigned alpha = straight[i + 3];
    if (alpha == 0 || alpha == 255) continue;
    for (int c = 0; c < 3; ++c)
      straight[i + c] = static_cast<std::uint8_t>(std::min(255u, straight[i + c] * 255u / alpha));
  }
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, straight.data(), 0, nullptr))
    return std::nullopt;
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, straight.data(), 0, nullptr))
    return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace tep_computer_use
