#include "updater/VersionIsNewer.h"

#include <cstdint>

namespace {

bool IsAsciiDigit(QChar c) {
  return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// Reads the numeric components of a version text one at a time, so that a comparison needs no
// list (it runs once per feed item and version).
class ComponentReader {
 public:
  explicit ComponentReader(QStringView text) : text_(text) {}

  // The next component, or false after the last one.
  bool Next(qint32& component) {
    while (pos_ < text_.size() && !IsAsciiDigit(text_[pos_])) ++pos_;
    if (pos_ == text_.size()) return false;
    std::uint32_t value = 0;  // unsigned, so a long run wraps modulo 2^32 without overflow
    for (; pos_ < text_.size() && IsAsciiDigit(text_[pos_]); ++pos_)
      value = value * 10u + static_cast<std::uint32_t>(text_[pos_].unicode() - u'0');
    component = static_cast<qint32>(value);  // read as signed, as the 32-bit integers were
    ++count_;
    return true;
  }

  qsizetype count() const { return count_; }

 private:
  QStringView text_;
  qsizetype pos_ = 0;
  qsizetype count_ = 0;
};

}  // namespace

namespace UpdaterEngine {

bool VersionIsNewer(QStringView current, QStringView candidate) {
  ComponentReader a(current);
  ComponentReader b(candidate);
  for (;;) {
    // A list that has ended reads as zeros.
    qint32 x = 0;
    qint32 y = 0;
    const bool moreA = a.Next(x);
    const bool moreB = b.Next(y);
    if (!moreA && !moreB) return a.count() < b.count();
    if (x < y) return true;
    if (y < x) return false;
  }
}

}  // namespace UpdaterEngine
