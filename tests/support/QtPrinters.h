/*
 * Prints QString values quoted and QStringList values as a braced, comma-separated list.
 */
#pragma once

#include <ostream>

#include <QString>
#include <QStringList>

// Readable Qt texts in GoogleTest's failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << '{';
  for (qsizetype i = 0; i < texts.size(); ++i) {
    // Two texts print as {"a", "b"}; an empty list prints as {}.
    if (i > 0) *out << ", ";
    PrintTo(texts[i], out);
  }
  *out << '}';
}
