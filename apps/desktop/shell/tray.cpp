/*
 * Shows tray icons through libayatana-appindicator and reports menu clicks to one shared handler.
 * Creating an icon turns its RGBA image into a PNG in the icon folder, builds a GTK menu, then
 * makes an indicator that finds the PNG by name. The map gains an entry only after these steps
 * succeed, and that entry is what later removal or destruction releases.
 */
#include "apps/desktop/shell/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

#include "core/base/files.hpp"

namespace vexa_workbench::shell {
namespace {

class StatusNotifierTray final : public Tray {
 public:
  explicit StatusNotifierTray(std::filesystem::path icon_dir) : icon_dir_(std::move(icon_dir)) {}

  ~StatusNotifierTray() override {
    // Destroying the menus here also ends their signal connections, which hold a raw pointer to
    // this object.
    for (auto& [id, icon] : icons_) drop(icon);
  }

  bool exists(const std::string& id) override { return icons_.count(id) > 0; }

  tep_core::Status create(const TrayIconSetup& icon) override {
    if (icon.image.empty()) return tep_core::fail("The Quamor tray icon is unavailable");
    // The tray host reads the icon by name from a folder, so the image becomes a file.
    const std::string icon_name = icon.id + "-icon";
    // Runs before any widget exists, so a failed write can return with nothing to release. For the
    // id "main" the file is "main-icon.png", while the indicator gets "main-icon" without the
    // extension.
    TRY_STATUS(write_png(icon.image, icon_dir_ / (icon_name + ".png")));

    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : icon.menu) {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      // The menu item outlives this call, so it carries its own copy of the id, deleted together
      // with the item's data.
      auto* id = new std::string(entry.id);
      g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), this, nullptr,
                            GConnectFlags(0));
      g_object_set_data_full(G_OBJECT(item), "tray-entry-id", id,
                             [](gpointer p) { delete static_cast<std::string*>(p); });
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);

    AppIndicator* indicator =
        app_indicator_new_with_path(icon.id.c_str(), icon_name.c_str(),
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
    // No indicator has taken the menu yet, so it must be destroyed here.
    if (!indicator) {
      gtk_widget_destroy(menu);
      return tep_core::fail("The tray icon could not be created.");
    }
    app_indicator_set_title(indicator, icon.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    icons_[icon.id] = Icon{indicator, menu};
    return {};
  }

  void remove(const std::string& id) override {
    auto it = icons_.find(id);
    if (it == icons_.end()) return;
    drop(it->second);
    icons_.erase(it);
  }

  void set_menu_handler(std::function<void(const std::string&)> handler) override {
    handler_ = std::move(handler);
  }

 private:
  struct Icon {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
  };

  // Releases the GTK objects but leaves the map entry, which the caller must erase or abandon.
  static void drop(Icon& icon) {
    app_indicator_set_status(icon.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(icon.indicator);
    gtk_widget_destroy(icon.menu);
  }

  // The handler is looked up at click time, so it may be set or replaced after the icons are
  // created.
  static void on_activate(GtkMenuItem* item, StatusNotifierTray* self) {
    auto* id = static_cast<std::string*>(g_object_get_data(G_OBJECT(item), "tray-entry-id"));
    if (id && self->handler_) self->handler_(*id);
  }

  static tep_core::Status write_png(const TrayImage& image, const std::filesystem::path& path) {
    // The pixbuf borrows the pixels without copying, so `image` must outlive it and hold width *
    // height * 4 bytes: 32 by 32 needs 4096, in rows of 128.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                 image.height, image.width * 4, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::string text = error ? error->message : "the image could not be encoded";
      if (error) g_error_free(error);
      return tep_core::fail("The tray icon image could not be written: " + text);
    }
    std::string bytes(buffer, size);
    g_free(buffer);
    TRY_STATUS(tep_core::ensure_dirs(path.parent_path(), tep_core::FileMode::Private));
    auto existing = tep_core::read_whole_file(path);
    // An identical file is left untouched; a missing, unreadable or different one goes on to the
    // atomic write.
    if (existing && *existing && **existing == bytes) return {};
    return tep_core::write_atomic(path, bytes, tep_core::FileMode::Private);
  }

  std::filesystem::path icon_dir_;
  std::map<std::string, Icon> icons_;
  std::function<void(const std::string&)> handler_;
};

}  // namespace

std::shared_ptr<Tray> make_status_notifier_tray(std::filesystem::path icon_dir) {
  return std::make_shared<StatusNotifierTray>(std::move(icon_dir));
}

}  // namespace vexa_workbench::shell
