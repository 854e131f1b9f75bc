#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtCore/qtestsupport_core.h>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HangingResolver.h"
#include "platform/network/HTTPSocket.h"
#include "support/LoopbackHttpServer.h"
#include "updater/UpdateHTTPSocket.h"

namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

// Only a guard against hanging: every transfer here ends in well under a second.
constexpr int kPatience = 20000;

// Records a socket's events in order; `hook` runs after each one is recorded, from inside the
// socket's handler.
struct Recorder {
  enum Kind { kProgress, kPage, kError };
  struct Event {
    Kind kind;
    qint32 received = 0;  // progress: bytes so far; page: status; error: code
    qint32 total = 0;
    QByteArray data;  // progress: new bytes; page: body
    QString url;
    InternetHeaders headers;
  };

  explicit Recorder(HTTPSocket* socket) {
    QObject::connect(socket, &HTTPSocket::ReceiveProgress, &context,
                     [this](qint32 received, qint32 total, const QByteArray& data) {
                       Record({kProgress, received, total, data, {}, {}});
                     });
    QObject::connect(socket, &HTTPSocket::PageReceived, &context,
                     [this](const QString& url, qint32 status, const InternetHeaders& headers,
                            QByteArray& content) {
                       Record({kPage, status, 0, content, url, headers});
                     });
    QObject::connect(socket, &HTTPSocket::Error, &context, [this](qint32 code) {
      Record({kError, code, 0, {}, {}, {}});
    });
  }

  void Record(Event event) {
    events.push_back(std::move(event));
    if (hook) hook(events.back());
  }
  bool Ended() const { return !events.empty() && events.back().kind != kProgress; }
  bool WaitForEnd() {
    return QTest::qWaitFor([this] { return Ended(); }, kPatience);
  }
  int Count(Kind kind) const {
    return int(std::count_if(events.begin(), events.end(),
                             [kind](const Event& e) { return e.kind == kind; }));
  }

  std::vector<Event> events;
  std::function<void(const Event&)> hook;
  QObject context;
};

template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

std::string ExpectedBody(const HttpReply& reply) {
  std::string body;
  const std::string pattern = reply.body.empty() ? "x" : reply.body;
  std::uint64_t size = reply.BodySize();
  if (reply.announceLength && reply.announcedLength) size = std::min(size, *reply.announcedLength);
  while (body.size() < size) body += pattern;
  body.resize(size);
  return body;
}

QByteArray Bytes(const std::string& text) {
  return QByteArray::fromStdString(text);
}

// A port on 127.0.0.1 with nobody listening.
std::uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof where;
  ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
  getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size);
  ::close(fd);
  return ntohs(where.sin_port);
}

// A host name that cannot resolve, and whose lookup fails before any query leaves the machine:
// a label longer than 63 characters cannot be put into a DNS query.
std::string UnresolvableHost() {
  return std::string(70, 'a') + ".invalid";
}

// Sets environment variables (nullopt: unset) for its lifetime.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      saved_[name] = qEnvironmentVariableIsSet(name.c_str())
                         ? std::optional(qgetenv(name.c_str()).toStdString())
                         : std::nullopt;
      Apply(name, value);
    }
  }
  ~EnvironmentGuard() {
    for (const auto& [name, value] : saved_) Apply(name, value);
  }

 private:
  static void Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      qputenv(name.c_str(), QByteArray::fromStdString(*value));
    else
      qunsetenv(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(HttpSocketTest, SendsHttp10WithExactlyThreeHeaders) {
  LoopbackHttpServer server;
  server.Script("/wire/a?b=c", HttpReply::Text(200, "ok"));
  HTTPSocket socket;
  Recorder recorder(&socket);

  socket.Get(server.Url("/wire/a?b=c"));
  ASSERT_TRUE(recorder.WaitForEnd());

  const std::vector<HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "GET /wire/a?b=c HTTP/1.0");
  EXPECT_THAT(requests[0].headerLines,
              ElementsAre("Host: " + server.HostPort(), "Accept: */*", "Accept-Language: en"));
}

struct PageCase {
  const char* name;
  HttpReply reply;
  int status;
  const char* header;  // a header the page must carry, "Name: value"
};

class PageTest : public testing::TestWithParam<PageCase> {};

