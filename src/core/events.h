#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace vermole {

// An event's payload keeps its keys in the order they were given ({output, is_stderr}).
using EventPayload = nlohmann::ordered_json;

// Decides, as an event is delivered, whether it still concerns the page; it may take out of
// the payload what only the sender needed.
using DeliveryCheck = std::function<bool(EventPayload&)>;

// Sends a named event to every window that listens. Callable from any thread; the shell
// delivers on the main thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& name, const EventPayload& payload) = 0;
  // For senders whose events can go stale on the way (a run stopped or replaced meanwhile).
  // A sink that delivers later runs `check` at delivery; one that delivers at once, as the
  // tests' recorders do, hands the payload on as it is.
  virtual void emit_checked(const std::string& name, const EventPayload& payload,
                            DeliveryCheck check) {
    (void)check;
    emit(name, payload);
  }
};

}  // namespace vermole
