// Replies that come later: an engine that answers a command only once a job off its thread has
// ended (a picture or a sound being decoded) keeps here what the command asked for under the job's
// ticket, and the loop that waits for such replies answers them in the order they come.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "util/ordered_worker.h"

namespace zv::util {

// The jobs of one engine whose replies come later, each with what its command asked for
// (`Pending`), kept by ticket until its result `T` is taken, in the order the jobs were queued.
// Tickets count from `first_ticket` (1 unless an engine keeps them apart from tickets of its own).
template <typename Pending, typename T>
class LateJobs {
 public:
  using Job = typename OrderedWorker<T>::Job;
  struct Finished {
    std::uint64_t ticket = 0;
    Pending pending;
    T result;
  };

  explicit LateJobs(std::uint64_t first_ticket = 1) : ticket_offset_(first_ticket - 1) {}
  LateJobs(const LateJobs&) = delete;
  LateJobs& operator=(const LateJobs&) = delete;
  ~LateJobs() { stopping_->store(true); }

  // The flag a job queued now may look at while it runs: set once the job is dropped (or the jobs
  // are let go of), so that a long decode nobody waits for any longer ends soon instead of running on.
  std::shared_ptr<const std::atomic<bool>> stop_flag() const { return stopping_; }

  // Queues the job for the command that asked for `pending`; its ticket.
  std::uint64_t queue(Pending pending, Job job) {
    const std::uint64_t ticket = ticket_offset_ + worker_.queue(std::move(job));
    pending_.emplace(ticket, std::move(pending));
    return ticket;
  }

  // The jobs that have ended since the last call, in the order they were queued, each with what
  // its command asked for; the results of dropped jobs go unseen.
  std::vector<Finished> take_finished() {
    std::vector<Finished> out;
    if (worker_.outstanding() == 0) return out;
    for (auto& [job, result] : worker_.take_finished()) {
      auto node = pending_.extract(ticket_offset_ + job);
      if (!node) continue;  // dropped
      out.push_back(Finished{node.key(), std::move(node.mapped()), std::move(result)});
    }
    return out;
  }

  // Forgets every job under way (the run that waits for them has ended): no result of theirs is
  // taken; a job running now is not waited for, and every job queued so far is told to stop.
  void drop() {
    pending_.clear();
    stopping_->store(true);
    stopping_ = std::make_shared<std::atomic<bool>>(false);
  }

  // Called on the jobs' thread each time a job has ended (take_finished then has it).
  void set_done_signal(std::function<void()> signal) { worker_.set_done_signal(std::move(signal)); }

  // Jobs queued and neither taken nor dropped.
  std::size_t waiting() const { return pending_.size(); }

 private:
  std::uint64_t ticket_offset_;
  std::map<std::uint64_t, Pending> pending_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  // Declared last: destroyed first, it lets go of a job under way without waiting for it.
  OrderedWorker<T> worker_;
};

// Answers each late reply, in the order given, through the waiter announced under its ticket, which
// leaves `waiting`: `answer(waiter, reply)`, the waiter null where none waits for that ticket (a
// command that wanted no reply, or a run that has ended).
template <typename Reply, typename Waiter, typename Answer>
void answer_late_replies(std::vector<std::pair<std::uint64_t, Reply>> replies,
                         std::map<std::uint64_t, Waiter>& waiting, Answer&& answer) {
  for (auto& [ticket, reply] : replies) {
    auto node = waiting.extract(ticket);
    answer(node ? &node.mapped() : nullptr, std::move(reply));
  }
}

}  // namespace zv::util
