#include "apps/desktop/app/async_runtime.hpp"

#include <pthread.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa_workbench::app {

namespace {

// A pool that starts a new thread whenever work arrives and no thread is idle, and
// lets idle threads end after a while. Blocking work may wait on processes or the
// network for long, so a fixed pool would let one slow caller hold up the rest.
class GrowingPool {
 public:
  ~GrowingPool() { shutdown(); }

  void post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    if (idle_ > 0) {
      cv_.notify_one();
      return;
    }
    ++live_;
    threads_.emplace_back([this] { loop(); });
  }

  void shutdown() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), "blocking");
    std::unique_lock lock(mutex_);
    while (true) {
      if (!queue_.empty()) {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
        continue;
      }
      if (stopping_) break;
      ++idle_;
      bool woke = cv_.wait_for(lock, std::chrono::seconds(30),
                               [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woke) break;  // idle for long: let the thread go
    }
    --live_;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  unsigned idle_ = 0;
  unsigned live_ = 0;
  bool stopping_ = false;
};

}  // namespace

struct AsyncRuntime::Impl {
  explicit Impl(unsigned n) : workers(n) {}
  boost::asio::thread_pool workers;
  GrowingPool blocking;
  std::once_flag stopped;
};

AsyncRuntime::AsyncRuntime(unsigned workers) {
  if (workers == 0) workers = std::max(4u, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>(workers);
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::spawn(std::function<void()> task) {
  boost::asio::post(impl_->workers, std::move(task));
}

void AsyncRuntime::spawn_blocking(std::function<void()> task) {
  impl_->blocking.post(std::move(task));
}

void AsyncRuntime::shutdown() {
  std::call_once(impl_->stopped, [this] {
    impl_->workers.join();
    impl_->blocking.shutdown();
  });
}

}  // namespace vexa_workbench::app