TEST_P(PageTest, ArrivesWholeWithStatusAndHeaders) {
  const PageCase& c = GetParam();
  LoopbackHttpServer server;
  server.Script("/page", c.reply);
  HTTPSocket socket;
  Recorder recorder(&socket);

  socket.Get(server.Url("/page"));
  ASSERT_TRUE(recorder.WaitForEnd());

  ASSERT_EQ(recorder.Count(Recorder::kError), 0);
  ASSERT_EQ(recorder.Count(Recorder::kPage), 1);
  const Recorder::Event& page = recorder.events.back();
  EXPECT_EQ(page.url, server.Url("/page"));
  EXPECT_EQ(page.received, c.status);
  EXPECT_EQ(page.data, Bytes(ExpectedBody(c.reply)));
  const QByteArray header(c.header);
  const qsizetype colon = header.indexOf(':');
  EXPECT_EQ(page.headers.Value(header.first(colon)), header.sliced(colon + 2));
  EXPECT_EQ(server.RequestCount(), 1u) << "no redirect is followed";
}

HttpReply WithoutLength(HttpReply reply) {
  reply.announceLength = false;
  return reply;
}

HttpReply Announcing(HttpReply reply, std::uint64_t length) {
  reply.announcedLength = length;
  return reply;
}

HttpReply Binary() {
  HttpReply reply;
  for (int i = 0; i < 256; ++i) reply.body.push_back(char(i));
  reply.bodySize = 3 * 1024 * 1024 + 7;
  reply.headers.push_back("Content-Type: application/octet-stream");
  return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageTest,
    testing::Values(
        PageCase{"Ok", HttpReply::Text(200, "hello"), 200, "Content-Type: text/plain"},
        PageCase{"NotFoundWithHtml",
                 HttpReply::Text(404, "<html><body>missing</body></html>", "text/html"), 404,
                 "Content-Type: text/html"},
        PageCase{"RedirectNotFollowed", HttpReply::Redirect(301, "/elsewhere"), 301,
                 "Location: /elsewhere"},
        PageCase{"ServerError", HttpReply::Text(500, "oops"), 500, "Content-Length: 4"},
        PageCase{"Empty", HttpReply::Text(200, ""), 200, "Content-Length: 0"},
        PageCase{"NoLengthUntilClose", WithoutLength(HttpReply::Text(200, "until the end")), 200,
                 "Content-Type: text/plain"},
        PageCase{"LongerThanAnnouncedIsCutToLength",
                 Announcing(HttpReply::Text(200, "0123456789"), 4), 200, "Content-Length: 4"},
        PageCase{"BinaryInManyChunks", Binary(), 200, "Content-Type: application/octet-stream"}),
    CaseName<PageCase>);

struct ProgressCase {
  const char* name;
  bool announce;
  int size;
  milliseconds pause;  // between pieces of 2 KiB; none: as fast as loopback goes
};

class ProgressTest : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressTest, ReportsEveryByteOnceAgainstAnnouncedLength) {
  const ProgressCase& c = GetParam();
  HttpReply reply;
  reply.body = "0123456789abcdef";
  reply.bodySize = std::uint64_t(c.size);
  reply.announceLength = c.announce;
  if (c.pause.count() > 0) {
    reply.chunkSize = 2048;
    reply.chunkDelay = c.pause;
  }
  LoopbackHttpServer server;
  server.Script("/body", reply);
  HTTPSocket socket;
  Recorder recorder(&socket);

  socket.Get(server.Url("/body"));
  ASSERT_TRUE(recorder.WaitForEnd());

  ASSERT_EQ(recorder.events.back().kind, Recorder::kPage);
  const QByteArray body = recorder.events.back().data;
  EXPECT_EQ(body.size(), c.size);
  QByteArray joined;
  joined.reserve(c.size);
  for (const Recorder::Event& e : recorder.events) {
    if (e.kind != Recorder::kProgress) continue;
    EXPECT_EQ(e.total, c.announce ? c.size : 0);
    // Some bytes, and one receive buffer at most, however much a single wake-up read.
    EXPECT_FALSE(e.data.isEmpty());
    EXPECT_LE(e.data.size(), 512 * 1024);
    joined += e.data;
    EXPECT_EQ(e.received, joined.size());
  }
  EXPECT_GT(recorder.Count(Recorder::kProgress), 1);
  EXPECT_EQ(joined, body);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgressTest,
    testing::Values(ProgressCase{"SlowAnnounced", true, 16 * 1024, milliseconds(20)},
                    ProgressCase{"SlowNotAnnounced", false, 16 * 1024, milliseconds(20)},
                    ProgressCase{"FastAnnounced", true, 16 * 1024 * 1024, milliseconds(0)},
                    ProgressCase{"FastNotAnnounced", false, 16 * 1024 * 1024, milliseconds(0)}),
    CaseName<ProgressCase>);

