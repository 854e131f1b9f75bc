#pragma once

#include "platform/network/HTTPSocket.h"

// The socket of one feed request: its page goes to the feed walk, whatever the status.
class UpdateHTTPSocket : public HTTPSocket {
  Q_OBJECT

 public:
  explicit UpdateHTTPSocket(QObject* parent = nullptr);

 private:
  void Event_PageReceived(const QString& url, qint32 httpStatus, const InternetHeaders& headers,
                          QByteArray& content);
};
