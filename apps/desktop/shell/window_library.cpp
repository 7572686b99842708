// The executable's side of the window library: finding it, opening it and checking that it
// was built with this executable. Nothing here touches GTK.
#include "apps/desktop/shell/window_library.hpp"

#include <dlfcn.h>

#include <string>

#include "core/platform/paths.hpp"

namespace vexa_workbench::shell {

namespace {

constexpr char kReinstall[] =
    "Reinstall Quamor so that the window library sits beside the vexa-workbench executable";

std::string last_dl_error() {
  const char* text = ::dlerror();
  return text ? std::string(text) : std::string("no reason was given");
}

}  // namespace

tep_core::Result<const WindowLibrary*> load_window_library(const std::filesystem::path& path) {
  // The library itself is linked to bind all its symbols at load (-z now), so a symbol it
  // needs and this executable lacks fails here with a sentence rather than aborting the
  // process when a window first calls it; GTK and WebKit keep their own binding.
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    return tep_core::fail("Quamor's window library " + path.string() + " could not be loaded (" +
                          last_dl_error() + "). " + kReinstall +
                          "; the tool servers work without it.");
  }
  using Entry = const WindowLibrary* (*)();
  ::dlerror();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kWindowLibraryEntry));
  const WindowLibrary* library = entry ? entry() : nullptr;
  if (!library) {
    ::dlclose(handle);
    return tep_core::fail("The file " + path.string() + " is not Quamor's window library. " +
                          kReinstall + ".");
  }
  // The first two members keep their place in every shape of the table, so they can be
  // read before anything else is trusted. The library is left loaded on a mismatch: its
  // constructors have run and unloading it buys nothing.
  const std::string version =
      library->interface_number == kWindowLibraryInterface && library->version
          ? std::string(library->version)
          : std::string("unknown");
  if (version != VEXA_VERSION || !library->create_shell || !library->make_tray) {
    return tep_core::fail("Quamor's window library " + path.string() +
                          " belongs to another build of Quamor (version " + version +
                          ", this executable is " + VEXA_VERSION + "). " + kReinstall + ".");
  }
  return library;
}

tep_core::Result<const WindowLibrary*> load_window_library_beside_executable() {
  auto folder = tep_core::platform::executable_dir();
  if (!folder) return tep_core::fail(folder.error());
  return load_window_library(*folder / kWindowLibraryFile);
}

}  // namespace vexa_workbench::shell