TEST(HttpSocketTest, ProgressStaysInOrderWhenAHandlerRunsAnEventLoop) {
  HttpReply reply;
  reply.body = "0123456789abcdef";
  reply.bodySize = 4 * 1024 * 1024;
  reply.chunkSize = 256 * 1024;
  reply.chunkDelay = milliseconds(5);
  LoopbackHttpServer server;
  server.Script("/body", reply);
  HTTPSocket socket;
  Recorder recorder(&socket);
  bool nesting = false;
  // As a handler that shows a modal dialog would. Whether the event loop delivers this socket's
  // later events inside it depends on the event dispatcher; either way none may be lost, doubled
  // or reordered.
  recorder.hook = [&](const Recorder::Event& event) {
    if (event.kind != Recorder::kProgress || std::exchange(nesting, true)) return;
    QTest::qWait(100);
  };

  socket.Get(server.Url("/body"));
  ASSERT_TRUE(recorder.WaitForEnd());

  ASSERT_EQ(recorder.Count(Recorder::kPage), 1);
  QByteArray joined;
  for (const Recorder::Event& e : recorder.events) {
    if (e.kind != Recorder::kProgress) continue;
    EXPECT_FALSE(e.data.isEmpty());
    joined += e.data;
    EXPECT_EQ(e.received, joined.size());
  }
  EXPECT_EQ(joined, Bytes(ExpectedBody(reply)));
}

enum class Target { kScript, kClosedPort, kUnresolvableHost, kUnresolvableProxy };

struct ErrorCase {
  const char* name;
  Target target;
  HttpReply reply;
  qint32 code;
};

class ErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTest, EndsInOneErrorAndNoPage) {
  const ErrorCase& c = GetParam();
  LoopbackHttpServer server;
  server.Script("/broken", c.reply);
  HTTPSocket socket;
  Recorder recorder(&socket);
  QString url = server.Url("/broken");
  if (c.target == Target::kClosedPort)
    url = QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort());
  if (c.target == Target::kUnresolvableHost)
    url = QString::fromStdString("http://" + UnresolvableHost() + "/");
  if (c.target == Target::kUnresolvableProxy) {
    socket.HTTPProxyAddress = QString::fromStdString(UnresolvableHost());
    socket.HTTPProxyPort = 3128;
  }

  socket.Get(url);
  ASSERT_TRUE(recorder.WaitForEnd());
  QTest::qWait(50);  // room for a wrong second event

  EXPECT_EQ(recorder.Count(Recorder::kPage), 0);
  ASSERT_EQ(recorder.Count(Recorder::kError), 1);
  EXPECT_EQ(recorder.events.back().kind, Recorder::kError);
  EXPECT_EQ(recorder.events.back().received, c.code);
}

HttpReply CutAfter(std::uint64_t bytes, bool reset = false) {
  HttpReply reply = HttpReply::Text(200, std::string(1000, 'b'));
  reply.cutAfter = bytes;
  reply.reset = reset;
  return reply;
}

