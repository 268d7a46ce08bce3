// Backend request throughput on the loopback: 1,000 calls of the http_request command, 32 in
// flight, against an in-process server; prints calls per second and the 95th percentile.
#include "account/http_request.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

int main() {
  constexpr int kCalls = 1000;
  constexpr int kInFlight = 32;
  httplib::Server server;
  // The server's task queue is a pool of kInFlight threads, so each of the 32 calls in flight can
  // have a server thread of its own.
  server.new_task_queue = [] { return new httplib::ThreadPool(kInFlight); };
  server.Post("/api/logs/activity", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true})", "application/json");
  });
  // The system picks a free loopback port; the URL below is built from the number returned here.
  int port = server.bind_to_any_port("127.0.0.1");
  // Listening runs on its own thread, and the wait for is_running below keeps any call from
  // starting before the server accepts.
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/logs/activity";
  vermole::TextMap headers{{"Authorization", "Bearer tok-bench"},
                           {"Content-Type", "application/json"}};
  std::string body = R"({"sessionId":"bench","trigger":"run","stats":{"keystrokes":12}})";

  std::atomic<int> next{0}, failed{0};
  std::vector<double> latencies(kCalls);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < kInFlight; ++w) {
    workers.emplace_back([&] {
      // Each worker takes the next index from the atomic counter until all 1,000 are handed out,
      // so every call runs once and writes only its own latencies slot, with no lock.
      for (int i; (i = next++) < kCalls;) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = vermole::account::http_request(url, "POST", headers, body);
        auto t1 = std::chrono::steady_clock::now();
        // A call fails when it has no result or its status is not 200; its latency is still
        // recorded.
        if (!r || r->status != 200) ++failed;
        latencies[i] = std::chrono::duration<double, std::milli>(t1 - t0).count();
      }
    });
  }
  for (auto& t : workers) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  server.stop();
  listener.join();

  std::sort(latencies.begin(), latencies.end());
  // With 1,000 sorted latencies this reads index 949, the 950th smallest.
  double p95 = latencies[static_cast<size_t>(kCalls * 0.95) - 1];
  std::printf("http_request: %d calls, %d in flight, %d failed\n", kCalls, kInFlight,
              failed.load());
  std::printf("calls/s: %.0f\n", kCalls / seconds);
  std::printf("p95 ms: %.2f\n", p95);
  return failed.load() == 0 ? 0 : 1;
}
