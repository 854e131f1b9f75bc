#include "platform/network/HTTPSocket.h"

#include "platform/network/CurlLibrary.h"
#include "platform/system/FillPages.h"

#include <QMetaMethod>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <utility>
#include <vector>

namespace {

// libcurl's default receive buffer (16 KiB) makes a large download spend most of its time in
// per-chunk overhead; 512 KiB brings it close to the command-line tool.
constexpr long kReceiveBufferSize = 512 * 1024;
// On a fast link one call into libcurl reads for as long as data waits (up to a hundred buffers).
// Past this many bytes in one turn of the event loop the transfer pauses and resumes from the
// loop, so that the GUI thread gets to its other events.
constexpr qsizetype kBytesPerTurn = 4 * 1024 * 1024;
constexpr qsizetype kPooledChunkBytes = 24 * 1024 * 1024;
constexpr qsizetype kPrefaultStretch = 8 * 1024 * 1024;
std::atomic<qsizetype> bytesPerTurn{kBytesPerTurn};
std::atomic<int> resumeAfterMs{0};

qint32 ClampCount(qint64 value) {
  return qint32(std::clamp<qint64>(value, 0, std::numeric_limits<qint32>::max()));
}

qint32 ErrorCodeFor(CURLcode result) {
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HTTPSocket::kErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PROXY:
      return HTTPSocket::kErrorConnection;
    case CURLE_OPERATION_TIMEDOUT:
      return HTTPSocket::kErrorTimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
      return HTTPSocket::kErrorTls;
    case CURLE_UNSUPPORTED_PROTOCOL:  // an HTTP/0.9 answer, once the URL has been checked
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP3:
      return HTTPSocket::kErrorBadResponse;
    case CURLE_URL_MALFORMAT:
      return HTTPSocket::kErrorBadUrl;
    case CURLE_FILESIZE_EXCEEDED:
      return HTTPSocket::kErrorTooLarge;
    case CURLE_OUT_OF_MEMORY:
      return HTTPSocket::kErrorOutOfMemory;
    default:
      return HTTPSocket::kErrorOther;
  }
}

// Parses the URL the way the transfer will; only http and https pass.
bool IsHttpUrl(const CurlLibrary& curl, const QByteArray& url) {
  CURLU* parsed = curl.url();
  if (parsed == nullptr) return false;
  bool ok = false;
  if (curl.url_set(parsed, CURLUPART_URL, url.constData(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl.url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
      const QByteArrayView view(scheme);
      ok = view.compare("http", Qt::CaseInsensitive) == 0 ||
           view.compare("https", Qt::CaseInsensitive) == 0;
    }
    curl.free(scheme);
  }
  curl.url_cleanup(parsed);
  return ok;
}

curl_slist* Append(const CurlLibrary& curl, curl_slist* list, const char* line) {
  curl_slist* grown = curl.slist_append(list, line);
  if (grown == nullptr) curl.slist_free_all(list);
  return grown;
}

}  // namespace