HttpReply Raw(std::string bytes) {
  HttpReply reply;
  reply.raw = std::move(bytes);
  return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorTest,
    testing::Values(
        ErrorCase{"Refused", Target::kClosedPort, {}, HTTPSocket::kErrorConnection},
        ErrorCase{"ClosedBeforeAnswer", Target::kScript, CutAfter(0), HTTPSocket::kErrorConnection},
        ErrorCase{"CutInHeaders", Target::kScript, CutAfter(20), HTTPSocket::kErrorConnection},
        ErrorCase{"CutInBody", Target::kScript, CutAfter(100), HTTPSocket::kErrorConnection},
        ErrorCase{"ResetInBody", Target::kScript, CutAfter(100, true),
                  HTTPSocket::kErrorConnection},
        ErrorCase{"ShorterThanAnnounced", Target::kScript,
                  Announcing(HttpReply::Text(200, "short"), 1000), HTTPSocket::kErrorConnection},
        ErrorCase{"AnnouncedTooLarge", Target::kScript,
                  Announcing(HttpReply::Text(200, "tiny"), 2147483648u),
                  HTTPSocket::kErrorTooLarge},
        ErrorCase{"NoStatusLine", Target::kScript, Raw("just some text\r\n"),
                  HTTPSocket::kErrorBadResponse},
        ErrorCase{"GarbledStatusLine", Target::kScript, Raw("HTTP/1.0 OK maybe\r\n\r\nbody"),
                  HTTPSocket::kErrorBadResponse},
        ErrorCase{
            "HostNotResolved", Target::kUnresolvableHost, {}, HTTPSocket::kErrorNameNotResolved},
        ErrorCase{
            "ProxyNotResolved", Target::kUnresolvableProxy, {}, HTTPSocket::kErrorNameNotResolved}),
    CaseName<ErrorCase>);

struct RefusedUrlCase {
  const char* name;
  const char* url;  // "%1" stands for a loopback server's host and port
  qint32 proxyPort;
};

class RefusedUrlTest : public testing::TestWithParam<RefusedUrlCase> {};

TEST_P(RefusedUrlTest, ReportsBadUrlAfterGetReturnsAndSendsNothing) {
  const RefusedUrlCase& c = GetParam();
  LoopbackHttpServer server;
  HTTPSocket socket;
  Recorder recorder(&socket);
  if (c.proxyPort != 0) {
    socket.HTTPProxyAddress = "127.0.0.1";
    socket.HTTPProxyPort = c.proxyPort;
  }

  socket.Get(QString::fromUtf8(c.url).replace("%1", QString::fromStdString(server.HostPort())));
  EXPECT_TRUE(recorder.events.empty()) << "no event inside Get";
  ASSERT_TRUE(recorder.WaitForEnd());

  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].kind, Recorder::kError);
  EXPECT_EQ(recorder.events[0].received, HTTPSocket::kErrorBadUrl);
  EXPECT_EQ(server.RequestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedUrlTest,
                         testing::Values(RefusedUrlCase{"Ftp", "ftp://%1/file", 0},
                                         RefusedUrlCase{"File", "file:///etc/hostname", 0},
                                         RefusedUrlCase{"UnknownScheme", "gopher://%1/", 0},
                                         RefusedUrlCase{"NoScheme", "%1/page", 0},
                                         RefusedUrlCase{"NotAUrl", "not a url at all", 0},
                                         RefusedUrlCase{"Empty", "", 0},
                                         RefusedUrlCase{"NoHost", "http://", 0},
                                         RefusedUrlCase{"ProxyPortOutOfRange", "http://%1/", 70000},
                                         RefusedUrlCase{"NegativeProxyPort", "http://%1/", -1}),
                         CaseName<RefusedUrlCase>);

struct RouteCase {
  const char* name;
  bool setProxy;             // give the socket the proxy's address
  std::uint16_t proxyPort;   // where the proxy listens (0: a free port)
  const char* proxyAddress;  // where the proxy listens
  std::map<std::string, std::optional<std::string>> environment;  // "%1": the proxy's URL
  bool viaProxy;
};

class RouteTest : public testing::TestWithParam<RouteCase> {};

