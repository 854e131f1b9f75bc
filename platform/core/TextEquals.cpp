#include "platform/core/TextEquals.h"

#include <algorithm>

bool TextEquals(QStringView a, QStringView b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace

bool TextEqualsUtf8(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Folding ASCII letters is the whole of case folding when neither text has anything else.
  if (IsAscii(a) && IsAscii(b))
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return FoldAscii(x) == FoldAscii(y);
           });
  return TextEquals(QString::fromUtf8(a), QString::fromUtf8(b));
}
