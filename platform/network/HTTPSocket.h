#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <limits>
#include <memory>

#include "platform/network/InternetHeaders.h"

// An asynchronous HTTP/1.0 client for one GET at a time, driven by the Qt event loop of the
// thread that owns it (socket notifiers and a timer; no threads of its own).
//
// On the wire: "GET <path> HTTP/1.0" with exactly the headers Host, "Accept: */*" and
// "Accept-Language: en"; port 80 unless the URL gives one; no redirect is followed. Only http and
// https URLs are fetched; https verifies the server's certificate and host name. The request goes
// through the proxy in HTTPProxyAddress/HTTPProxyPort when the address is not empty, and through
// no other: proxy variables of the environment are ignored.
//
// Error codes of the Error event:
//   100  any other failure of the transfer, libcurl not loadable among them
//   101  the server's answer is not an HTTP response that can be read
//   102  connection refused, or lost before the whole response arrived (a body shorter than its
//        announced length counts as lost)
//   103  host name (or proxy name) not resolved
//   104  the connection could not be set up in time (libcurl's connect timeout, 300 s)
//   105  TLS failed: no handshake, or the certificate or the host name not verified
//   106  the URL does not parse or is not http or https, or the proxy port is out of range
//   107  the body is longer than MaxBodyBytes, as announced or as received
//   108  no memory for the body
class HTTPSocket : public QObject {
  Q_OBJECT

 public:
  enum : qint32 {
    kErrorOther = 100,
    kErrorBadResponse = 101,
    kErrorConnection = 102,
    kErrorNameNotResolved = 103,
    kErrorTimedOut = 104,
    kErrorTls = 105,
    kErrorBadUrl = 106,
    kErrorTooLarge = 107,
    kErrorOutOfMemory = 108,
  };

  explicit HTTPSocket(QObject* parent = nullptr);
  ~HTTPSocket() override;

  // Starts a GET of `url` and returns at once; the result arrives through the events below, never
  // before Get has returned. A transfer still under way on this socket is ended first, without
  // events.
  void Get(const QString& url);

  // Ends the transfer under way, if any; no event of it follows.
  void Close();

  // Whether a transfer has begun whose last event has not been raised yet.
  bool TransferUnderWay() const { return transfer_ != nullptr; }

  // The proxy for the next Get: used when the address is not empty, port 0 meaning 80.
  QString HTTPProxyAddress;
  qint32 HTTPProxyPort = 0;

  // The longest body the next Get accepts (at most 2^31 - 1 bytes); a longer one ends the
  // transfer with error 107 as soon as it is announced or its excess arrives, and no byte beyond
  // the bound is held.
  qint32 MaxBodyBytes = std::numeric_limits<qint32>::max();

  // While a transfer is under way and the final response's header block has arrived (for a
  // handler of ReceiveProgress): its status and headers; 0 and no headers otherwise.
  qint32 ResponseStatus() const;
  InternetHeaders ResponseHeaders() const;
  // The same for the body's bytes raised in progress events so far; valid until the next event.
  QByteArrayView ReceivedBody() const;

  // For tests: the body bytes taken in one turn of the event loop before a transfer pauses (0
  // pauses at every piece read; negative restores the default), and how long it stays paused
  // (0: until the next turn), so that libcurl's own timers can fall due during a pause.
  static void SetPauseForTesting(qsizetype bytesPerTurn, int resumeAfterMs = 0);

 signals:
  // Every completed response, whatever its status. `content` is the socket's own buffer, handed
  // over: a handler may read it in place, change it or move it away; the socket drops it after.
  void PageReceived(const QString& url, qint32 httpStatus, const InternetHeaders& headers,
                    QByteArray& content);
  // As bytes arrive: the body's bytes so far, the announced length (0 when none was announced)
  // and the bytes of this chunk.
  void ReceiveProgress(qint32 bytesReceived, qint32 totalBytes, const QByteArray& newData);
  // A transfer that ended without a complete response; `code` from the table above.
  void Error(qint32 code);

 private:
  struct Transfer;

  // Lets libcurl act on a ready socket (or its timer), then raises the events that follow.
  void Drive(qintptr fd, int action);
  void Deliver();
  void ResumeLaterIfPaused();

  std::unique_ptr<Transfer> transfer_;
  // Counts transfers begun and ended, so that code running after an event can tell whether the
  // handler ended the transfer (or started another) meanwhile.
  quint64 generation_ = 0;
};