TEST_P(RouteTest, GoesThroughTheSocketsProxyOnly) {
  const RouteCase& c = GetParam();
  LoopbackHttpServer origin;
  origin.Script("/route", HttpReply::Text(200, "from the origin"));
  LoopbackProxy proxy(c.proxyAddress, c.proxyPort);
  if (!proxy.Listening())
    GTEST_SKIP() << "cannot listen on " << c.proxyAddress << ":" << c.proxyPort;
  std::map<std::string, std::optional<std::string>> environment;
  for (const auto& [name, value] : c.environment)
    environment[name] = value ? std::optional(QString::fromStdString(*value)
                                                  .replace("%1", proxy.Url("/").chopped(1))
                                                  .toStdString())
                              : std::nullopt;
  const EnvironmentGuard guard(environment);
  HTTPSocket socket;
  Recorder recorder(&socket);
  if (c.setProxy) {
    socket.HTTPProxyAddress = QString::fromStdString(proxy.Address());
    socket.HTTPProxyPort = c.proxyPort == 80 ? 0 : proxy.Port();
  }

  socket.Get(origin.Url("/route"));
  ASSERT_TRUE(recorder.WaitForEnd());

  ASSERT_EQ(recorder.events.back().kind, Recorder::kPage);
  EXPECT_EQ(recorder.events.back().data, "from the origin");
  const std::vector<HttpRequest> atOrigin = origin.Requests();
  ASSERT_EQ(atOrigin.size(), 1u);
  EXPECT_EQ(atOrigin[0].requestLine, "GET /route HTTP/1.0");
  const std::vector<HttpRequest> atProxy = proxy.Requests();
  if (!c.viaProxy) {
    EXPECT_TRUE(atProxy.empty());
    return;
  }
  ASSERT_EQ(atProxy.size(), 1u);
  EXPECT_EQ(atProxy[0].requestLine, "GET " + origin.Url("/route").toStdString() + " HTTP/1.0");
  EXPECT_THAT(atProxy[0].headerLines,
              ElementsAre("Host: " + origin.HostPort(), "Accept: */*", "Accept-Language: en"));
}

const std::map<std::string, std::optional<std::string>> kNoProxyVariables = {
    {"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
    {"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},  {"no_proxy", std::nullopt},
    {"NO_PROXY", std::nullopt}};

INSTANTIATE_TEST_SUITE_P(
    Table, RouteTest,
    testing::Values(
        RouteCase{"DirectWithoutAddress", false, 0, "127.0.0.1", kNoProxyVariables, false},
        RouteCase{"ProxyWithAddress", true, 0, "127.0.0.1", kNoProxyVariables, true},
        // Port 80 needs privileges; the case is skipped where it cannot listen there.
        RouteCase{"ProxyPortZeroMeansEighty", true, 80, "127.77.0.1", kNoProxyVariables, true},
        RouteCase{"EnvironmentProxyIgnored",
                  false,
                  0,
                  "127.0.0.1",
                  {{"http_proxy", "%1"},
                   {"HTTP_PROXY", "%1"},
                   {"ALL_PROXY", "%1"},
                   {"all_proxy", "%1"},
                   {"no_proxy", std::nullopt},
                   {"NO_PROXY", std::nullopt}},
                  false},
        RouteCase{"EnvironmentNoProxyIgnored",
                  true,
                  0,
                  "127.0.0.1",
                  {{"http_proxy", std::nullopt},
                   {"all_proxy", std::nullopt},
                   {"no_proxy", "*"},
                   {"NO_PROXY", "*"}},
                  true}),
    CaseName<RouteCase>);

// What ends a transfer under way, and from where.
enum class When {
  kRightAfterGet,
  kAfterFirstProgress,
  kInsideFirstProgress,
  kInsidePage,
  kInsideError
};
enum class Action { kClose, kDelete, kGetAnother };

struct EndCase {
  const char* name;
  When when;
  Action action;
};

class EndTransferTest : public testing::TestWithParam<EndCase> {};

TEST_P(EndTransferTest, NoEventOfTheEndedTransferFollows) {
  const EndCase& c = GetParam();
  LoopbackHttpServer server;
  HttpReply slow;
  slow.body = "slow body ";
  slow.bodySize = 64 * 1024;
  slow.chunkSize = 1024;
  slow.chunkDelay = milliseconds(10);
  server.Script("/slow", slow);
  server.Script("/fast", HttpReply::Text(200, "fast"));
  server.Script("/other", HttpReply::Text(200, "the other page"));
  QString first = server.Url("/slow");
  if (c.when == When::kInsidePage) first = server.Url("/fast");
  if (c.when == When::kInsideError)
    first = QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort());

  QPointer<HTTPSocket> socket = new HTTPSocket;
  Recorder recorder(socket);
  std::optional<std::size_t> endedAt;  // events recorded when the action ran
  const auto act = [&] {
    endedAt = recorder.events.size();
    switch (c.action) {
      case Action::kClose:
        socket->Close();
        break;
      case Action::kDelete:
        delete socket;
        break;
      case Action::kGetAnother:
        socket->Get(server.Url("/other"));
        break;
    }
  };
  recorder.hook = [&](const Recorder::Event& event) {
    if (endedAt) return;
    if ((c.when == When::kInsideFirstProgress && event.kind == Recorder::kProgress) ||
        (c.when == When::kInsidePage && event.kind == Recorder::kPage) ||
        (c.when == When::kInsideError && event.kind == Recorder::kError))
      act();
  };

  socket->Get(first);
  if (c.when == When::kRightAfterGet) act();
  if (c.when == When::kAfterFirstProgress) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.events.empty(); }, kPatience));
    act();
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return endedAt.has_value(); }, kPatience));
  if (c.action == Action::kGetAnother) {
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return recorder.events.size() > *endedAt && recorder.Ended(); }, kPatience));
  }
  // Let the server finish (it notices a closed connection at its next write), then give a
  // wrongly continued transfer room to report.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return server.FinishedCount() == server.RequestCount(); }, kPatience));
  QTest::qWait(100);

  const std::vector<Recorder::Event> after(recorder.events.begin() + qsizetype(*endedAt),
                                           recorder.events.end());
  if (c.action != Action::kGetAnother) {
    EXPECT_TRUE(after.empty()) << after.size() << " events after the transfer ended";
  } else {
    ASSERT_FALSE(after.empty());
    for (const Recorder::Event& event : after) EXPECT_NE(event.kind, Recorder::kError);
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [](const auto& e) { return e.kind == Recorder::kPage; }),
              1);
    EXPECT_EQ(after.back().kind, Recorder::kPage);
    EXPECT_EQ(after.back().url, server.Url("/other"));
    EXPECT_EQ(after.back().data, "the other page");
  }
  EXPECT_EQ(socket.isNull(), c.action == Action::kDelete);
  delete socket;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndTransferTest,
    testing::Values(EndCase{"CloseRightAfterGet", When::kRightAfterGet, Action::kClose},
                    EndCase{"CloseAfterFirstProgress", When::kAfterFirstProgress, Action::kClose},
                    EndCase{"CloseInsideProgress", When::kInsideFirstProgress, Action::kClose},
                    EndCase{"DeleteRightAfterGet", When::kRightAfterGet, Action::kDelete},
                    EndCase{"DeleteAfterFirstProgress", When::kAfterFirstProgress, Action::kDelete},
                    EndCase{"DeleteInsideProgress", When::kInsideFirstProgress, Action::kDelete},
                    EndCase{"DeleteInsidePage", When::kInsidePage, Action::kDelete},
                    EndCase{"DeleteInsideError", When::kInsideError, Action::kDelete},
                    EndCase{"GetAnotherRightAfterGet", When::kRightAfterGet, Action::kGetAnother},
                    EndCase{"GetAnotherInsideProgress", When::kInsideFirstProgress,
                            Action::kGetAnother},
                    EndCase{"GetAnotherInsidePage", When::kInsidePage, Action::kGetAnother},
                    EndCase{"GetAnotherInsideError", When::kInsideError, Action::kGetAnother}),
    CaseName<EndCase>);

