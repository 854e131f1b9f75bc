#include "updater/VersionIsNewer.h"

#include <cstdint>
#include <type_traits>

namespace {

bool IsAsciiDigit(std::uint32_t c) {
  return c >= '0' && c <= '9';
}

// Reads the numeric components of a version text one at a time, so that a comparison needs no
// list (it runs once per feed item and version). UTF-16 and UTF-8 give the same components:
// no byte of a multi-byte UTF-8 sequence is an ASCII digit.
template <typename View>
class ComponentReader {
 public:
  explicit ComponentReader(View text) : text_(text) {}

  // The next component, or false after the last one.
  bool Next(qint32& component) {
    while (pos_ < Size() && !IsAsciiDigit(Unit(pos_))) ++pos_;
    if (pos_ == Size()) return false;
    std::uint32_t value = 0;  // unsigned, so a long run wraps modulo 2^32 without overflow
    for (; pos_ < Size() && IsAsciiDigit(Unit(pos_)); ++pos_)
      value = value * 10u + (Unit(pos_) - '0');
    component = static_cast<qint32>(value);  // read as signed, as the 32-bit integers were
    ++count_;
    return true;
  }

  qsizetype count() const { return count_; }

 private:
  std::size_t Size() const { return static_cast<std::size_t>(text_.size()); }
  std::uint32_t Unit(std::size_t at) const {
    if constexpr (std::is_same_v<View, QStringView>)
      return text_[static_cast<qsizetype>(at)].unicode();
    else
      return static_cast<unsigned char>(text_[at]);
  }

  View text_;
  std::size_t pos_ = 0;
  qsizetype count_ = 0;
};

template <typename View>
bool IsNewer(View current, View candidate) {
  ComponentReader<View> a(current);
  ComponentReader<View> b(candidate);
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

}  // namespace

namespace UpdaterEngine {

bool VersionIsNewer(QStringView current, QStringView candidate) {
  return IsNewer(current, candidate);
}

bool VersionIsNewerUtf8(std::string_view current, std::string_view candidate) {
  return IsNewer(current, candidate);
}

}  // namespace UpdaterEngine