// One GET. Each transfer has its own multi handle: ending it (Close, the socket's destruction, a
// new Get from inside a handler) is then just destroying its handles, notifiers and timer, with
// nothing shared between sockets to keep consistent; and HTTP/1.0 without keep-alive would gain
// nothing from a connection cache shared across transfers.
struct HTTPSocket::Transfer {
  Transfer(HTTPSocket* socket, QString address, qint64 bodyBound)
      : owner(socket), url(std::move(address)), maxBody(bodyBound) {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, owner,
                     [socket] { socket->Drive(CURL_SOCKET_TIMEOUT, 0); });
  }

  ~Transfer() {
    if (curl == nullptr) return;
    // Removing the handle may still call back into OnSocket and OnTimer; both only touch members
    // that are alive until the end of this body.
    if (multi != nullptr && easy != nullptr && started) curl->multi_remove_handle(multi, easy);
    if (easy != nullptr) curl->easy_cleanup(easy);
    if (multi != nullptr) curl->multi_cleanup(multi);
    curl->slist_free_all(requestHeaders);
    curl->slist_free_all(proxyHeaders);
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sets up the handles for a GET of `url`; on failure returns the error code to report.
  qint32 Prepare(const QString& proxyAddress, qint32 proxyPort);

  // libcurl callbacks. None of them raises an event: events are raised after libcurl has
  // returned, so that a handler may close or delete the socket, or start another Get.
  static int OnSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketData);
  static int OnTimer(CURLM* multi, long timeoutMs, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);

  void Watch(curl_socket_t fd, int what);
  QByteArray Chunk(const char* data, qsizetype size);
  void PrefaultUpTo(qsizetype end);
  bool EndOfHeaderBlock();
  void FlushHeader();

  const CurlLibrary* curl = Curl();  // nullptr: libcurl could not be loaded
  HTTPSocket* owner;
  QString url;
  qint64 maxBody;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* requestHeaders = nullptr;
  curl_slist* proxyHeaders = nullptr;
  bool started = false;  // the easy handle is in the multi handle
  QTimer timer;
  struct Notifiers {
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
  };
  std::map<curl_socket_t, Notifiers> notifiers;

  InternetHeaders headers;
  QByteArray pendingName;  // the last header line, kept until it cannot be continued
  QByteArray pendingValue;
  QByteArray body;
  QList<qsizetype> pieceEnds;  // where each piece received since the last events ends
  qsizetype reported = 0;      // body bytes already raised in a progress event
  // Buffers of the chunks raised in progress events, reused once no handler holds them: fresh
  // pages cost more than the copy. Handlers that keep chunks (a digest, a writer) hold a few
  // megabytes at most, so a bounded pool serves a whole download.
  std::vector<QByteArray> chunks;
  std::size_t nextChunk = 0;
  qsizetype pooledBytes = 0;
  qsizetype prefaulted = 0;  // body bytes whose pages have been filled in ahead of the writes
  qint64 announced = 0;
  qint32 failure = 0;         // our own reason to end the transfer, which outranks libcurl's
  bool headersEnded = false;  // the final response's header block arrived whole
  qsizetype turnBytes = 0;    // body bytes taken since the event loop last had its turn
  bool paused = false;
  bool resumeScheduled = false;
  bool resuming = false;  // the bytes held by the pause are being handed over
  // Set when a call into libcurl failed in a way that leaves nothing armed to end the transfer.
  CURLcode endedWith = CURLE_OK;
};

qint32 HTTPSocket::Transfer::Prepare(const QString& proxyAddress, qint32 proxyPort) {
  if (curl == nullptr) return kErrorOther;
  const QByteArray address = url.toUtf8();
  if (!IsHttpUrl(*curl, address)) return kErrorBadUrl;
  if (proxyPort < 0 || proxyPort > 65535) return kErrorBadUrl;

  multi = curl->multi_init();
  easy = curl->easy_init();
  if (multi == nullptr || easy == nullptr) return kErrorOutOfMemory;
  // Without its socket and timer calls reaching the event loop, a transfer would never end.
  const bool driven =
      curl->multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Transfer::OnSocket) == CURLM_OK &&
      curl->multi_setopt(multi, CURLMOPT_SOCKETDATA, this) == CURLM_OK &&
      curl->multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Transfer::OnTimer) == CURLM_OK &&
      curl->multi_setopt(multi, CURLMOPT_TIMERDATA, this) == CURLM_OK;
  if (!driven) return kErrorOther;

  // libcurl adds "Accept: */*" and, towards a proxy, "Proxy-Connection: Keep-Alive" unless a
  // list names them; an entry without a value removes a header. The proxy list serves both the
  // proxied GET and the CONNECT of an https URL.
  for (const char* line : {"Accept: */*", "Accept-Language: en"}) {
    requestHeaders = Append(*curl, requestHeaders, line);
    if (requestHeaders == nullptr) return kErrorOutOfMemory;
  }
  proxyHeaders = Append(*curl, nullptr, "Proxy-Connection:");
  if (proxyHeaders == nullptr) return kErrorOutOfMemory;

  QByteArray proxy;
  if (!proxyAddress.isEmpty()) {
    const QByteArray host = proxyAddress.toUtf8();
    proxy = "http://" + (host.contains(':') && !host.startsWith('[') ? '[' + host + ']' : host);
  }

  const bool ok =
      curl->easy_setopt(easy, CURLOPT_URL, address.constData()) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0)) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_HTTPHEADER, requestHeaders) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_PROXYHEADER, proxyHeaders) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
      // An empty proxy turns proxies off; left unset, libcurl would read http_proxy and the
      // like. An empty exception list likewise keeps no_proxy from bypassing our proxy.
      curl->easy_setopt(easy, CURLOPT_PROXY, proxy.constData()) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_NOPROXY, "") == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP_1_0)) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_PROXYPORT, long(proxyPort == 0 ? 80 : proxyPort)) ==
          CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      // ALPN would offer only "http/1.0", which servers that check ALPN strictly refuse.
      curl->easy_setopt(easy, CURLOPT_SSL_ENABLE_ALPN, 0L) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBody)) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody) == CURLE_OK &&
      curl->easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK;
  if (!ok) return kErrorOther;
  // Without it, ending a transfer whose host is being looked up joins libcurl's resolver thread,
  // which waits for the system resolver to give up; with it the thread is left to end alone.
  const CURLcode quick = curl->easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  if (quick != CURLE_OK && quick != CURLE_UNKNOWN_OPTION) return kErrorOther;

  // Adding the handle only arms the timer; the connection starts from the event loop.
  if (curl->multi_add_handle(multi, easy) != CURLM_OK) return kErrorOther;
  started = true;
  return 0;
}