// A self-signed certificate for 127.0.0.1 that no trust store holds.
constexpr char kUntrustedCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBnDCCAUGgAwIBAgIUXgPtoCegIZBRB8ab/5jVu68hdjkwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNDE1MTUxN1oYDzIxMjYxMTIw
MTUxNTE3WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAQgenDZ8159G2T6xCPJAFVQQb1bg1MByt+Rn8H+QEGqb1M1+Gay2Udm
/vndzq0X/R4j2JOy4VwWciIH6LeGFmXno28wbTAdBgNVHQ4EFgQUNrOX1Q40E/T5
++hKh15SAWavnKQwHwYDVR0jBBgwFoAUNrOX1Q40E/T5++hKh15SAWavnKQwDwYD
VR0TAQH/BAUwAwEB/zAaBgNVHREEEzARhwR/AAABgglsb2NhbGhvc3QwCgYIKoZI
zj0EAwIDSQAwRgIhAIkUThUv6IQPoE5FB1sz/0CkIBSgFWplmh71ZxNeecFzAiEA
palF2smvQMH/Xg14koMS4kf+unhm43KcZdKYayb/UNQ=
-----END CERTIFICATE-----
)";
constexpr char kUntrustedKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQghLbxSn8JpQtoG4ph
KTEUFE3p/XP9qMBBKZNo4Q/bE8ChRANCAAQgenDZ8159G2T6xCPJAFVQQb1bg1MB
yt+Rn8H+QEGqb1M1+Gay2Udm/vndzq0X/R4j2JOy4VwWciIH6LeGFmXn
-----END PRIVATE KEY-----
)";

