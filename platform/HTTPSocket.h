#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "platform/InternetHeaders.h"

// An asynchronous HTTP/1.0 client for one GET at a time, driven by the Qt event loop of the
// thread that owns it.
//
// Error codes of the Error event:
//   102  connection refused, or lost before the whole response arrived (a body shorter than its
//        announced length counts as lost)
//   103  host name (or proxy name) not resolved
//   (the implementation documents the rest here)
class HTTPSocket : public QObject {
  Q_OBJECT

 public:
  explicit HTTPSocket(QObject* parent = nullptr);
  ~HTTPSocket() override;

  // Starts a GET of `url` and returns at once; the result arrives through the events below.
  // A transfer still under way on this socket is ended first, without events.
  void Get(const QString& url);

  // Ends the transfer under way, if any; no event of it follows.
  void Close();

  // The proxy for the next Get: used when the address is not empty, port 0 meaning 80.
  QString HTTPProxyAddress;
  qint32 HTTPProxyPort = 0;

 signals:
  // Every completed response, whatever its status. `content` is the socket's own buffer, handed
  // over: a handler may read it in place, change it or move it away.
  void PageReceived(const QString& url, qint32 httpStatus, const InternetHeaders& headers,
                    QByteArray& content);
  // As bytes arrive: the body's bytes so far, the announced length (0 when none was announced)
  // and the bytes of this chunk.
  void ReceiveProgress(qint32 bytesReceived, qint32 totalBytes, const QByteArray& newData);
  // A transfer that ended without a complete response; `code` from the table above.
  void Error(qint32 code);

 private:
  struct Transfer;
  Transfer* transfer_ = nullptr;
};