int HTTPSocket::Transfer::OnSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
  static_cast<Transfer*>(self)->Watch(fd, what);
  return 0;
}

void HTTPSocket::Transfer::Watch(curl_socket_t fd, int what) {
  if (what == CURL_POLL_REMOVE) {
    // May delete the notifier whose activation is on the stack; Qt allows that.
    notifiers.erase(fd);
    return;
  }
  Notifiers& pair = notifiers[fd];
  const auto want = [this, fd](std::unique_ptr<QSocketNotifier>& notifier,
                               QSocketNotifier::Type type, int action, bool on) {
    if (!on) {
      if (notifier) notifier->setEnabled(false);
      return;
    }
    if (!notifier) {
      notifier = std::make_unique<QSocketNotifier>(qintptr(fd), type);
      HTTPSocket* socket = owner;
      QObject::connect(
          notifier.get(), &QSocketNotifier::activated, owner,
          [socket, action](QSocketDescriptor ready) { socket->Drive(qintptr(ready), action); });
    }
    notifier->setEnabled(true);
  };
  want(pair.read, QSocketNotifier::Read, CURL_CSELECT_IN, (what & CURL_POLL_IN) != 0);
  want(pair.write, QSocketNotifier::Write, CURL_CSELECT_OUT, (what & CURL_POLL_OUT) != 0);
}

int HTTPSocket::Transfer::OnTimer(CURLM*, long timeoutMs, void* self) {
  QTimer& timer = static_cast<Transfer*>(self)->timer;
  if (timeoutMs < 0)
    timer.stop();
  else
    timer.start(int(std::min<long>(timeoutMs, std::numeric_limits<int>::max())));
  return 0;
}

size_t HTTPSocket::Transfer::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t length = size * count;
  QByteArrayView line(data, qsizetype(length));
  while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r')) line.chop(1);

  if (line.startsWith("HTTP/")) {
    // A new response begins (after an interim 1xx one): its headers replace what came before.
    t->headers = InternetHeaders();
    t->pendingName.clear();
    t->pendingValue.clear();
  } else if (line.isEmpty()) {
    t->FlushHeader();
    if (!t->EndOfHeaderBlock()) return 0;
  } else if (line.front() == ' ' || line.front() == '\t') {
    if (!t->pendingName.isEmpty()) t->pendingValue += ' ' + line.trimmed().toByteArray();
  } else {
    t->FlushHeader();
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
      t->pendingName = line.first(colon).trimmed().toByteArray();
      t->pendingValue = line.sliced(colon + 1).trimmed().toByteArray();
    }
  }
  return length;
}

void HTTPSocket::Transfer::FlushHeader() {
  if (pendingName.isEmpty()) return;
  headers.Append(std::exchange(pendingName, {}), std::exchange(pendingValue, {}));
}

