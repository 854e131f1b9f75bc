/*
 * Runs an HTTP/1.0 server on a loopback IPv4 socket for tests. The constructor binds and listens,
 * then starts an accept thread that gives each connection its own worker thread. A worker reads
 * the request head, records it and answers with the reply scripted for its path, or the fallback
 * if none is scripted. Scripts, fallback, recorded requests, open sockets, the stop flag and the
 * finished count are shared between threads under mutex_. Stop shuts the open sockets, wakes the
 * acceptor through an eventfd and joins every thread. LoopbackProxy's Answer serves scripts the
 * same way but relays absolute http targets to loopback origins.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace {

// A head that reaches 64 KiB without its blank line is dropped with no reply.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
// Body bytes sent between two chunkDelay pauses when a reply sets no chunkSize.
constexpr std::size_t kDefaultPiece = 1024 * 1024;

// Used only when the reply sets no reason. Codes not listed here get "Status".
std::string ReasonFor(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Repeats send until everything is written. MSG_NOSIGNAL turns a closed peer into an error instead
// of SIGPIPE. Returns false on an error or on a send of zero bytes.
bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= std::size_t(sent);
  }
  return true;
}

// The unsigned char casts keep tolower defined for bytes above 127.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// True when Send has set SO_LINGER on with a zero timeout, so the following close sends a reset.
bool ResetPending(int fd) {
  linger value{};
  socklen_t size = sizeof value;
  return getsockopt(fd, SOL_SOCKET, SO_LINGER, &value, &size) == 0 && value.l_onoff != 0 &&
         value.l_linger == 0;
}

// Ends a connection without losing what the client has not read yet: half-close, then wait
// (bounded) for the client to close its side before closing ours.
void CloseGracefully(int fd) {
  // With a reset pending, the half-close and drain are skipped so the client sees an abort rather
  // than an orderly end.
  if (!ResetPending(fd)) {
    ::shutdown(fd, SHUT_WR);
    char scratch[4096];
    // At most 20 waits of 100 ms, about two seconds. Bytes the client still sends are thrown away,
    // and its close or an error ends the wait early.
    for (int rounds = 0; rounds < 20; ++rounds) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 100) < 0 && errno != EINTR) break;
      if (ready.revents == 0) continue;
      if (::recv(fd, scratch, sizeof scratch, 0) <= 0) break;
    }
  }
  ::close(fd);
}

}  // namespace

// The Content-Type header comes first, so Redirect's Location header follows it.
HttpReply HttpReply::Text(int status, std::string body, std::string contentType) {
  HttpReply reply;
  reply.status = status;
  reply.headers.push_back("Content-Type: " + contentType);
  reply.body = std::move(body);
  return reply;
}

HttpReply HttpReply::Redirect(int status, const std::string& location) {
  HttpReply reply =
      Text(status, "<html><body>Moved to " + location + "</body></html>", "text/html");
  reply.headers.push_back("Location: " + location);
  return reply;
}

// bodySize lets a short body stand for a longer one. For example, body "ab" with bodySize 5 gives
// 5, which Send writes as "ababa".
std::uint64_t HttpReply::BodySize() const {
  return std::max<std::uint64_t>(body.size(), bodySize);
}

// Takes the second word of the request line, so "GET /a?b HTTP/1.1" gives "/a?b". It is empty when
// there is no space and runs to the end when there is only one.
std::string HttpRequest::Target() const {
  const std::size_t first = requestLine.find(' ');
  if (first == std::string::npos) return {};
  const std::size_t second = requestLine.find(' ', first + 1);
  return requestLine.substr(first + 1,
                            second == std::string::npos ? std::string::npos : second - first - 1);
}

std::string HttpRequest::Path() const {
  const std::string target = Target();
  const std::size_t scheme = target.find("://");
  if (target.starts_with('/') || scheme == std::string::npos) return target;
  const std::size_t path = target.find('/', scheme + 3);
  return path == std::string::npos ? "/" : target.substr(path);
}

// Returns the first header whose name matches regardless of case, with leading spaces and tabs
// removed. It gives the same empty text whether the header is absent or empty.
std::string HttpRequest::Header(std::string_view name) const {
  for (const std::string& line : headerLines) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || !EqualsIgnoringCase(line.substr(0, colon), name)) continue;
    const std::size_t value = line.find_first_not_of(" \t", colon + 1);
    return value == std::string::npos ? std::string() : line.substr(value);
  }
  return {};
}

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer("127.0.0.1", 0) {}

// Any failure returns early with no acceptor thread running. Port 0 lets the system pick a port,
// which getsockname then reads back.
LoopbackHttpServer::LoopbackHttpServer(const std::string& address, std::uint16_t port)
    : address_(address), fallback_(HttpReply::Text(404, "not found")) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) return;

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int on = 1;
  // Allows a fixed port to be bound again soon after an earlier server on it has closed.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t size = sizeof where;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
    ::close(fd);
    return;
  }
  // Stop writes to this eventfd to wake the acceptor's poll.
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    ::close(fd);
    return;
  }
  listenFd_ = fd;
  port_ = ntohs(where.sin_port);
  // The thread starts last because AcceptLoop reads listenFd_ and wakeFd_.
  acceptor_ = std::thread(&LoopbackHttpServer::AcceptLoop, this);
}

LoopbackHttpServer::~LoopbackHttpServer() {
  Stop();
}

// The stop_ flag makes a second call do nothing. Shutting the tracked sockets under the lock
// unblocks workers and proxy upstreams in recv or send, the notify ends any Pause, and the eventfd
// wakes the acceptor.
void LoopbackHttpServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    stop_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  stopping_.notify_all();
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended, so nobody adds workers any more.
  for (std::thread& worker : workers_) worker.join();
  // Descriptors are closed only after every thread that uses them has been joined.
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::string LoopbackHttpServer::HostPort() const {
  return address_ + ":" + std::to_string(port_);
}

QString LoopbackHttpServer::Url(std::string_view path) const {
  return QString::fromStdString("http://" + HostPort() + std::string(path));
}

// Keyed by the exact Path() text, query included. A second script for the same path replaces the
// first.
void LoopbackHttpServer::Script(const std::string& path, HttpReply reply) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(reply);
}

void LoopbackHttpServer::SetFallback(HttpReply reply) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(reply);
}

std::vector<HttpRequest> LoopbackHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackHttpServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t LoopbackHttpServer::FinishedCount() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

// Returns a copy so the caller can use the reply after the lock is released.
std::optional<HttpReply> LoopbackHttpServer::ScriptFor(const HttpRequest& request) const {
  std::lock_guard lock(mutex_);
  const auto found = scripts_.find(request.Path());
  if (found == scripts_.end()) return std::nullopt;
  return found->second;
}

HttpReply LoopbackHttpServer::ReplyFor(const HttpRequest& request) const {
  if (std::optional<HttpReply> script = ScriptFor(request)) return std::move(*script);
  std::lock_guard lock(mutex_);
  return fallback_;
}

// Waits up to duration but wakes as soon as Stop runs. Returns false once stopped, and a zero
// duration only checks the flag.
bool LoopbackHttpServer::Pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  if (duration.count() > 0) stopping_.wait_for(lock, duration, [this] { return stop_; });
  return !stop_;
}

// If Stop has already swept open_, the new socket is shut at once so nothing can block on it.
void LoopbackHttpServer::Track(int fd) {
  std::lock_guard lock(mutex_);
  open_.push_back(fd);
  if (stop_) ::shutdown(fd, SHUT_RDWR);
}

void LoopbackHttpServer::Untrack(int fd) {
  std::lock_guard lock(mutex_);
  open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
}

// Exits when the eventfd is readable or poll fails; a failed accept is retried. The stop_ check
// under the lock closes a connection accepted while Stop is running, so no worker is added after
// Stop has started joining.
void LoopbackHttpServer::AcceptLoop() {
  for (;;) {
    pollfd ready[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[1].revents != 0) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stop_) {
      ::close(fd);
      return;
    }
    // The socket is tracked before its worker starts, so Stop's shutdown always reaches it.
    open_.push_back(fd);
    workers_.emplace_back(&LoopbackHttpServer::Serve, this, fd);
  }
}

// Only the head is read; any request body is ignored. The request is recorded before Answer, so
// Requests() shows it even while a delayed reply is still waiting.
void LoopbackHttpServer::Serve(int fd) {
  std::string head;
  char buffer[4096];
  std::size_t end = std::string::npos;
  while ((end = head.find("\r\n\r\n")) == std::string::npos && head.size() < kMaxRequestHead) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    head.append(buffer, std::size_t(got));
  }
  if (end != std::string::npos) {
    HttpRequest request;
    std::size_t from = 0;
    // Splits the head at CRLF up to the blank line. For example, "GET / HTTP/1.0\r\nHost:
    // x\r\n\r\n" gives the request line "GET / HTTP/1.0" and one header "Host: x".
    while (from < end) {
      const std::size_t to = head.find("\r\n", from);
      std::string line = head.substr(from, to - from);
      if (request.requestLine.empty())
        request.requestLine = std::move(line);
      else
        request.headerLines.push_back(std::move(line));
      from = to + 2;
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    Answer(fd, request);
  }
  // Untracking before the close keeps Stop from shutting down a descriptor number the system may
  // already have reused.
  Untrack(fd);
  CloseGracefully(fd);
  std::lock_guard lock(mutex_);
  // Counted after the close, so FinishedCount never includes a connection that is still open.
  ++finished_;
}

void LoopbackHttpServer::Answer(int fd, const HttpRequest& request) {
  Send(fd, ReplyFor(request));
}

bool LoopbackHttpServer::Send(int fd, const HttpReply& reply) {
  // The delay comes before anything is written. Stop during the delay ends the reply with nothing
  // sent.
  if (!Pause(reply.delay)) return false;

  std::string head = "HTTP/1.0 " + std::to_string(reply.status) + " " +
                     (reply.reason.empty() ? ReasonFor(reply.status) : reply.reason) + "\r\n";
  const std::uint64_t size = reply.BodySize();
  // announcedLength can differ from the bytes actually sent, so a wrong Content-Length can be
  // tested.
  if (reply.announceLength)
    head += "Content-Length: " + std::to_string(reply.announcedLength.value_or(size)) + "\r\n";
  for (const std::string& line : reply.headers) head += line + "\r\n";
  head += "\r\n";

  // The budget covers the head as well. For example, cutAfter 10 with a 40-byte head sends only
  // the first 10 head bytes and no body.
  std::uint64_t budget = reply.cutAfter.value_or(std::numeric_limits<std::uint64_t>::max());
  bool cut = false;
  // Sends what the budget allows; false once the connection is cut or broken.
  const auto put = [&](const char* data, std::size_t length) {
    const auto allowed = std::size_t(std::min<std::uint64_t>(length, budget));
    if (!SendAll(fd, data, allowed)) return false;
    budget -= allowed;
    cut = allowed < length;
    return !cut;
  };

  // A raw head replaces the built one and also suppresses the body, because the loop below checks
  // reply.raw.
  if (reply.raw) head = *reply.raw;
  bool whole = put(head.data(), head.size());
  // A short body repeated to a large size goes out in large sends all the same.
  std::string pattern = reply.body.empty() ? std::string(1, 'x') : reply.body;
  if (size > pattern.size()) {
    const std::size_t unit = pattern.size();
    while (pattern.size() < 64 * 1024) pattern.append(pattern.data(), unit);
  }
  const std::size_t piece = reply.chunkSize > 0 ? reply.chunkSize : kDefaultPiece;
  for (std::uint64_t sent = 0; whole && !reply.raw && sent < size;) {
    // The pause also comes before the first piece.
    if (reply.chunkDelay.count() > 0 && !Pause(reply.chunkDelay)) return false;
    std::uint64_t left = std::min<std::uint64_t>(piece, size - sent);
    while (whole && left > 0) {
      const std::size_t offset = std::size_t(sent % pattern.size());
      // Each send stops at the end of the pattern, so the next one wraps around to offset 0.
      const auto length = std::size_t(std::min<std::uint64_t>(left, pattern.size() - offset));
      whole = put(pattern.data() + offset, length);
      sent += length;
      left -= length;
    }
  }
  // Only a reply that was actually cut is made to reset. CloseGracefully sees the zero linger and
  // closes at once.
  if (cut && reply.reset) {
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  return whole;
}

LoopbackProxy::~LoopbackProxy() {
  Stop();
}

// A scripted path wins over relaying. Only targets naming localhost or 127.x with a port from 1 to
// 65535 are relayed; anything else gets a 502.
void LoopbackProxy::Answer(int fd, const HttpRequest& request) {
  if (std::optional<HttpReply> script = ScriptFor(request)) {
    Send(fd, *script);
    return;
  }
  // Relay "http://127.0.0.1:port/path" (or localhost) to that origin.
  const std::string target = request.Target();
  std::string authority;
  if (target.starts_with("http://")) authority = target.substr(7, target.find('/', 7) - 7);
  const std::size_t colon = authority.rfind(':');
  const std::string host = authority.substr(0, colon);
  const int port = colon == std::string::npos ? 80 : std::atoi(authority.c_str() + colon + 1);
  sockaddr_in origin{};
  origin.sin_family = AF_INET;
  origin.sin_port = htons(std::uint16_t(port));
  const bool loopback =
      (host == "localhost" || host.starts_with("127.")) && port > 0 && port < 65536 &&
      inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &origin.sin_addr) == 1;
  const int upstream = loopback ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  if (upstream < 0) {
    Send(fd, HttpReply::Text(502, "no such origin"));
    return;
  }
  // Tracked so that Stop's shutdown can break the relay loop below.
  Track(upstream);
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&origin), sizeof origin) != 0) {
    Send(fd, HttpReply::Text(502, "origin refused"));
  } else {
    const std::string requestLine = request.requestLine;
    // The target is rewritten to origin form, and the request always goes out as GET with the
    // client's HTTP version and headers unchanged.
    std::string forward =
        "GET " + request.Path() + requestLine.substr(requestLine.rfind(' ')) + "\r\n";
    for (const std::string& line : request.headerLines) forward += line + "\r\n";
    forward += "\r\n";
    if (SendAll(upstream, forward.data(), forward.size())) {
      char buffer[64 * 1024];
      // Copies the origin's bytes to the client until the origin ends the connection or a send to
      // the client fails.
      for (;;) {
        const ssize_t got = ::recv(upstream, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || !SendAll(fd, buffer, std::size_t(got))) break;
      }
    }
  }
  // Untracked before the close for the same descriptor-reuse reason as in Serve.
  Untrack(upstream);
  ::close(upstream);
}
