/*
 * Counts bytes against a shared limit and makes callers wait for room. A take adds to the count
 * under the mutex and returns a Hold; shrinking or releasing that Hold subtracts again and wakes
 * the waiters. Each Hold shares ownership of the state, so it may outlive its budget.
 */
#include "util/load_budget.h"

#include <chrono>
#include <utility>

namespace zv::util {

ByteBudget::ByteBudget(std::uint64_t limit) : state_(std::make_shared<State>()) { state_->limit = limit; }

ByteBudget::Hold& ByteBudget::Hold::operator=(Hold&& o) noexcept {
  if (this != &o) {
    release();
    state_ = std::move(o.state_);
    bytes_ = std::exchange(o.bytes_, 0);
  }
  return *this;
}

void ByteBudget::Hold::resize(std::uint64_t bytes) {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->held = state_->held - bytes_ + bytes;
  }
  if (bytes < bytes_) state_->freed.notify_all();
  bytes_ = bytes;
}

void ByteBudget::Hold::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->held -= bytes_;
  }
  state_->freed.notify_all();
  state_.reset();
  bytes_ = 0;
}

std::optional<ByteBudget::Hold> ByteBudget::take(std::uint64_t bytes, const std::function<bool()>& stop) {
  std::unique_lock lock(state_->mu);
  for (;;) {
    // With a limit of 100, 60 held and 50 asked, the load waits; with nothing held, even 150 is
    // taken.
    if (state_->held == 0 || state_->held + bytes <= state_->limit) {
      state_->held += bytes;
      return Hold(state_, bytes);
    }
    if (stop && stop()) return std::nullopt;
    // The timeout lets `stop` be asked again although no room was freed.
    state_->freed.wait_for(lock, std::chrono::milliseconds(10));
  }
}

std::uint64_t ByteBudget::held() const {
  std::lock_guard lock(state_->mu);
  return state_->held;
}

ByteBudget& waiting_load_bytes() {
  static ByteBudget* budget = new ByteBudget(kWaitingLoadBytes);  // never destroyed: holds may outlive main
  return *budget;
}

}  // namespace zv::util
