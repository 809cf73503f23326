// Work that must not hold up the thread that asks for it (decoding a picture or a sound on the
// window's thread): jobs run one at a time on a thread of the worker's own, in the order they were
// queued, and their results are taken in that same order. A job owns everything it reads.
//
// Destroying the worker never waits for a job under way: the queued jobs are dropped, and the
// running one ends on its own thread, its result dropped with it; so a window closed during a
// decode of several seconds ends the run at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zv::util {

template <typename T>
class OrderedWorker {
 public:
  using Job = std::function<T()>;

  OrderedWorker() = default;
  OrderedWorker(const OrderedWorker&) = delete;
  OrderedWorker& operator=(const OrderedWorker&) = delete;
  ~OrderedWorker() {
    std::lock_guard lock(shared_->mu);
    shared_->closing = true;
    shared_->queue.clear();
    shared_->done.clear();
    shared_->wake.notify_all();
  }

  // Queues the job; its ticket, counting from 1 in the order of queueing.
  std::uint64_t queue(Job job) {
    const std::uint64_t ticket = next_ticket_++;
    std::lock_guard lock(shared_->mu);
    shared_->queue.emplace_back(ticket, std::move(job));
    if (!shared_->started) {
      shared_->started = true;
      std::thread([s = shared_] { run(*s); }).detach();
    }
    shared_->wake.notify_all();
    ++outstanding_;
    return ticket;
  }

  // The results of the jobs that have ended since the last call, with their tickets, in the order
  // the jobs were queued.
  std::vector<std::pair<std::uint64_t, T>> take_finished() {
    std::vector<std::pair<std::uint64_t, T>> out;
    std::lock_guard lock(shared_->mu);
    while (!shared_->done.empty()) {
      out.push_back(std::move(shared_->done.front()));
      shared_->done.pop_front();
    }
    outstanding_ -= out.size();
    return out;
  }

  // Jobs queued whose results have not been taken yet.
  std::size_t outstanding() const { return outstanding_; }

  // Called on the worker's thread each time a job's result is ready to take (a waiter's doorbell).
  void set_done_signal(std::function<void()> signal) {
    std::lock_guard lock(shared_->mu);
    shared_->done_signal = std::move(signal);
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable wake;
    std::deque<std::pair<std::uint64_t, Job>> queue;
    std::deque<std::pair<std::uint64_t, T>> done;
    bool started = false;
    bool closing = false;
    std::function<void()> done_signal;
  };

  static void run(Shared& s) {
    std::unique_lock lock(s.mu);
    for (;;) {
      s.wake.wait(lock, [&] { return s.closing || !s.queue.empty(); });
      if (s.closing) return;
      auto [ticket, job] = std::move(s.queue.front());
      s.queue.pop_front();
      lock.unlock();
      T result = job();
      job = nullptr;  // what the job held goes now, not with the next job
      lock.lock();
      if (s.closing) continue;
      s.done.emplace_back(ticket, std::move(result));
      if (s.done_signal) {
        const std::function<void()> signal = s.done_signal;
        lock.unlock();
        signal();
        lock.lock();
      }
    }
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::uint64_t next_ticket_ = 1;
  std::size_t outstanding_ = 0;
};

}  // namespace zv::util
