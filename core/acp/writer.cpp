/*
 * Hands lines from callers to one background thread that writes them to a file descriptor in queue
 * order. The Writer and the thread share a State: its mutex guards the queue and both flags, while
 * the descriptor belongs to the thread once it runs. Each line carries a promise, which the thread
 * fulfils after writing or failing it.
 */
#include "core/acp/writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tep_core::acp {

struct Writer::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::pair<std::string, std::promise<Status>>> queue;
  bool closed = false;
  std::optional<std::string> broken;
  UniqueFd fd;
};

namespace {

// One write may take only part of the bytes: if 4 of 10 are taken, the next round offers the
// remaining 6.
std::optional<std::string> write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// Holds its own share of the State, which therefore outlives the Writer.
void serve(std::shared_ptr<Writer::State> state) {
  for (;;) {
    std::pair<std::string, std::promise<Status>> item;
    std::optional<std::string> broken;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->closed || !state->queue.empty(); });
      // Woken with nothing queued means closed, so queued lines are always handled first.
      if (state->queue.empty()) break;
      item = std::move(state->queue.front());
      state->queue.pop_front();
      broken = state->broken;
    }
    // Runs without the lock, so enqueue never waits for a slow pipe.
    if (!broken) broken = write_all(state->fd.get(), item.first);
    if (broken) {
      std::lock_guard lock(state->mutex);
      state->broken = broken;
      item.second.set_value(fail(*broken));
    } else {
      item.second.set_value(Status{});
    }
  }
  state->fd.reset();
}

}  // namespace

Writer::Writer(UniqueFd fd) : state_(std::make_shared<State>()) {
  state_->fd = std::move(fd);
  // Detached because joining in the destructor could hang on a full pipe.
  std::thread(serve, state_).detach();
}

Writer::~Writer() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->wake.notify_all();
}

std::future<Status> Writer::enqueue(std::string bytes) {
  std::promise<Status> promise;
  auto future = promise.get_future();
  std::lock_guard lock(state_->mutex);
  if (state_->closed) {
    promise.set_value(fail(state_->broken.value_or(os_error_text(EPIPE))));
    return future;
  }
  state_->queue.emplace_back(std::move(bytes), std::move(promise));
  state_->wake.notify_one();
  return future;
}

std::optional<std::string> Writer::broken() const {
  std::lock_guard lock(state_->mutex);
  return state_->broken;
}

}  // namespace tep_core::acp
