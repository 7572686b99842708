#include "apps/desktop/handle/async_runtime.hpp"

#include <pthread.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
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
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  // A thread standing in for a worker that waits for a person; it leaves after the task
  // it is running once the wait has ended.
  struct StandIn {
    std::shared_ptr<std::atomic<bool>> released;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };

  boost::asio::io_context io;
  std::optional<Guard> guard{boost::asio::make_work_guard(io)};
  std::vector<std::thread> workers;
  std::mutex stand_ins_mutex;
  std::vector<StandIn> stand_ins;
  GrowingPool blocking;
  std::once_flag stopped;

  // Runs the queue's tasks on the calling thread until `keep_going` says otherwise or the
  // pool has stopped. A task that throws does not take the thread with it.
  template <class KeepGoing>
  void serve(KeepGoing keep_going);

  void stand_in_for_waiting_worker(std::shared_ptr<std::atomic<bool>> released);

  static thread_local Impl* current;
  static thread_local std::vector<std::shared_ptr<std::atomic<bool>>> waits;
};

// Which runtime the current thread works for (null on any other thread), and the
// release flags of the waits it is in, innermost last.
thread_local AsyncRuntime::Impl* AsyncRuntime::Impl::current = nullptr;
thread_local std::vector<std::shared_ptr<std::atomic<bool>>> AsyncRuntime::Impl::waits;

template <class KeepGoing>
void AsyncRuntime::Impl::serve(KeepGoing keep_going) {
  current = this;
  while (keep_going() && !io.stopped()) {
    try {
      io.run_one_for(std::chrono::milliseconds(200));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "async worker: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "async worker: a task failed\n");
    }
  }
  current = nullptr;
}

void AsyncRuntime::Impl::stand_in_for_waiting_worker(std::shared_ptr<std::atomic<bool>> released) {
  std::lock_guard lock(stand_ins_mutex);
  // Stand-ins whose wait ended and whose last task finished are collected here, so a long
  // session with many dialogs keeps no finished threads around.
  std::erase_if(stand_ins, [](StandIn& s) {
    if (!s.done->load()) return false;
    s.thread.join();
    return true;
  });
  StandIn s;
  s.released = released;
  s.done = std::make_shared<std::atomic<bool>>(false);
  s.thread = std::thread([this, released, done = s.done] {
    pthread_setname_np(pthread_self(), "async-stand-in");
    serve([&released] { return !released->load(); });
    done->store(true);
  });
  stand_ins.push_back(std::move(s));
}

AsyncRuntime::AsyncRuntime(unsigned workers) {
  if (workers == 0) workers = std::max(4u, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>();
  for (unsigned i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([impl = impl_.get()] {
      pthread_setname_np(pthread_self(), "async");
      impl->serve([] { return true; });
    });
  }
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::spawn(std::function<void()> task) {
  boost::asio::post(impl_->io, std::move(task));
}

void AsyncRuntime::waiting_on_person_begins() {
  if (Impl::current == nullptr) return;
  auto released = std::make_shared<std::atomic<bool>>(false);
  Impl::waits.push_back(released);
  Impl::current->stand_in_for_waiting_worker(std::move(released));
}

void AsyncRuntime::waiting_on_person_ends() {
  if (Impl::current == nullptr || Impl::waits.empty()) return;
  Impl::waits.back()->store(true);
  Impl::waits.pop_back();
}

void AsyncRuntime::spawn_blocking(std::function<void()> task) {
  impl_->blocking.post(std::move(task));
}

void AsyncRuntime::shutdown() {
  std::call_once(impl_->stopped, [this] {
    // Without the guard the queue's remaining tasks run and then every serving thread
    // finds the pool stopped.
    impl_->guard.reset();
    for (auto& t : impl_->workers)
      if (t.joinable()) t.join();
    std::vector<Impl::StandIn> stand_ins;
    {
      std::lock_guard lock(impl_->stand_ins_mutex);
      stand_ins.swap(impl_->stand_ins);
    }
    for (auto& s : stand_ins)
      if (s.thread.joinable()) s.thread.join();
    impl_->blocking.shutdown();
  });
}

}  // namespace vexa_workbench::app
