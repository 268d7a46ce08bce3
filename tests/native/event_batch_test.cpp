// Events gathered for the page between two main-loop turns: the order they were sent in, the
// delivery checks that drop a stopped run's events inside a batch, the cut of a full script
// and senders on several threads.
#include "shell/event_batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace vermole::shell {
namespace {

using nlohmann::json;

std::vector<std::string> names(const EventBatch::Taken& t) {
  std::vector<std::string> out;
  for (const auto& d : t.events) out.push_back(d.name);
  return out;
}

TEST(EventBatch, OneDeliveryTakesEveryKindInTheOrderSent) {
  EventBatch batch;
  EXPECT_TRUE(batch.add("python-output", {{"output", "a"}, {"is_stderr", false}}));
  EXPECT_FALSE(batch.add("python-output", {{"output", "b"}, {"is_stderr", true}}));
  EXPECT_FALSE(batch.add("files-changed", {{"paths", json::array({"x.py"})}}));
  EXPECT_FALSE(batch.add("python-complete", {{"exit_code", 0}}));
  auto t = batch.take();
  EXPECT_FALSE(t.more);
  EXPECT_EQ(names(t), (std::vector<std::string>{"python-output", "python-output", "files-changed",
                                                "python-complete"}));
  EXPECT_EQ(json::parse(t.events[1].payload), json::parse(R"({"output":"b","is_stderr":true})"));
  // Keys stay in the order the sender gave them.
  EXPECT_EQ(t.events[0].payload, R"({"output":"a","is_stderr":false})");
  // Until the page has run that script, a new event waits for the next delivery.
  EXPECT_FALSE(batch.add("python-output", {{"output", "c"}}));
  EXPECT_TRUE(batch.delivered());
  EXPECT_EQ(names(batch.take()), (std::vector<std::string>{"python-output"}));
  // Run with nothing waiting: the next event asks for a delivery of its own.
  EXPECT_FALSE(batch.delivered());
  EXPECT_TRUE(batch.add("python-output", {{"output", "d"}}));
}

TEST(EventBatch, ATurnWhoseEventsAreAllDroppedAsksForNoRunAndLeavesNoneWaiting) {
  EventBatch batch;
  EXPECT_TRUE(batch.add("python-output", {{"output", "old"}}, [](EventPayload&) { return false; }));
  auto t = batch.take();
  EXPECT_TRUE(t.events.empty());
  EXPECT_FALSE(t.more);
  EXPECT_TRUE(batch.add("python-output", {{"output", "new"}}));
}

TEST(EventBatch, ChecksRunAtDeliveryAndDropAStoppedRunsEventsInsideTheBatch) {
  std::atomic<int> current{1};
  auto check = [&current](EventPayload& p) {
    int run = p["run"].get<int>();
    p.erase("run");
    return run == current.load();
  };
  EventBatch batch;
  batch.add("python-output", {{"output", "1a"}, {"run", 1}}, check);
  batch.add("python-output", {{"output", "1b"}, {"run", 1}}, check);
  batch.add("venv-note", {{"output", "kept"}});
  // The page stops run 1 and starts run 2 while its events wait.
  current = 2;
  batch.add("python-output", {{"output", "2a"}, {"run", 2}}, check);
  batch.add("python-complete", {{"exit_code", -1}, {"run", 1}}, check);
  batch.add("python-complete", {{"exit_code", 0}, {"run", 2}}, check);
  auto t = batch.take();
  std::vector<std::string> got;
  for (const auto& d : t.events) got.push_back(d.name + " " + d.payload);
  EXPECT_EQ(got, (std::vector<std::string>{R"(venv-note {"output":"kept"})",
                                           R"(python-output {"output":"2a"})",
                                           R"(python-complete {"exit_code":0})"}));
  EXPECT_FALSE(t.more);
}

TEST(EventBatch, AFullScriptLeavesTheRestInOrderForTheNextTurn) {
  EventBatch batch;
  const std::string piece(100, 'x');
  for (int i = 0; i < 10; ++i) batch.add("python-output", {{"output", piece}, {"n", i}});
  std::vector<int> seen;
  int turns = 0;
  for (bool more = true; more; ++turns) {
    auto t = batch.take(350);
    ASSERT_FALSE(t.events.empty());
    EXPECT_LE(t.events.size(), 3u);
    for (const auto& d : t.events) seen.push_back(json::parse(d.payload)["n"].get<int>());
    // An event sent while a turn is still owed joins it, after what was left.
    if (turns == 0) EXPECT_FALSE(batch.add("python-output", {{"output", piece}, {"n", 10}}));
    EXPECT_FALSE(t.more);
    more = batch.delivered();
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_GE(turns, 4);
  // One event larger than the limit still goes, alone.
  batch.add("python-output", {{"output", std::string(1000, 'y')}});
  batch.add("python-output", {{"output", "z"}});
  auto t = batch.take(10);
  EXPECT_EQ(t.events.size(), 1u);
  EXPECT_TRUE(batch.delivered());
}

// A call's answer waits until `handed_out` reaches what `added` said when it was made: the
// count must cover events a cut left for later, and count those their checks dropped as gone.
TEST(EventBatch, HandedOutCountsOnlyWhatATurnTookOrDropped) {
  EventBatch batch;
  const std::string piece(100, 'x');
  for (int i = 0; i < 5; ++i) batch.add("update", {{"output", piece}, {"n", i}});
  bool stale = false;
  batch.add("python-output", {{"run", 1}}, [&stale](const EventPayload&) { return !stale; });
  const uint64_t answer_mark = batch.added();
  EXPECT_EQ(answer_mark, 6u);
  EXPECT_EQ(batch.handed_out(), 0u);
  auto first = batch.take(250);
  EXPECT_EQ(first.events.size(), 2u);
  EXPECT_EQ(batch.handed_out(), 2u);
  EXPECT_TRUE(batch.delivered());
  stale = true;
  batch.take();
  // Three taken and one dropped: everything added before the answer has gone.
  EXPECT_EQ(batch.handed_out(), answer_mark);
  batch.add("update", {{"n", 9}});
  EXPECT_EQ(batch.added(), 7u);
  EXPECT_EQ(batch.handed_out(), answer_mark);
}

TEST(EventBatch, SendersOnSeveralThreadsLoseNothingAndKeepTheirOwnOrder) {
  EventBatch batch;
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::atomic<int> deliveries_asked{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kThreads; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) {
        if (batch.add("python-output", {{"s", s}, {"i", i}})) ++deliveries_asked;
      }
    });
  }
  std::map<int, int> next;
  int taken = 0;
  std::atomic<bool> sending{true};
  std::thread joiner([&] {
    for (auto& t : senders) t.join();
    sending = false;
  });
  // The main loop: one take per delivery asked for, and one more after each run script that
  // left events waiting.
  int turns = 0;
  int full = 0;
  for (;;) {
    bool last = !sending;
    if (deliveries_asked + full == turns) {
      if (last) break;
      std::this_thread::yield();
      continue;
    }
    ++turns;
    auto t = batch.take(4096);
    if (t.more || (!t.events.empty() && batch.delivered())) ++full;
    for (const auto& d : t.events) {
      json p = json::parse(d.payload);
      int s = p["s"].get<int>();
      EXPECT_EQ(p["i"].get<int>(), next[s]) << "sender " << s;
      next[s] = p["i"].get<int>() + 1;
      ++taken;
    }
  }
  joiner.join();
  EXPECT_EQ(taken, kThreads * kEach);
}

TEST(EventBatch, BrokenUtf8IsReplacedNotLost) {
  EventBatch batch;
  batch.add("python-output", {{"output", std::string("a\xff\xc3"
                                                     "b")}});
  batch.add("python-complete", {{"exit_code", 0}});
  auto t = batch.take();
  ASSERT_EQ(t.events.size(), 2u);
  EXPECT_EQ(json::parse(t.events[0].payload)["output"], "a\uFFFD\uFFFDb");
}

TEST(EventBatch, TheScriptCallsTheReceiverOncePerEvent) {
  EventBatch batch;
  EXPECT_EQ(batch.take().script(), "");
  batch.add("a", {{"t", "</script>\u2028"}});
  batch.add("b\"", json::object());
  EXPECT_EQ(batch.take().script(),
            "(d=>{if(!d)return;d(\"a\",{\"t\":\"</script>\u2028\"});d(\"b\\\"\",{});})"
            "(window.__vermoleDeliver)");
}

}  // namespace
}  // namespace vermole::shell
