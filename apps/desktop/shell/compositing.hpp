#pragma once
// Whether the web views composite their pages with OpenGL. WebKit composites every frame of
// a page on the GPU; where the only OpenGL is a software rasterizer (a virtual machine, a
// remote X server, Xvfb), each composited frame costs tens of milliseconds of CPU, and a
// page with anything moving keeps several cores busy. There the window asks WebKit to draw
// without compositing, which WebKit does on the CPU far more cheaply. WebGL still draws in
// that mode, on the same software rasterizer; the page is told it runs there, so that what
// uses WebGL only to draw faster (a terminal's emulator) keeps to its plain renderer, which
// costs a fraction of the CPU there.
//
// VEXA_WEBVIEW_COMPOSITING forces the choice: "on" (always composite), "off" (never), or
// "auto" (the default: off only on a software rasterizer).
#include <optional>
#include <string>
#include <string_view>

namespace vexa_workbench::shell::compositing {

enum class Mode { Automatic, On, Off };

// What the environment asks, and the sentence to warn with when its value is not one of
// the three (the mode is then Automatic).
struct Request {
  Mode mode = Mode::Automatic;
  std::string warning;
};
Request requested(const char* value);

// Whether an OpenGL renderer string names a software rasterizer.
bool is_software_renderer(std::string_view renderer);

// The choice for the web views: composite or not, or nothing to leave WebKit's default
// (and WebKit's own WEBKIT_DISABLE_COMPOSITING_MODE) in charge. `renderer` is asked only
// in Automatic mode; it answers the renderer string, or nothing when no OpenGL context
// could be made.
enum class Choice { Default, Composite, DrawWithout };
template <typename Renderer>
Choice choose(Mode mode, Renderer&& renderer) {
  if (mode == Mode::On) return Choice::Composite;
  if (mode == Mode::Off) return Choice::DrawWithout;
  const std::optional<std::string> name = renderer();
  return name && is_software_renderer(*name) ? Choice::DrawWithout : Choice::Default;
}

// The renderer string of an OpenGL ES context made through EGL the way WebKit's renderer
// makes its own (on the surfaceless platform when there is one, else the default display),
// or nothing when none could be made. Made and torn down on the calling thread, once.
std::optional<std::string> probe_renderer();

}  // namespace vexa_workbench::shell::compositing