TEST(HttpSocketTest, HttpsRefusesAnUntrustedCertificate) {
  QSslServer server;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(QSslCertificate(QByteArray(kUntrustedCertificate)));
  tls.setPrivateKey(QSslKey(QByteArray(kUntrustedKey), QSsl::Ec));
  server.setSslConfiguration(tls);
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  int handshakes = 0;
  QObject::connect(&server, &QSslServer::startedEncryptionHandshake, [&] { ++handshakes; });
  // A client that skipped verification would get this page.
  QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [&server] {
    while (QTcpSocket* client = server.nextPendingConnection()) {
      QObject::connect(client, &QIODevice::readyRead, client, [client] {
        client->readAll();
        client->write("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        client->disconnectFromHost();
      });
      QObject::connect(client, &QAbstractSocket::disconnected, client, &QObject::deleteLater);
    }
  });
  HTTPSocket socket;
  Recorder recorder(&socket);

  socket.Get(QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort()));
  ASSERT_TRUE(recorder.WaitForEnd());

  EXPECT_GE(handshakes, 1) << "the transfer reached TLS";
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].kind, Recorder::kError);
  EXPECT_EQ(recorder.events[0].received, HTTPSocket::kErrorTls);
}

// The body's bound ends a transfer whose body goes beyond it, announced or streamed without end,
// as soon as the excess shows; a body of exactly the bound is a page. The feed's socket has its
// own bound, above the largest feed.
TEST(HttpSocketTest, ABodyBeyondTheBoundEndsInAnErrorWithoutTheExcess) {
  constexpr qint32 kBound = 1024 * 1024;
  const struct {
    const char* name;
    std::uint64_t size;
    bool announced;
    qint32 bound;
    bool page;
  } kCases[] = {
      {"announced beyond", 64ull << 20, true, kBound, false},
      {"streamed beyond, no length", 64ull << 20, false, kBound, false},
      {"exactly the bound", kBound, true, kBound, true},
      {"exactly the bound, no length", kBound, false, kBound, true},
      {"feed streamed without end", 1ull << 40, false, -1, false},
  };
  LoopbackHttpServer server;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpReply reply = HttpReply::Text(200, std::string(64 * 1024, 'x'), "application/rss+xml");
    reply.bodySize = c.size;
    reply.announceLength = c.announced;
    server.Script("/feed.xml", reply);
    std::unique_ptr<HTTPSocket> socket =
        c.bound > 0 ? std::make_unique<HTTPSocket>() : std::make_unique<UpdateHTTPSocket>();
    if (c.bound > 0) socket->MaxBodyBytes = c.bound;
    const qint32 bound = socket->MaxBodyBytes;
    if (c.bound < 0) {
      EXPECT_GE(bound, 100'000'000);  // the largest feed still fits
    }

    // Only the last figures are kept: the test itself holds none of the body.
    qint32 received = 0;
    qint64 pageSize = -1;
    qint32 error = 0;
    QObject::connect(socket.get(), &HTTPSocket::ReceiveProgress,
                     [&](qint32 bytes, qint32, const QByteArray&) { received = bytes; });
    QObject::connect(socket.get(), &HTTPSocket::PageReceived,
                     [&](const QString&, qint32, const InternetHeaders&, QByteArray& content) {
                       pageSize = content.size();
                       content.clear();
                     });
    QObject::connect(socket.get(), &HTTPSocket::Error, [&](qint32 code) { error = code; });
    socket->Get(server.Url("/feed.xml"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageSize >= 0 || error != 0; }, kPatience));

    EXPECT_LE(received, bound);
    if (c.page) {
      EXPECT_EQ(pageSize, bound);
    } else {
      EXPECT_EQ(pageSize, -1);
      EXPECT_EQ(error, HTTPSocket::kErrorTooLarge);
    }
  }
}

}  // namespace

