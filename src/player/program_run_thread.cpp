#include "player/program_run_thread.h"

#include <cstdlib>
#include <iostream>
#include <system_error>

namespace zv::player {

InterpreterThread InterpreterThread::spawn(std::function<void()> body) {
  InterpreterThread t;
  t.done_ = std::make_shared<std::atomic<bool>>(false);
  try {
    t.thread_ = std::thread([body = std::move(body), done = t.done_]() mutable {
      try {
        body();
      } catch (...) {
        // Treated as a finished run; the failure itself is discarded.
      }
      body = nullptr;  // release what the body holds before reporting the end
      done->store(true);
    });
  } catch (const std::system_error& e) {
    std::cerr << "failed to spawn thread: " << e.what() << std::endl;
    std::_Exit(101);
  }
  return t;
}

void InterpreterThread::join() {
  if (thread_.joinable()) thread_.join();
}

InterpreterThread& InterpreterThread::operator=(InterpreterThread&& o) noexcept {
  if (this != &o) {
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(o.thread_);
    done_ = std::move(o.done_);
  }
  return *this;
}

InterpreterThread::~InterpreterThread() {
  // The frame loop always joins; a handle dropped unjoined lets its thread run on rather than
  // ending the process.
  if (thread_.joinable()) thread_.detach();
}

}  // namespace zv::player
