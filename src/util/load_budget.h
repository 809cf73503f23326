// The bytes of files read for a decoder and not yet decoded, counted across every thread of the
// process: a load takes room for its file before it reads it and gives it back when its decoder is
// done with the bytes (or the load is dropped), so that any number of game threads loading at once
// hold at most the budget, or the one file that found nothing waiting, between them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zv::util {

// The room all loads waiting for a decoder share: as large as the largest picture or sound file.
inline constexpr std::uint64_t kWaitingLoadBytes = std::uint64_t{256} << 20;

class ByteBudget {
  struct State {
    std::mutex mu;
    std::condition_variable freed;
    std::uint64_t held = 0;
    std::uint64_t limit = 0;
  };

 public:
  explicit ByteBudget(std::uint64_t limit);

  // Room taken in a budget; given back when destroyed (a moved-from hold gives back nothing).
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& o) noexcept : state_(std::move(o.state_)), bytes_(std::exchange(o.bytes_, 0)) {}
    Hold& operator=(Hold&& o) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }
    std::uint64_t bytes() const { return bytes_; }
    // Makes the hold `bytes` large without waiting (a file that changed size while it was read).
    void resize(std::uint64_t bytes);
    void release();

   private:
    friend class ByteBudget;
    Hold(std::shared_ptr<State> state, std::uint64_t bytes) : state_(std::move(state)), bytes_(bytes) {}
    std::shared_ptr<State> state_;
    std::uint64_t bytes_ = 0;
  };

  // Waits until `bytes` fit beside what is held (a load that finds nothing held always fits) and
  // takes them; none when `stop` (asked every few milliseconds) turns true first.
  std::optional<Hold> take(std::uint64_t bytes, const std::function<bool()>& stop);
  std::uint64_t held() const;
  std::uint64_t limit() const { return state_->limit; }

 private:
  std::shared_ptr<State> state_;
};

// The process's one budget of bytes waiting for a decoder (kWaitingLoadBytes).
ByteBudget& waiting_load_bytes();

// A file's bytes with their room in the budget.
struct HeldBytes {
  std::vector<std::uint8_t> bytes;
  ByteBudget::Hold hold;
};

}  // namespace zv::util
