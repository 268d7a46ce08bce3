#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace vermole {

// Sends a named event to every window that listens. Callable from any thread; the shell
// delivers on the main thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& name, const nlohmann::json& payload) = 0;
};

}  // namespace vermole
