// A purchase client started for a test: the lines it writes on its two streams, and its end.
#pragma once

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "net/iap_client.h"

namespace zv::net {

struct WatchedIapClient {
  std::ostringstream out, err;
  std::atomic<bool> ended{false};

  // `o` writing to `out` and `err` and marking the end.
  IapClientOptions options(IapClientOptions o = {}) {
    o.out = &out;
    o.err = &err;
    o.on_end = [this] { ended = true; };
    return o;
  }
  bool wait_ended(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ended && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return ended;
  }
};

}  // namespace zv::net
