/*
 * Lets a caller put text on the X11 CLIPBOARD selection for a while and then bring back what was
 * there. X11 keeps no copy of the data, so whoever owns the selection must answer requests; a
 * background thread does that from State's served list. Callers change State under its mutex, bump
 * the generation, wake the thread through a pipe and wait on the condition variable. Saving reads
 * the present owner over a separate connection. The order is save, put text, let the paste happen,
 * then restore, which waits a limited time for a text request before replacing the served data.
 */
#include "native/computer-use-macos/app/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>

namespace tep_computer_use {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFetchWaitMs = 1500;
constexpr int kTransferWaitMs = 1500;

// Waits for an event on `display` matching `accept` until the deadline.
template <typename Accept>
std::optional<XEvent> wait_event(Display* display, Clock::time_point deadline, Accept accept) {
  // Events that accept turns down are removed from the queue and dropped, so a caller can't wait
  // for them afterwards.
  while (true) {
    // The queue is drained before polling because Xlib may already have read events off the
    // socket, and poll would not report those.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (accept(event)) return event;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The time left is cut to whole milliseconds, so a remainder of 0.6 ms already counts as
    // expired.
    if (left <= 0) return std::nullopt;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left));
  }
}

// The data of one target of the current owner, INCR transfers included.
std::optional<std::string> fetch(Display* display, Window window, Atom selection, Atom target) {
  const Atom property = XInternAtom(display, "TEP_CLIPBOARD_SAVE", False);
  const Atom incr = XInternAtom(display, "INCR", False);
  // Clears any leftover from an earlier fetch, since each target reuses the same property.
  XDeleteProperty(display, window, property);
  XConvertSelection(display, selection, target, property, window, CurrentTime);
  XFlush(display);
  auto notify = wait_event(display, Clock::now() + std::chrono::milliseconds(kTransferWaitMs),
                           [&](const XEvent& e) {
                             return e.type == SelectionNotify && e.xselection.requestor == window &&
                                    e.xselection.selection == selection;
                           });
  // A property of None is the owner's refusal to convert to this target. Waiting for
  // SelectionNotify has also dropped the property events queued before it, so the INCR
  // announcement is not mistaken for the first piece below.
  if (!notify || notify->xselection.property == None) return std::nullopt;
  auto read_property = [&](Atom& type) -> std::optional<std::string> {
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // Passing True deletes the property once it is read completely. In an INCR transfer that
    // deletion is the signal for the owner to write the next piece.
    if (XGetWindowProperty(display, window, property, 0, 0x7fffffff, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
      return std::nullopt;
    // Xlib hands back format 32 data as an array of long, whatever its size. With an 8-byte long,
    // three atoms give 3 * 8 = 24 bytes, and save() divides by sizeof(long) to get 3 again.
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    std::string bytes;
    if (data) bytes.assign(reinterpret_cast<char*>(data), count * unit);
    if (data) XFree(data);
    return bytes;
  };
  Atom type = None;
  auto first = read_property(type);
  if (!first) return std::nullopt;
  if (type != incr) return first;
  // INCR: the owner sends the data in pieces, each announced by a new property value, and an
  // empty piece ends the transfer.
  std::string whole;
  while (true) {
    // The deadline starts afresh for each piece, so it bounds the gap between pieces and not the
    // whole transfer.
    auto changed = wait_event(
        display, Clock::now() + std::chrono::milliseconds(kTransferWaitMs), [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window &&
                 e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
        });
    if (!changed) return std::nullopt;
    auto piece = read_property(type);
    if (!piece) return std::nullopt;
    if (piece->empty()) return whole;
    whole += *piece;
  }
}

// Decides which requests count as the text having been fetched. Asking for TARGETS does not count,
// as it only lists the formats.
bool is_text_target(Display* display, Atom target) {
  return target == XA_STRING || target == XInternAtom(display, "UTF8_STRING", False) ||
         target == XInternAtom(display, "TEXT", False) ||
         target == XInternAtom(display, "text/plain;charset=utf-8", False) ||
         target == XInternAtom(display, "text/plain", False);
}

}  // namespace

// Shared by the caller and the serving thread. The mutex guards served, the flags and the
// generation. Once the thread runs, it alone makes Xlib calls on display.
struct X11Clipboard::State {
  std::mutex lock;
  std::condition_variable changed;
  Display* display = nullptr;
  Window window = 0;
  int wake[2] = {-1, -1};
  // What the helper serves while it owns the selection, by target name.
  std::vector<std::pair<std::string, std::string>> served;
  bool own = false;              // asked to own the selection
  bool give_up = false;          // asked to give it up
  bool fetched = false;          // a text target was requested since the last put
  std::uint64_t generation = 0;  // bumped on every change the thread must act on
  bool stop = false;

  // Wakes the thread out of its poll. The write result can be ignored: the pipe is non-blocking,
  // and if it is full there are already bytes waiting that will wake the thread.
  void poke() {
    const char byte = 1;
    (void)!::write(wake[1], &byte, 1);
  }

  void serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // None tells the requestor the conversion was refused. It stays that way unless a branch below
    // stores data.
    reply.property = None;
    // Older clients may leave the property as None, in which case the target's atom names the
    // property.
    const Atom property = request.property == None ? request.target : request.property;
    const Atom targets = XInternAtom(display, "TARGETS", False);
    // Held until the reply has been sent, so restore() can't swap the served data halfway through
    // an answer.
    std::lock_guard guard(lock);
    if (request.target == targets) {
      // TARGETS itself comes first, then one atom for each served entry. After put_text() that
      // makes 1 + 4 = 5 atoms.
      std::vector<Atom> list{targets};
      for (const auto& [name, bytes] : served)
        list.push_back(XInternAtom(display, name.c_str(), False));
      XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      reply.property = property;
    } else {
      char* name = XGetAtomName(display, request.target);
      const std::string wanted = name ? name : "";
      if (name) XFree(name);
      for (const auto& [type, bytes] : served) {
        if (type != wanted) continue;
        XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
        reply.property = property;
        // Releases a restore() that is waiting for the pasted text to be picked up.
        if (is_text_target(display, request.target)) {
          fetched = true;
          changed.notify_all();
        }
        break;
      }
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
  }

  // Each round applies a pending change, drains the X events and then sleeps until the X socket or
  // the pipe has something to read.
  void run() {
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    std::uint64_t seen = 0;
    while (true) {
      {
        std::unique_lock guard(lock);
        if (stop) return;
        // Several bumps made before the thread wakes are handled in one pass, because the flags
        // carry what is wanted.
        if (generation != seen) {
          seen = generation;
          const bool take = own, drop = give_up;
          own = give_up = false;
          // The X calls involve round trips to the server, so they run without the lock. The flags
          // were copied and reset first.
          guard.unlock();
          if (take) XSetSelectionOwner(display, clipboard, window, CurrentTime);
          // Gives the selection up only while this window still holds it, so that a newer owner is
          // left alone.
          if (drop && XGetSelectionOwner(display, clipboard) == window)
            XSetSelectionOwner(display, clipboard, None, CurrentTime);
          // Makes sure the server has processed the ownership change before the waiting caller is
          // told. It may also queue events, which the loop below picks up before the poll.
          XSync(display, False);
          guard.lock();
          changed.notify_all();
        }
      }
      // The lock is released by now, which matters because serve() and the SelectionClear branch
      // take the same non-recursive mutex.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) serve(event.xselectionrequest);
        // Another client has taken the selection, so the old data is no longer needed.
        if (event.type == SelectionClear) {
          std::lock_guard guard(lock);
          served.clear();
        }
      }
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) {
        // Bytes beyond 64 stay in the pipe and only cause another round.
        char buffer[64];
        (void)!::read(wake[0], buffer, sizeof buffer);
      }
    }
  }
};

