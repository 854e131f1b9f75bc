#include "platform/Md5.h"

#include <openssl/evp.h>

#include <QCryptographicHash>

QString Md5Hex(QByteArrayView bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.isEmpty() ? "" : bytes.data(), static_cast<size_t>(bytes.size()), digest,
                 &length, EVP_md5(), nullptr) == 1) {
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(digest), length).toHex());
  }
  // OpenSSL may refuse MD5 (a FIPS configuration); Qt's own digest needs no provider.
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

struct Md5Digest::State {
  State() : context(EVP_MD_CTX_new()) {}
  ~State() { EVP_MD_CTX_free(context); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  EVP_MD_CTX* context;
  bool useQt = false;   // OpenSSL refused MD5 (see Md5Hex)
  bool failed = false;  // a piece was not taken: no digest, so no checksum matches
  QCryptographicHash qt{QCryptographicHash::Md5};
};

Md5Digest::Md5Digest() : state_(std::make_unique<State>()) {
  Reset();
}

Md5Digest::~Md5Digest() = default;

void Md5Digest::Reset() {
  state_->qt.reset();
  state_->failed = false;
  state_->useQt =
      state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_md5(), nullptr) != 1;
}

void Md5Digest::Add(QByteArrayView bytes) {
  if (bytes.isEmpty()) return;
  if (state_->useQt) {
    state_->qt.addData(bytes);
    return;
  }
  if (EVP_DigestUpdate(state_->context, bytes.data(), static_cast<size_t>(bytes.size())) != 1)
    state_->failed = true;
}

QString Md5Digest::Hex() const {
  if (state_->failed) return QString();
  if (state_->useQt) return QString::fromLatin1(state_->qt.result().toHex());
  // Finished on a copy, so that more pieces may still be added.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = copy != nullptr && EVP_MD_CTX_copy_ex(copy, state_->context) == 1 &&
                  EVP_DigestFinal_ex(copy, digest, &length) == 1;
  EVP_MD_CTX_free(copy);
  if (!ok) return QString();
  return QString::fromLatin1(
      QByteArray::fromRawData(reinterpret_cast<const char*>(digest), length).toHex());
}