namespace {

// Every piece read pauses the transfer, and is taken when it resumes from the event loop: the
// bytes held across the pause and the bound falling inside them are then reached on every run,
// not once in many; so is libcurl's timer falling due while the last read is paused, when the
// pause outlasts it.
struct PauseCase {
  const char* name;
  int resumeAfterMs;
};

class PausedAtEveryPieceTest : public testing::TestWithParam<PauseCase> {
 protected:
  void SetUp() override { HTTPSocket::SetPauseForTesting(0, GetParam().resumeAfterMs); }
  void TearDown() override { HTTPSocket::SetPauseForTesting(-1); }
};

TEST_P(PausedAtEveryPieceTest, EveryTransferEndsWithItsPageOrItsError) {
  constexpr qint32 kBound = 1024 * 1024 + 1;
  const struct {
    const char* name;
    std::uint64_t size;
    bool announced;
    std::size_t chunk;
    qint32 error;  // 0: the page
  } kCases[] = {
      {"announced, one piece", 1024, true, 0, 0},
      {"announced", 4ull << 20, true, 0, 0},
      {"announced, small pieces", 256 * 1024, true, 4096, 0},
      {"no length", 4ull << 20, false, 0, 0},
      {"no length, beyond the bound", 4ull << 20, false, 0, HTTPSocket::kErrorTooLarge},
      {"no length, small pieces beyond the bound", 1200 * 1024, false, 64 * 1024,
       HTTPSocket::kErrorTooLarge},
  };
  LoopbackHttpServer server;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpReply reply = HttpReply::Text(200, std::string(1024, 'x'), "application/octet-stream");
    reply.bodySize = c.size;
    reply.announceLength = c.announced;
    reply.chunkSize = c.chunk;
    server.Script("/body", reply);
    HTTPSocket socket;
    if (c.error != 0) socket.MaxBodyBytes = kBound;
    Recorder recorder(&socket);
    socket.Get(server.Url("/body"));
    ASSERT_TRUE(recorder.WaitForEnd());

    EXPECT_EQ(recorder.Count(Recorder::kPage) + recorder.Count(Recorder::kError), 1);
    const Recorder::Event& last = recorder.events.back();
    if (c.error == 0) {
      EXPECT_EQ(last.kind, Recorder::kPage);
      EXPECT_EQ(last.data.size(), qsizetype(c.size));
    } else {
      EXPECT_EQ(last.kind, Recorder::kError);
      EXPECT_EQ(last.received, c.error);
      for (const Recorder::Event& event : recorder.events) EXPECT_LE(event.received, kBound);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PausedAtEveryPieceTest,
                         testing::Values(PauseCase{"ResumedAtTheNextTurn", 0},
                                         PauseCase{"ResumedAfterLibcurlsTimers", 250}),
                         CaseName<PauseCase>);

// Ending a transfer while its host is looked up returns before the lookup does, however long the
// name server takes; the socket is then free for another transfer.
TEST(HttpSocketTest, EndingATransferNeverWaitsForItsNameLookup) {
  LoopbackHttpServer server;
  server.Script("/other", HttpReply::Text(200, "the other page"));
  for (const Action action : {Action::kClose, Action::kDelete, Action::kGetAnother}) {
    SCOPED_TRACE(int(action));
    HoldHangingLookups();
    auto* socket = new HTTPSocket;
    Recorder recorder(socket);
    socket->Get(QStringLiteral("http://installer.hang.test/install.exe"));
    ASSERT_TRUE(QTest::qWaitFor([] { return HangingLookupsUnderWay() > 0; }, kPatience));

    if (action == Action::kClose) socket->Close();
    if (action == Action::kDelete) delete std::exchange(socket, nullptr);
    if (action == Action::kGetAnother) socket->Get(server.Url("/other"));
    EXPECT_GT(HangingLookupsUnderWay(), 0) << "returned only once the lookup had ended";

    if (action == Action::kGetAnother) {
      ASSERT_TRUE(recorder.WaitForEnd());
      EXPECT_EQ(recorder.Count(Recorder::kPage), 1);
      EXPECT_EQ(recorder.events.back().data, "the other page");
    }
    ReleaseHangingLookups();
    ASSERT_TRUE(QTest::qWaitFor([] { return HangingLookupsUnderWay() == 0; }, kPatience));
    QTest::qWait(50);
    if (action != Action::kGetAnother) {
      EXPECT_TRUE(recorder.events.empty());
    }
    delete socket;
  }
}

}  // namespace
