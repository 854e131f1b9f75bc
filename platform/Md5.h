#pragma once

#include <QByteArrayView>
#include <QString>

// The MD5 digest of `bytes` as 32 lower-case hexadecimal digits, read in place.
QString Md5Hex(QByteArrayView bytes);
