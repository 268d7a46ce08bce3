#pragma once
#include <filesystem>
#include <memory>

#include "core/result.h"

namespace vermole::platform {

// Shows an item in the desktop's file manager, selected where the file manager can do that,
// else opens the folder that holds it. Answers once it is known whether something was shown:
// it waits for the session bus and the file manager, so it is called off the event loop, but
// not for `xdg-open` to finish. The error is the system error text of a launch that could not
// be started.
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
