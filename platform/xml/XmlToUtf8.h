#pragma once

#include <QByteArray>

// The text of an XML document in UTF-8, from the encoding that its byte order mark or its XML
// declaration gives: UTF-8 (the default), UTF-16, ISO-8859-1 or US-ASCII. A UTF-8 text is
// handed back as it is. Throws XmlException for another encoding, a declared encoding that is
// not the one the byte order mark shows, or bytes that are not in the one given.
QByteArray XmlToUtf8(QByteArray&& body);
