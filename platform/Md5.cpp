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
