#include "platform/loopback_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/system_error.h"

namespace vermole::platform {

namespace {

// A listening socket on `address`, or -errno.
int listen_on(const sockaddr* address, socklen_t size, int family) {
  // Non-blocking so that accept4 in poll can drain the queue until it fails; close-on-exec so
  // started programs inherit no socket.
  int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, address, size) != 0 || ::listen(fd, 16) != 0) {
    // errno is saved first because close may overwrite it.
    int e = errno;
    ::close(fd);
    return -e;
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::open(uint16_t port) {
  std::unique_ptr<LoopbackServer> server(new LoopbackServer());
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = listen_on(reinterpret_cast<sockaddr*>(&v4), sizeof v4, AF_INET);
  // The IPv4 listener is required: without it open fails with the system text, e.g. when another
  // process holds the port.
  if (fd < 0) return error(system_error_text(-fd));
  server->listeners_.push_back(fd);

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_loopback;
  fd = listen_on(reinterpret_cast<sockaddr*>(&v6), sizeof v6, AF_INET6);
  // [::1] may be missing only when the address is unavailable or the family unsupported; any other
  // failure fails open, and the server's destructor closes the IPv4 listener.
  if (fd >= 0) {
    server->listeners_.push_back(fd);
  } else if (-fd != EADDRNOTAVAIL && -fd != EAFNOSUPPORT) {
    // Someone else holds [::1] at this port: "localhost" could reach them instead of us.
    return error(system_error_text(-fd));
  }
  return server;
}

LoopbackServer::~LoopbackServer() {
  for (auto& [id, fd] : connections_) ::close(fd);
  for (int fd : listeners_) ::close(fd);
}

Result<std::vector<LoopbackServer::Activity>> LoopbackServer::poll(std::chrono::milliseconds wait) {
  std::vector<pollfd> fds;
  // Listeners take the first slots and connections follow in ids order, so fds[listeners_.size() +
  // k] belongs to ids[k].
  for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
  std::vector<uint64_t> ids;
  for (auto& [id, fd] : connections_) {
    fds.push_back({fd, POLLIN, 0});
    ids.push_back(id);
  }
  int n = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
  std::vector<Activity> out;
  if (n < 0) {
    // A signal cut the wait short; an empty list lets the caller simply poll again.
    if (errno == EINTR) return out;
    return error(system_error_text(errno));
  }
  if (n == 0) return out;

  for (size_t i = 0; i < listeners_.size(); ++i) {
    if (fds[i].revents & (POLLERR | POLLNVAL)) return error(system_error_text(EIO));
    if (!(fds[i].revents & POLLIN)) continue;
    for (;;) {
      // Accepts until the listener has nothing queued; each new connection gets the next id and an
      // Activity with opened set.
      int c = ::accept4(listeners_[i], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) break;
      uint64_t id = next_id_++;
      connections_[id] = c;
      out.push_back({id, true, {}, false});
    }
  }
  for (size_t k = 0; k < ids.size(); ++k) {
    const pollfd& p = fds[listeners_.size() + k];
    // Any event, hang-up or error included, leads to a read, which reports the end or failure as
    // closed.
    if (!p.revents) continue;
    Activity a{ids[k]};
    char buf[4096];
    for (;;) {
      ssize_t r = ::read(p.fd, buf, sizeof buf);
      if (r > 0) {
        a.received.append(buf, static_cast<size_t>(r));
        // Reading stops once at least 65536 bytes are held (e.g. after 16 full reads); the rest
        // stays queued and the next poll reports it.
        if (a.received.size() >= 64 * 1024) break;
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      a.closed = true;  // end of stream or a failure
      break;
    }
    // A peer that sent its request and closed its side can still be answered; the caller
    // drops it once it has.
    if (a.closed && a.received.empty()) drop(a.id);
    out.push_back(std::move(a));
  }
  return out;
}

// An unknown id is ignored. Sending ends when all bytes are out, after one second, or on any error
// other than a full buffer or a signal; the write side is then shut and the connection dropped.
void LoopbackServer::reply_and_close(uint64_t id, const std::string& bytes) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  int fd = it->second;
  size_t done = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (done < bytes.size() && std::chrono::steady_clock::now() < until) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE here instead of SIGPIPE.
    ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      // The socket buffer is full: wait up to 50 ms for room, then retry while time remains.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 50);
    } else {
      break;
    }
  }
  ::shutdown(fd, SHUT_WR);
  drop(id);
}

// Unknown or already dropped ids are ignored, so dropping twice does no harm.
void LoopbackServer::drop(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  ::close(it->second);
  connections_.erase(it);
}

}  // namespace vermole::platform
