/*
 * Runs one callable on a pthread with an enlarged stack, or on the constructing thread when
 * creation fails, so the constructor may return only after the body has finished. Destruction
 * joins, and repeated joins do nothing.
 */
#include "interpreter/interpreter_thread.h"

#include <pthread.h>

namespace zv::interpreter {

InterpreterThread::InterpreterThread(std::function<void()> body) : state_(std::make_shared<State>()) {
  state_->body = std::move(body);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kInterpreterStackBytes);
  // The new thread owns this heap-held reference and frees it through entry's unique_ptr; if
  // creation fails, entry never runs.
  auto* arg = new std::shared_ptr<State>(state_);
  auto entry = [](void* p) -> void* {
    std::unique_ptr<std::shared_ptr<State>> st(static_cast<std::shared_ptr<State>*>(p));
    (*st)->body();
    (*st)->done.store(true, std::memory_order_release);
    return nullptr;
  };
  pthread_t th;
  if (pthread_create(&th, &attr, entry, arg) == 0) {
    handle_ = th;
    joinable_ = true;
  } else {
    delete arg;
    state_->body();
    state_->done.store(true, std::memory_order_release);
  }
  pthread_attr_destroy(&attr);
}

void InterpreterThread::join() {
  if (joinable_) pthread_join(static_cast<pthread_t>(handle_), nullptr);
  joinable_ = false;
}

InterpreterThread::~InterpreterThread() { join(); }

}  // namespace zv::interpreter
