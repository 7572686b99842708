/*
 * Reads the compositing setting and finds out which OpenGL renderer the machine offers. The
 * setting is turned into a mode, and in Automatic mode the renderer string from the probe is
 * matched against known software rasterizers. The probe opens a display of its own, makes a
 * throwaway context to ask for the name, and takes everything down again before it returns.
 */
#include "apps/desktop/shell/compositing.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <array>

#include "core/base/text.hpp"

namespace vexa_workbench::shell::compositing {
namespace {

// Compares whole space-separated names, because a plain substring search would also accept a
// longer name that contains the wanted one. A null list, which EGL returns when a query fails,
// counts as having no extensions.
bool has_extension(const char* list, std::string_view name) {
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

EGLDisplay open_display() {
  // The surfaceless platform reaches the GPU the way WebKit's own renderer does, without a
  // window system; without it, the window system's default display.
  if (has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS),
                    "EGL_MESA_platform_surfaceless")) {
    EGLDisplay display =
        eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
  }
  // Also reached when the surfaceless display exists but does not initialize.
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
  return EGL_NO_DISPLAY;
}

}  // namespace

// Case is ignored but spaces are not trimmed, so "ON" is On while "off " falls to the warning. The
// warning quotes the value as it was written.
Request requested(const char* value) {
  if (!value || !*value) return {};
  const std::string v = tep_core::to_lower_ascii(value);
  if (v == "auto") return {};
  if (v == "on") return {Mode::On, {}};
  if (v == "off") return {Mode::Off, {}};
  return {Mode::Automatic, std::string("VEXA_WEBVIEW_COMPOSITING is \"") + value +
                               "\"; it takes \"on\", \"off\" or \"auto\", so the window "
                               "decides by the graphics it finds."};
}

bool is_software_renderer(std::string_view renderer) {
  // Mesa's software drivers (llvmpipe, softpipe, the classic swrast and its "Software
  // Rasterizer" name) and Google's SwiftShader.
  const std::string name = tep_core::to_lower_ascii(renderer);
  // "llvm" alone would be too broad: some GPU drivers name LLVM in their renderer string too.
  for (const char* software :
       {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"}) {
    if (name.find(software) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> probe_renderer() {
  EGLDisplay display = open_display();
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  std::optional<std::string> renderer;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  // Contexts are created for the API bound to the thread, so this must come before
  // eglCreateContext.
  if (eglBindAPI(EGL_OPENGL_ES_API)) {
    const std::array<EGLint, 7> attributes{EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                           EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    const bool surfaceless =
        has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    // The call can succeed with no matching config, hence the check of the count.
    if (eglChooseConfig(display, attributes.data(), &config, 1, &count) && count == 1) {
      const std::array<EGLint, 3> version{EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
      context = eglCreateContext(display, config, EGL_NO_CONTEXT, version.data());
      // Without surfaceless contexts, a context needs a surface to become current; a 1x1 offscreen
      // one is enough.
      if (context != EGL_NO_CONTEXT && !surfaceless) {
        const std::array<EGLint, 5> size{EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, size.data());
      }
    }
    if (context != EGL_NO_CONTEXT && (surfaceless || surface != EGL_NO_SURFACE) &&
        eglMakeCurrent(display, surface, surface, context)) {
      if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) {
        // Copied now, because the string belongs to the context destroyed below.
        renderer = std::string(name);
      }
      // EGL puts off destroying a context or surface while it is current, so both are released
      // first.
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
  }
  if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  // Ends the driver's threads (a software rasterizer starts one per core). No web view
  // exists yet, so no one else holds this display.
  eglTerminate(display);
  // Drops the thread's remaining EGL state, the bound API included.
  eglReleaseThread();
  return renderer;
}

}  // namespace vexa_workbench::shell::compositing
