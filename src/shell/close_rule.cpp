#include "shell/close_rule.h"

namespace vermole::shell {

CloseAction CloseRule::request() {
  if (page_gone_ || !target_.page_listens()) return CloseAction::kLetClose;
  if (untaken_) {
    // The page has not run the last delivery yet: a script loop, or just a busy moment. A
    // second request soon after waits with it; one made later closes the window.
    if (target_.now() - untaken_->at >= kGiveUpAfter) return CloseAction::kLetClose;
    return CloseAction::kHold;
  }
  uint64_t id = next_id_++;
  untaken_ = Delivery{id, target_.now()};
  target_.deliver([this, id](bool completed) {
    if (completed && untaken_ && untaken_->id == id) untaken_.reset();
  });
  return CloseAction::kHold;
}

void CloseRule::web_process_terminated() {
  page_gone_ = true;
  // A request the page never took can no longer be answered: carry it out.
  if (untaken_) {
    untaken_.reset();
    target_.destroy();
  }
}

void CloseRule::page_loaded() {
  page_gone_ = false;
  untaken_.reset();
}

}  // namespace vermole::shell
