#include "platform/system/Md5.h"

#include <QCryptographicHash>

QString Md5Hex(QByteArrayView bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

struct Md5Digest::State {
  QCryptographicHash hash{QCryptographicHash::Md5};
};

Md5Digest::Md5Digest() : state_(std::make_unique<State>()) {}

Md5Digest::~Md5Digest() = default;

void Md5Digest::Reset() {
  state_->hash.reset();
}

void Md5Digest::Add(QByteArrayView bytes) {
  state_->hash.addData(bytes);
}

QString Md5Digest::Hex() const {
  // result() leaves the hash open, so more pieces may still be added.
  return QString::fromLatin1(state_->hash.result().toHex());
}