X11Clipboard::X11Clipboard() = default;

X11Clipboard::~X11Clipboard() {
  if (!state_) return;
  {
    std::lock_guard guard(state_->lock);
    state_->stop = true;
  }
  // The thread sleeps in poll with no timeout, so without this wake-up the join would never
  // return.
  state_->poke();
  if (thread_.joinable()) thread_.join();
}

bool X11Clipboard::start() {
  // Later calls repeat the outcome of the first one. After a failure display is still null, so the
  // start is not tried again.
  if (state_) return state_->display != nullptr;
  state_ = std::make_shared<State>();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  if (::pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    XCloseDisplay(display);
    return false;
  }
  state_->display = display;
  state_->window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(display, state_->window, PropertyChangeMask);
  XSync(display, False);
  // Started last, when the window and pipe are ready. The lambda holds its own shared_ptr, which
  // keeps State alive as long as the thread uses it.
  thread_ = std::thread([state = state_] { state->run(); });
  return true;
}

// Returns at most one item, holding each format that could be read. The result is empty if there
// is no display, no owner or no readable data.
std::vector<PasteboardItem> X11Clipboard::save() {
  // A connection of its own, so the serving thread keeps answering (also to this request,
  // when the helper owns the selection itself).
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {};
  std::vector<PasteboardItem> items;
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  if (XGetSelectionOwner(display, clipboard) != None) {
    Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    const Atom targets_atom = XInternAtom(display, "TARGETS", False);
    PasteboardItem item;
    if (auto targets = fetch(display, window, clipboard, targets_atom)) {
      const auto* atoms = reinterpret_cast<const long*>(targets->data());
      const std::size_t count = targets->size() / sizeof(long);
      for (std::size_t i = 0; i < count; ++i) {
        const Atom target = static_cast<Atom>(atoms[i]);
        char* name = XGetAtomName(display, target);
        const std::string type = name ? name : "";
        if (name) XFree(name);
        // The conversation targets carry no data of the person's.
        if (type.empty() || type == "TARGETS" || type == "MULTIPLE" || type == "TIMESTAMP" ||
            type == "SAVE_TARGETS" || type == "DELETE" || type.rfind("INSERT_", 0) == 0)
          continue;
        // A target that is refused or times out is left out, and the others are still saved.
        if (auto data = fetch(display, window, clipboard, target))
          item.representations.emplace_back(type, std::move(*data));
      }
    }
    if (!item.representations.empty()) items.push_back(std::move(item));
    XDestroyWindow(display, window);
  }
  XCloseDisplay(display);
  return items;
}

