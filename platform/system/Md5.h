#pragma once

#include <QByteArrayView>
#include <QString>
#include <memory>

// The MD5 digest of `bytes` as 32 lower-case hexadecimal digits, read in place.
QString Md5Hex(QByteArrayView bytes);

// The same digest taken piece by piece, as the bytes arrive.
class Md5Digest {
 public:
  Md5Digest();
  ~Md5Digest();
  Md5Digest(const Md5Digest&) = delete;
  Md5Digest& operator=(const Md5Digest&) = delete;

  // Starts over, as if nothing had been added.
  void Reset();
  void Add(QByteArrayView bytes);
  // The digest of everything added since the last Reset, as Md5Hex gives it. More pieces may be
  // added after.
  QString Hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
