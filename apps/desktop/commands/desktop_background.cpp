// Background mode: the setting file, the tray icon and its menu, bringing the main window
// back, and the close of the main window that becomes a hide.
#include <fmt/core.h>

#include "apps/desktop/commands/desktop.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"

namespace vexa_workbench::desktop {

namespace {

constexpr char kUnreadableSetting[] =
    "The background setting could not be read. Save it again to choose how closing the "
    "window behaves.";

BackgroundValue read_setting(const std::filesystem::path& data_dir) {
  auto text = tep_core::read_whole_file(data_dir / kBackgroundFile);
  if (!text) return "Could not read the background setting: " + text.error().message();
  if (!*text) return false;
  auto parsed = tep_core::json::parse(**text);
  if (!parsed || !parsed->is_boolean()) return std::string(kUnreadableSetting);
  return parsed->get<bool>();
}

}  // namespace

tep_core::Status ensure_tray(BackgroundState& state) {
  if (!state.tray) return tep_core::fail("The Quamor tray icon is unavailable");
  if (state.tray->exists(kTrayId)) return {};
  if (state.icon.empty()) return tep_core::fail("The Quamor tray icon is unavailable");
  return state.tray->create(shell::TrayIconSetup{
      kTrayId,
      state.icon,
      "Quamor",
      {{kTrayOpenId, "Open Quamor"}, {kTrayQuitId, "Quit Quamor"}},
  });
}

void initialize(app::AppHandle& app, const std::filesystem::path& data_dir,
                std::shared_ptr<shell::Tray> tray, shell::TrayImage icon) {
  auto state = std::make_shared<BackgroundState>();
  state->tray = std::move(tray);
  state->icon = std::move(icon);
  state->data_dir = data_dir;
  app::AppHandle* handle = &app;
  if (state->tray)
    state->tray->set_menu_handler(
        [handle](const std::string& entry) { on_menu_event(*handle, entry); });
  state->value = read_setting(data_dir);
  if (state->on()) {
    auto made = ensure_tray(*state);
    // The mode is off for this run; the file stays as the person saved it.
    if (!made) state->value = "Background mode is unavailable: " + made.error().message();
  }
  app.states().manage(std::move(state));
}

void on_menu_event(app::AppHandle& app, const std::string& entry_id) {
  if (entry_id == kTrayOpenId) {
    show_main(app);
  } else if (entry_id == kTrayQuitId) {
    if (app.has_shell()) app.shell().request_exit(0);
  }
}

void show_main(app::AppHandle& app) {
  if (!app.has_shell()) return;
  auto& shell = app.shell();
  auto labels = shell.window_labels();
  if (std::find(labels.begin(), labels.end(), "main") == labels.end()) return;
  // The cancellation runs on the main thread, where the pending hide lives; this may be
  // called from the single-instance listener.
  app::AppHandle* handle = &app;
  shell.run_on_main([handle] { cancel_pending_background_close(*handle); });
  shell.show_window("main");  // show, unminimise, focus
}

tep_core::Result<bool> background_set(app::AppHandle& app, bool enabled) {
  auto state = app.states().get<BackgroundState>();
  const bool was_on = state->on();
  if (enabled) TRY_STATUS(ensure_tray(*state));
  {
    std::lock_guard lock(state->mutex);
    auto saved =
        tep_core::write_atomic(state->data_dir / kBackgroundFile, enabled ? "true" : "false");
    if (!saved) {
      // An icon made above for a setting that was not saved must not stay.
      if (!was_on && state->tray) state->tray->remove(kTrayId);
      return tep_core::fail("Could not save the background setting: " + saved.error().message());
    }
    state->value = enabled;
  }
  if (!enabled) {
    show_main(app);
    if (state->tray) state->tray->remove(kTrayId);
  }
  return enabled;
}

void cancel_pending_background_close(app::AppHandle& app) {
  if (auto state = app.states().try_get<BackgroundState>()) state->pending_close.reset();
}

void hide_main_window(app::AppHandle& app, const std::string& label) {
  auto state = app.states().try_get<BackgroundState>();
  if (!state || !app.has_shell()) return;
  auto& shell = app.shell();
  // A second close while a hide waits only asks again to leave full screen.
  if (!state->pending_close) {
    if (!shell.is_fullscreen(label)) {
      shell.hide_window(label);
      return;
    }
    state->pending_close = label;
  }
  if (!shell.leave_fullscreen(label)) cancel_pending_background_close(app);
}

void on_window_event(app::AppHandle& app, shell::WindowEvent& event) {
  if (event.label == "main") {
    if (event.kind == shell::WindowEventKind::CloseRequested) {
      auto state = app.states().try_get<BackgroundState>();
      if (state && state->on()) {
        if (event.prevent_close) *event.prevent_close = true;
        hide_main_window(app, event.label);
      }
      return;
    }
    if (event.kind == shell::WindowEventKind::Destroyed) {
      cancel_pending_background_close(app);
      return;
    }
  }
  if (event.kind == shell::WindowEventKind::FullscreenLeft) {
    auto state = app.states().try_get<BackgroundState>();
    if (state && state->pending_close == event.label) {
      if (app.has_shell()) app.shell().hide_window(event.label);
      cancel_pending_background_close(app);
    }
  }
  // The window buttons keep their place in the title bar by themselves here: GTK draws
  // ordinary decorations, so the inset of the configuration stays data.
}

}  // namespace vexa_workbench::desktop
