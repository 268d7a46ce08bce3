#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace vermole {

// An event's payload keeps its keys in the order they were given ({output, is_stderr}).
using EventPayload = nlohmann::ordered_json;

// Sends a named event to every window that listens. Callable from any thread; the shell
// delivers on the main thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& name, const EventPayload& payload) = 0;
};

}  // namespace vermole
