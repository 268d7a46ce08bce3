// The main window's close rule through a fake window and clock: when a close waits for the
// page, and when a dead or stuck page lets the window go.
#include "shell/close_rule.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vermole::shell {
namespace {

using namespace std::chrono_literals;

struct FakeWindow : CloseTarget {
  bool listens = true;
  Clock::time_point clock{};
  std::vector<std::function<void(bool)>> deliveries;  // completions not yet called
  int delivered = 0;
  int destroyed = 0;

  bool page_listens() override { return listens; }
  void deliver(std::function<void(bool)> completed) override {
    ++delivered;
    deliveries.push_back(std::move(completed));
  }
  void destroy() override { ++destroyed; }
  Clock::time_point now() override { return clock; }
};

// One step of a case: a request and the action it must give, time passing, the page finishing
// (or failing) the oldest delivery, the web process ending, or a new document.
struct Step {
  enum Kind { kRequest, kWait, kComplete, kFail, kTerminate, kLoad } kind;
  CloseAction expect = CloseAction::kHold;
  std::chrono::milliseconds wait{0};
};

Step request(CloseAction expect) { return {Step::kRequest, expect}; }
Step wait(std::chrono::milliseconds ms) { return {Step::kWait, CloseAction::kHold, ms}; }
constexpr Step kTaken{Step::kComplete};
constexpr Step kFailed{Step::kFail};
constexpr Step kWebProcessEnds{Step::kTerminate};
constexpr Step kNewPage{Step::kLoad};
constexpr CloseAction kHold = CloseAction::kHold;
constexpr CloseAction kClose = CloseAction::kLetClose;

struct Case {
  std::string name;
  bool listens;
  std::vector<Step> steps;
  int delivered;
  int destroyed;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CloseRuleTest : public testing::TestWithParam<Case> {};

TEST_P(CloseRuleTest, FollowsTheSteps) {
  const Case& c = GetParam();
  FakeWindow window;
  window.listens = c.listens;
  CloseRule rule(window);
  int n = 0;
  for (const Step& s : c.steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    switch (s.kind) {
      case Step::kRequest:
        EXPECT_EQ(rule.request(), s.expect);
        break;
      case Step::kWait:
        window.clock += s.wait;
        break;
      case Step::kComplete:
      case Step::kFail: {
        ASSERT_FALSE(window.deliveries.empty());
        auto done = std::move(window.deliveries.front());
        window.deliveries.erase(window.deliveries.begin());
        done(s.kind == Step::kComplete);
        break;
      }
      case Step::kTerminate:
        rule.web_process_terminated();
        break;
      case Step::kLoad:
        rule.page_loaded();
        break;
    }
  }
  EXPECT_EQ(window.delivered, c.delivered);
  EXPECT_EQ(window.destroyed, c.destroyed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseRuleTest,
    testing::Values(
        Case{"NoListenerClosesAtOnce", false, {request(kClose)}, 0, 0},
        Case{"TakenRequestIsThePagesToDecide",
             true,
             {request(kHold), kTaken, wait(10s), request(kHold), kTaken},
             2,
             0},
        // A request while the last one waits to be taken is not delivered again.
        Case{"NotTakenAskedAgainAfterOneSecondWaits",
             true,
             {request(kHold), wait(1s), request(kHold)},
             1,
             0},
        Case{"NotTakenAskedAgainAfterThreeSecondsCloses",
             true,
             {request(kHold), wait(1s), request(kHold), wait(2s), request(kClose)},
             1,
             0},
        Case{"JustUnderThreeSecondsStillWaits",
             true,
             {request(kHold), wait(2999ms), request(kHold)},
             1,
             0},
        Case{"TakenLateIsDeliveredAgain",
             true,
             {request(kHold), wait(2s), kTaken, wait(5s), request(kHold)},
             2,
             0},
        // A delivery that failed (the page went mid-script) is never taken.
        Case{"FailedDeliveryCountsAsNotTaken",
             true,
             {request(kHold), kFailed, wait(3s), request(kClose)},
             1,
             0},
        Case{"WebProcessEndedBeforeCloseClosesAtOnce",
             true,
             {kWebProcessEnds, request(kClose)},
             0,
             0},
        Case{"WebProcessEndedDuringCloseCarriesItOut",
             true,
             {request(kHold), kWebProcessEnds, request(kClose)},
             1,
             1},
        // Once taken, the page decided (it may have kept the window); a later end of its
        // process leaves the window until the next request, which closes it at once.
        Case{"WebProcessEndedAfterTakenCloseWaitsForTheNext",
             true,
             {request(kHold), kTaken, kWebProcessEnds, request(kClose)},
             1,
             0},
        Case{
            "NewPageListensAgain", true, {kWebProcessEnds, kNewPage, request(kHold), kTaken}, 1, 0},
        Case{"NewPageForgetsTheOldUntakenRequest",
             true,
             {request(kHold), wait(5s), kNewPage, request(kHold), wait(1s), request(kHold)},
             2,
             0}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace vermole::shell