bool X11Clipboard::put_text(const std::string& text) {
  if (!start()) return false;
  std::unique_lock guard(state_->lock);
  state_->served = {
      {"UTF8_STRING", text}, {"STRING", text}, {"TEXT", text}, {"text/plain;charset=utf-8", text}};
  // Reset together with the new data under the lock, so a request answered earlier can't satisfy
  // the wait in restore().
  state_->fetched = false;
  state_->own = true;
  const auto generation = ++state_->generation;
  state_->poke();
  // Owned once the thread has acted on the change.
  (void)generation;
  state_->changed.wait_for(guard, std::chrono::milliseconds(kTransferWaitMs),
                           [&] { return !state_->own; });
  return true;
}

void X11Clipboard::restore(const std::vector<PasteboardItem>& items) {
  if (!start()) return;
  std::unique_lock guard(state_->lock);
  // Gives the pasting application time to ask for the text. If no text request comes within 1500
  // ms, the restore goes ahead anyway.
  state_->changed.wait_for(guard, std::chrono::milliseconds(kFetchWaitMs),
                           [&] { return state_->fetched; });
  state_->served.clear();
  for (const auto& item : items)
    for (const auto& representation : item.representations)
      state_->served.push_back(representation);
  // With nothing to bring back, the selection is given up so that the clipboard ends without the
  // helper as owner.
  if (state_->served.empty()) {
    state_->give_up = true;
  } else {
    state_->own = true;
  }
  ++state_->generation;
  state_->poke();
  state_->changed.wait_for(guard, std::chrono::milliseconds(kTransferWaitMs),
                           [&] { return !state_->own && !state_->give_up; });
}

}  // namespace tep_computer_use
