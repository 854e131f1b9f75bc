/*
 * Looks up translated texts under one fixed context, with an English fallback, and fills in the
 * first percent sign of a text.
 */
#include "platform/core/Localized.h"

#include <QCoreApplication>

namespace {
constexpr char kContext[] = "Vantorel";
}

QString Localized(const char* key, const char* englishDefault) {
  const QString translated = QCoreApplication::translate(kContext, key);
  // translate hands back the key itself when no translation exists.
  if (translated == QLatin1StringView(key)) return QString::fromUtf8(englishDefault);
  return translated;
}

QString ReplaceFirstPercent(const QString& text, const QString& value) {
  const qsizetype at = text.indexOf(u'%');
  if (at < 0) return text;
  QString result = text;
  result.replace(at, 1, value);
  return result;
}
