#pragma once

#include <QString>

// The text of a localised constant: a translation installed for `key` ("Class.kName"), else the
// English default. Looked up on every call, so a translator installed later takes effect.
QString Localized(const char* key, const char* englishDefault);

// `text` with its first "%" replaced by `value`; the inserted value is not searched again.
QString ReplaceFirstPercent(const QString& text, const QString& value);
