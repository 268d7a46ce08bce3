#pragma once
#include <filesystem>
#include <memory>

#include "core/result.h"

namespace vermole::platform {

// Shows an item in the desktop's file manager, selected where the file manager can do that,
// else opens the folder that holds it. Answers at once and never waits for the file manager;
// work that needs a reply completes on the calling thread's main context. The error is the
// system error text of a launch that could not be started.
class Revealer {
 public:
  virtual ~Revealer() = default;
  virtual Status reveal(const std::filesystem::path& item) = 0;
};

// The process's revealer; it remembers what it learnt about the desktop.
Revealer& desktop_revealer();
// A revealer of its own, which learns afresh.
std::unique_ptr<Revealer> make_desktop_revealer();

}  // namespace vermole::platform