bool HTTPSocket::Transfer::EndOfHeaderBlock() {
  long status = 0;
  curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return true;  // an interim response; the real one follows
  headersEnded = true;
  curl_off_t length = -1;
  curl->easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) return true;
  if (length > maxBody) {
    failure = kErrorTooLarge;
    return false;
  }
  announced = length;
  if (status == 204 || status == 304) return true;  // no body follows, whatever is announced
  try {
    body.reserve(qsizetype(length));
  } catch (const std::bad_alloc&) {
    failure = kErrorOutOfMemory;
    return false;
  }
  return true;
}

size_t HTTPSocket::Transfer::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t length = size * count;
  if (!t->resuming && t->turnBytes >= bytesPerTurn.load(std::memory_order_relaxed)) {
    // libcurl keeps these bytes and hands them over again once resumed.
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (length > size_t(t->maxBody - t->body.size())) {
    t->failure = kErrorTooLarge;
    return 0;
  }
  // A body reserved for its announced length stays in place as it grows: its pages are filled
  // in ahead of the bytes.
  t->PrefaultUpTo(t->body.size() + qsizetype(length));
  try {
    t->body.append(data, qsizetype(length));
    t->pieceEnds.append(t->body.size());
    t->turnBytes += qsizetype(length);
  } catch (const std::bad_alloc&) {
    t->failure = kErrorOutOfMemory;
    return 0;
  }
  return length;
}

// A copy of `size` bytes at `data`, in a buffer of the pool when one there is free.
QByteArray HTTPSocket::Transfer::Chunk(const char* data, qsizetype size) {
  // Handlers let chunks go roughly in the order they got them, so the next ones are tried first.
  constexpr std::size_t kTries = 8;
  for (std::size_t i = 0; i < std::min(kTries, chunks.size()); ++i) {
    QByteArray& chunk = chunks[(nextChunk + i) % chunks.size()];
    // Held by the pool alone, it cannot be taken by anyone meanwhile.
    if (!chunk.isDetached() || chunk.capacity() < size) continue;
    nextChunk = (nextChunk + i + 1) % chunks.size();
    chunk.resize(size);
    std::memcpy(chunk.data(), data, size_t(size));
    return chunk;
  }
  QByteArray chunk(data, size);
  if (pooledBytes + size <= kPooledChunkBytes) {
    chunks.push_back(chunk);
    pooledBytes += size;
  }
  return chunk;
}

// A stretch ahead of what has arrived, not the whole announced length: announcing more than is
// sent costs no memory.
void HTTPSocket::Transfer::PrefaultUpTo(qsizetype end) {
  if (end <= prefaulted || announced < kPrefaultStretch) return;
  const qsizetype until = std::min(body.capacity(), end + kPrefaultStretch);
  FillPages(body.constData() + prefaulted, body.constData() + until);
  prefaulted = until;
}

HTTPSocket::HTTPSocket(QObject* parent) : QObject(parent) {}

HTTPSocket::~HTTPSocket() {
  Close();
}

void HTTPSocket::Get(const QString& url) {
  Close();
  transfer_ = std::make_unique<Transfer>(this, url, std::max<qint64>(MaxBodyBytes, 0));
  ++generation_;
  transfer_->failure = transfer_->Prepare(HTTPProxyAddress, HTTPProxyPort);
  // A transfer that cannot start still reports from the event loop, never inside Get.
  if (transfer_->failure != 0) transfer_->timer.start(0);
}

qint32 HTTPSocket::ResponseStatus() const {
  if (!transfer_ || !transfer_->headersEnded) return 0;
  long status = 0;
  transfer_->curl->easy_getinfo(transfer_->easy, CURLINFO_RESPONSE_CODE, &status);
  return ClampCount(status);
}

InternetHeaders HTTPSocket::ResponseHeaders() const {
  if (!transfer_ || !transfer_->headersEnded) return {};
  return transfer_->headers;
}

QByteArrayView HTTPSocket::ReceivedBody() const {
  if (!transfer_) return {};
  return QByteArrayView(transfer_->body).first(transfer_->reported);
}

