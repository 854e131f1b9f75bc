#include "platform/HTTPSocket.h"

// Placeholder until the libcurl transfer lands: a socket that never answers.
struct HTTPSocket::Transfer {};

HTTPSocket::HTTPSocket(QObject* parent) : QObject(parent) {}
HTTPSocket::~HTTPSocket() {
  Close();
}
void HTTPSocket::Get(const QString&) {}
void HTTPSocket::Close() {
  delete transfer_;
  transfer_ = nullptr;
}
