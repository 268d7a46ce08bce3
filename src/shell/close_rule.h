#pragma once
// When a request to close the main window is held back for the page, and when the window goes
// without it. The page decides while it listens for close requests and can still answer; a
// page whose web process has ended, or that never takes a request (stuck in a script), must
// not keep the window open. Free of GTK, so the rule is tested with a fake window and clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace vermole::shell {

// What the rule needs of the window, its page and the time.
class CloseTarget {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~CloseTarget() = default;
  // True while the page listens for close requests.
  virtual bool page_listens() = 0;
  // Hands the close request to the page; `completed(true)` once the script that delivers it
  // has run to its end, `completed(false)` when it failed or the page went.
  virtual void deliver(std::function<void(bool completed)> completed) = 0;
  // Destroys the window without asking anyone.
  virtual void destroy() = 0;
  virtual Clock::time_point now() = 0;
};

enum class CloseAction {
  kLetClose,  // the window closes now, as without a page
  kHold,      // the page has the request (or is still being given it) and decides
};

class CloseRule {
 public:
  // A request that the page has not taken this long after it was handed over is given up on.
  static constexpr std::chrono::seconds kGiveUpAfter{3};

  explicit CloseRule(CloseTarget& target) : target_(target) {}

  // A close request (the window manager's, the title bar's close button).
  CloseAction request();
  // The main view's web process has ended: no page can answer any more.
  void web_process_terminated();
  // A new document in the main view, with a live web process behind it.
  void page_loaded();

 private:
  struct Delivery {
    uint64_t id;
    CloseTarget::Clock::time_point at;
  };

  CloseTarget& target_;
  bool page_gone_ = false;
  uint64_t next_id_ = 1;
  // The request handed to the page and not yet taken by it.
  std::optional<Delivery> untaken_;
};

}  // namespace vermole::shell
