/*
 * Reads the leading decimal number of a text without depending on the process locale, and narrows
 * doubles into the 32-bit range. TextToDouble scans by hand for the longest valid prefix, then
 * passes only that ASCII slice to strtod_l with a C locale; TextToInt32 feeds its result to
 * ClampToInt32.
 */
#include "platform/core/TextToNumber.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

bool IsDigit(QChar c) {
  return c.unicode() >= '0' && c.unicode() <= '9';
}

qsizetype SkipDigits(QStringView text, qsizetype i) {
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i;
}

// strtod follows the process locale, which Qt sets from the environment; the feed's numbers are
// always written with a point.
locale_t CLocale() {
  // Created once, on first use, and kept for the life of the process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  return c;
}

}  // namespace

double TextToDouble(QStringView text) {
  qsizetype i = 0;
  while (i < text.size() &&
         (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n'))
    ++i;
  const qsizetype start = i;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
  const qsizetype intStart = i;
  i = SkipDigits(text, i);
  bool haveDigits = i > intStart;
  if (i < text.size() && text[i] == u'.') {
    const qsizetype fracEnd = SkipDigits(text, i + 1);
    // A point counts only with a digit on at least one side: "5." and ".5" are numbers, while "."
    // alone, like "+", gives 0.
    if (haveDigits || fracEnd > i + 1) {
      haveDigits = true;
      i = fracEnd;
    }
  }
  if (!haveDigits) return 0.0;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    qsizetype e = i + 1;
    if (e < text.size() && (text[e] == u'+' || text[e] == u'-')) ++e;
    const qsizetype expEnd = SkipDigits(text, e);
    // An exponent without digits is left off, so "2e" and "2e+" both read as 2.
    if (expEnd > e) i = expEnd;
  }
  // Only ASCII is left in [start, i), so Latin-1 is exact.
  const std::string number = text.mid(start, i - start).toLatin1().toStdString();
  return strtod_l(number.c_str(), nullptr, CLocale());
}

qint32 ClampToInt32(double value) {
  if (std::isnan(value)) return 0;
  // Out-of-range values, infinities included, saturate: 3e9 gives 2147483647.
  if (value <= static_cast<double>(std::numeric_limits<qint32>::min()))
    return std::numeric_limits<qint32>::min();
  if (value >= static_cast<double>(std::numeric_limits<qint32>::max()))
    return std::numeric_limits<qint32>::max();
  return static_cast<qint32>(value);
}

qint32 TextToInt32(QStringView text) {
  return ClampToInt32(TextToDouble(text));
}
