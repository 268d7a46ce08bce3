#pragma once
// Listening TCP sockets on the loopback addresses only (127.0.0.1 and, where the machine has
// IPv6, [::1]) and the connections they accept, polled without blocking.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace vermole::platform {

class LoopbackServer {
 public:
  // What happened on one connection during a poll.
  struct Activity {
    uint64_t id;
    bool opened = false;   // accepted in this poll
    std::string received;  // bytes that arrived
    // The peer closed its side or the connection failed. With nothing received it is gone;
    // otherwise it can still be answered, and the caller drops it.
    bool closed = false;
  };

  // Listens on 127.0.0.1:`port` and [::1]:`port`. The error is the system's text; a machine
  // without IPv6 listens on 127.0.0.1 alone.
  static Result<std::unique_ptr<LoopbackServer>> open(uint16_t port);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Waits up to `wait`, accepts what is waiting and reads what arrived. Fails only when a
  // listening socket fails.
  Result<std::vector<Activity>> poll(std::chrono::milliseconds wait);
  // Sends `bytes` (for at most a second) and closes the connection.
  void reply_and_close(uint64_t id, const std::string& bytes);
  void drop(uint64_t id);

 private:
  LoopbackServer() = default;
  std::vector<int> listeners_;
  std::map<uint64_t, int> connections_;
  uint64_t next_id_ = 1;
};

}  // namespace vermole::platform
