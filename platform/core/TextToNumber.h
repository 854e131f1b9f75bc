#pragma once

#include <QString>

// The longest leading decimal number of `text` (blanks before it skipped, sign, fraction and
// exponent allowed, anything after it ignored; no number gives 0), read as a double.
double TextToDouble(QStringView text);

// TextToDouble, truncated toward zero and clamped into the signed 32-bit range.
qint32 TextToInt32(QStringView text);

// A double truncated toward zero and clamped into the signed 32-bit range (NaN gives 0).
qint32 ClampToInt32(double value);