void HTTPSocket::SetPauseForTesting(qsizetype bytes, int resumeMs) {
  bytesPerTurn.store(bytes < 0 ? kBytesPerTurn : bytes, std::memory_order_relaxed);
  resumeAfterMs.store(std::max(resumeMs, 0), std::memory_order_relaxed);
}

void HTTPSocket::Close() {
  if (!transfer_) return;
  ++generation_;
  transfer_.reset();
}

void HTTPSocket::Drive(qintptr fd, int action) {
  Transfer* t = transfer_.get();
  if (t == nullptr) return;
  // libcurl announces a timer once and a socket's readiness once: dropped while paused, nothing
  // would bring them back. A paused transfer takes no body bytes, so the call is safe then.
  if (t->started) {
    if (!t->paused) t->turnBytes = 0;
    int running = 0;
    const CURLMcode acted =
        t->curl->multi_socket_action(t->multi, curl_socket_t(fd), action, &running);
    // A socket libcurl has just given up is no failure: it ignores such stray calls.
    if (acted != CURLM_OK && acted != CURLM_BAD_SOCKET && t->endedWith == CURLE_OK)
      t->endedWith = acted == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    ResumeLaterIfPaused();
  }
  Deliver();
}

void HTTPSocket::ResumeLaterIfPaused() {
  if (!transfer_ || !transfer_->paused || transfer_->resumeScheduled) return;
  transfer_->resumeScheduled = true;
  const quint64 generation = generation_;
  QTimer::singleShot(resumeAfterMs.load(std::memory_order_relaxed), this, [this, generation] {
    Transfer* t = transfer_.get();
    if (t == nullptr || generation_ != generation) return;
    t->resumeScheduled = false;
    t->paused = false;
    t->turnBytes = 0;
    // Hands the held bytes over at once, and lets libcurl read on from the event loop. When
    // taking them fails, libcurl has armed nothing that would ever end the transfer.
    t->resuming = true;
    t->endedWith = t->curl->easy_pause(t->easy, CURLPAUSE_CONT);
    t->resuming = false;
    Deliver();
  });
}

void HTTPSocket::Deliver() {
  const QPointer<HTTPSocket> alive(this);
  const quint64 generation = generation_;
  Transfer* t = transfer_.get();

  // One event per piece that libcurl handed over: on a fast link one call into libcurl reads
  // many of them, and a single event would need a copy of all of them at once.
  const bool observed = isSignalConnected(QMetaMethod::fromSignal(&HTTPSocket::ReceiveProgress));
  // Pieces are taken one by one, so that a handler that runs a nested event loop (which may
  // deliver later pieces meanwhile) leaves no piece reported twice or out of order.
  while (!t->pieceEnds.isEmpty()) {
    const qsizetype from = std::exchange(t->reported, t->pieceEnds.takeFirst());
    if (!observed) continue;
    const QByteArray newData = t->Chunk(t->body.constData() + from, t->reported - from);
    emit ReceiveProgress(ClampCount(t->reported), ClampCount(t->announced), newData);
    if (alive.isNull() || generation_ != generation) return;
  }

  CURLcode result = t->endedWith;
  bool done = !t->started || result != CURLE_OK;
  if (!done) {
    int left = 0;
    while (CURLMsg* message = t->curl->multi_info_read(t->multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      result = message->data.result;
      done = true;
    }
  }
  if (!done) return;

  // The transfer ends before its last event, so that the handler finds the socket idle and may
  // reuse it, close it or delete it.
  // libcurl takes a connection closed inside the headers for a complete, empty response.
  if (t->failure == 0 && result == CURLE_OK && !t->headersEnded) t->failure = kErrorConnection;
  const bool complete = t->failure == 0 && result == CURLE_OK;
  long status = 0;
  if (complete) t->curl->easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  const qint32 code = t->failure != 0 ? t->failure : ErrorCodeFor(result);
  const QString url = std::move(t->url);
  const InternetHeaders headers = std::move(t->headers);
  QByteArray content = std::move(t->body);
  Close();
  if (complete)
    emit PageReceived(url, ClampCount(status), headers, content);
  else
    emit Error(code);
}
