#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// HTTP servers on loopback for tests and benchmarks. Each runs on threads of its own with
// blocking POSIX sockets, so it answers whatever the Qt event loop under test is doing, and stops
// (closing every connection) in its destructor. Every member function is thread-safe.
//
//   LoopbackHttpServer server;
//   server.Script("/feed.xml", {.body = "<rss/>"});
//   socket.Get(server.Url("/feed.xml"));
//   ... server.Requests()[0].requestLine == "GET /feed.xml HTTP/1.0"

// How the server answers one path. Sent as: status line, Content-Length (unless
// announceLength is false), the extra header lines, a blank line, the body.
struct HttpReply {
  int status = 200;
  std::string reason;                // empty: the usual phrase for the status
  std::vector<std::string> headers;  // extra lines, each "Name: value"
  std::string body;
  // When larger than body.size(), the body is `body` repeated up to this many bytes (large
  // bodies without holding them in memory).
  std::uint64_t bodySize = 0;
  std::optional<std::uint64_t> announcedLength;  // Content-Length; default: the body's size
  bool announceLength = true;
  std::chrono::milliseconds delay{0};       // before anything is sent
  std::size_t chunkSize = 0;                // send the body in pieces of this size...
  std::chrono::milliseconds chunkDelay{0};  // ...with this pause before each piece
  std::optional<std::uint64_t> cutAfter;    // close after this many bytes of the whole response
  bool reset = false;  // the connection ends with a reset (RST) instead of an orderly close
  // When set, these bytes go out in place of status line, headers and body (malformed answers);
  // delay, cutAfter and reset still apply.
  std::optional<std::string> raw;

  static HttpReply Text(int status, std::string body, std::string contentType = "text/plain");
  static HttpReply Redirect(int status, const std::string& location);

  std::uint64_t BodySize() const;
};

// One request as received.
struct HttpRequest {
  std::string requestLine;               // "GET /path HTTP/1.0"
  std::vector<std::string> headerLines;  // in order, without line ends
  std::string Target() const;            // the request line's second word
  std::string Path() const;              // the target's path (and query), also of an absolute URI
  std::string Header(std::string_view name) const;  // first value of that name, "" if none
};

class LoopbackHttpServer {
 public:
  // Listens on 127.0.0.1 on a free port.
  LoopbackHttpServer();
  // Listens on `address` (a loopback IPv4 address) and `port` (0: a free one); Listening() tells
  // whether that worked, for a fixed port that may be taken or need privileges.
  LoopbackHttpServer(const std::string& address, std::uint16_t port);
  virtual ~LoopbackHttpServer();

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  bool Listening() const { return listenFd_ >= 0; }
  std::uint16_t Port() const { return port_; }
  std::string Address() const { return address_; }
  std::string HostPort() const;                    // "127.0.0.1:port"
  QString Url(std::string_view path = "/") const;  // "http://127.0.0.1:port" + path

  // The answer for a path (with its query, if any); other paths get the fallback (404).
  void Script(const std::string& path, HttpReply reply);
  void SetFallback(HttpReply reply);

  std::vector<HttpRequest> Requests() const;
  std::size_t RequestCount() const;
  // Requests whose handling has ended: answered, cut, or given up because the client went away.
  std::size_t FinishedCount() const;

 protected:
  // Stops accepting, ends every connection and joins the threads; a subclass that overrides
  // Answer calls it in its destructor, before its own members go.
  void Stop();
  // Answers one request on the connection `fd`; the default answers from the scripts.
  virtual void Answer(int fd, const HttpRequest& request);
  // The script for this request's path, if there is one.
  std::optional<HttpReply> ScriptFor(const HttpRequest& request) const;
  // The scripted answer for this request (the fallback when no script matches).
  HttpReply ReplyFor(const HttpRequest& request) const;
  // Sends `reply`; false when the connection was cut (by the script or by the client).
  bool Send(int fd, const HttpReply& reply);
  // Sleeps up to `duration`; false when the server is stopping.
  bool Pause(std::chrono::milliseconds duration);
  // Connections that Stop shuts down (to wake a thread blocked on them).
  void Track(int fd);
  void Untrack(int fd);

 private:
  void AcceptLoop();
  void Serve(int fd);

  std::string address_;
  std::uint16_t port_ = 0;
  int listenFd_ = -1;
  int wakeFd_ = -1;

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::map<std::string, HttpReply> scripts_;
  HttpReply fallback_;
  std::vector<HttpRequest> requests_;
  std::size_t finished_ = 0;
  std::vector<int> open_;  // connections being served
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A forward proxy on loopback. It records each request (with its absolute-URI request line)
// and answers it from its own scripts when one matches the target's path; otherwise it relays
// the request to the origin when that is a loopback address, and answers 502 when it is not.
class LoopbackProxy : public LoopbackHttpServer {
 public:
  using LoopbackHttpServer::LoopbackHttpServer;
  ~LoopbackProxy() override;

 protected:
  void Answer(int fd, const HttpRequest& request) override;
};
