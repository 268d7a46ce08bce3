#pragma once
// In-process HTTP servers on the loopback for the client's tests: each binds 127.0.0.1 on a
// port of the system's choosing and records every request it is sent.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vermole::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;

  bool has(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
    }
    return false;
  }
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return {};
  }
};

class LoopbackServer {
 public:
  using Route = std::function<void(const httplib::Request&, httplib::Response&)>;

  // `route` answers every request, whatever its method and path.
  explicit LoopbackServer(Route route) : route_(std::move(route)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard g(lock_);
        SeenRequest seen{req.method, req.path, {}, req.body};
        for (const auto& [k, v] : req.headers) {
          // cpp-httplib adds these of its own; they were not sent.
          if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
            continue;
          }
          seen.headers.emplace(k, v);
        }
        seen_.push_back(std::move(seen));
      }
      route_(req, res);
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    server_.Patch(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    release();
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<SeenRequest> seen() {
    std::lock_guard g(lock_);
    return seen_;
  }

  // For routes that stay silent until the test lets them go.
  void hold() {
    std::unique_lock g(hold_lock_);
    hold_cv_.wait(g, [this] { return released_; });
  }
  void release() {
    std::lock_guard g(hold_lock_);
    released_ = true;
    hold_cv_.notify_all();
  }

 private:
  Route route_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::vector<SeenRequest> seen_;
  std::mutex hold_lock_;
  std::condition_variable hold_cv_;
  bool released_ = false;
};

// Keeps the head of each request exactly as it came off the wire (cpp-httplib drops a header
// with an empty value) and answers 200 with an empty body.
class RawServer {
 public:
  RawServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = read(c, buf, sizeof buf);
          if (n <= 0) break;
          head.append(buf, static_cast<size_t>(n));
        }
        {
          std::lock_guard g(lock_);
          heads_.push_back(head.substr(0, head.find("\r\n\r\n") + 2));
        }
        static const char kReply[] =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!write(c, kReply, sizeof kReply - 1);
        close(c);
      }
    });
  }
  ~RawServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> heads() {
    std::lock_guard g(lock_);
    return heads_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> heads_;
};

}  // namespace vermole::testing
