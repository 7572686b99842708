#pragma once
// The X11 clipboard as the helper's pasteboard: an owner of the CLIPBOARD selection on its
// own X connection and thread, which serves what was put (the text for a paste, or the
// person's saved items afterwards) until another program takes the selection.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/computer-use-macos/app/backend.hpp"

namespace tep_computer_use {

class X11Clipboard final : public Pasteboard {
 public:
  X11Clipboard();
  ~X11Clipboard() override;
  // Targets and their data of the current owner (INCR transfers included); nothing when the
  // clipboard is empty or there is no display.
  std::vector<PasteboardItem> save() override;
  bool put_text(const std::string& text) override;
  // Waits until the paste's target has fetched the text (its first request for a text
  // target, or a bounded wait), then serves the saved items, or gives the selection up when
  // there were none, so an empty clipboard stays empty.
  void restore(const std::vector<PasteboardItem>& items) override;

 private:
  struct State;
  bool start();
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace tep_computer_use
