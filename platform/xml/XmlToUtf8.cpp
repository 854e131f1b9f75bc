/*
 * Picks a text's encoding from its byte order mark, from the first bytes of UTF-16 without a mark,
 * or else from the name in its XML declaration. It then converts the text to UTF-8 when needed and
 * throws when the declared name disagrees with what the leading bytes show. UTF-8 and US-ASCII
 * texts are returned as they are, without conversion.
 */
#include "platform/xml/XmlToUtf8.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include "platform/core/Exceptions.h"

namespace {

// The encoding named in an XML declaration at the very start, empty when none is named. The
// declaration's syntax is checked with the rest of the prolog.
QByteArrayView DeclaredEncoding(QByteArrayView text) {
  // Only a declaration at byte 0 counts, and "<?xml" must be followed by a blank, so
  // "<?xml-stylesheet" is not taken for one.
  if (!text.startsWith("<?xml") || text.size() < 6 ||
      (text[5] != ' ' && text[5] != '\t' && text[5] != '\n' && text[5] != '\r'))
    return {};
  const qsizetype end = text.indexOf("?>");
  const QByteArrayView declaration = text.first(end < 0 ? text.size() : end);
  qsizetype at = declaration.indexOf("encoding");
  if (at < 0) return {};
  // E.g. in encoding = 'ISO-8859-1' the blanks and "=" after the keyword are skipped, the quote is
  // found, and the bytes between the quotes are returned.
  at += 8;
  while (at < declaration.size() &&
         (declaration[at] == ' ' || declaration[at] == '=' || declaration[at] == '\t' ||
          declaration[at] == '\n' || declaration[at] == '\r'))
    ++at;
  if (at >= declaration.size()) return {};
  const char quote = declaration[at];
  const qsizetype close = declaration.indexOf(quote, at + 1);
  if ((quote != '"' && quote != '\'') || close < 0) return {};
  return declaration.sliced(at + 1, close - at - 1);
}

bool NameIs(QByteArrayView name, const char* expected) {
  return name.compare(expected, Qt::CaseInsensitive) == 0;
}

QByteArray Decode(QStringConverter::Encoding encoding, QByteArrayView bytes) {
  QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
  const QString text = decoder(bytes);
  if (decoder.hasError()) throw XmlException("XML parse error: the text is not in its encoding");
  // The decoder lets a surrogate without its partner through.
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A high surrogate followed by a low one is stepped over as one character; a lone surrogate of
    // either kind throws.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      ++i;
    } else if (text[i].isSurrogate()) {
      throw XmlException("XML parse error: the text is not in its encoding");
    }
  }
  return text.toUtf8();
}

}  // namespace

QByteArray XmlToUtf8(QByteArray&& body) {
  const QByteArrayView bytes(body);
  // A declared name must be the whole name of what the mark shows (or its byte order's).
  const auto mismatch = [] {
    return XmlException("XML parse error: the declared encoding is not the text's");
  };
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    const QByteArrayView named = DeclaredEncoding(bytes.sliced(3));
    if (!named.isEmpty() && !NameIs(named, "UTF-8")) throw mismatch();
    return std::move(body);
  }

  const bool littleEndian =
      bytes.startsWith("\xFF\xFE") || bytes.startsWith(QByteArrayView("<\0", 2));
  const bool bigEndian = bytes.startsWith("\xFE\xFF") || bytes.startsWith(QByteArrayView("\0<", 2));
  if (littleEndian || bigEndian) {
    QByteArray utf8 =
        Decode(littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, bytes);
    const QByteArrayView named =
        DeclaredEncoding(QByteArrayView(utf8).sliced(utf8.startsWith("\xEF\xBB\xBF") ? 3 : 0));
    // UTF-16 text may be declared as UTF-16 or by the name of its own byte order, so "UTF-16BE" on
    // a little-endian text throws.
    if (!named.isEmpty() && !NameIs(named, "UTF-16") &&
        !NameIs(named, littleEndian ? "UTF-16LE" : "UTF-16BE"))
      throw mismatch();
    return utf8;
  }

  const QByteArrayView named = DeclaredEncoding(bytes);
  // Without a declared name the text is taken as UTF-8; names compare without case, so "utf-8"
  // matches.
  if (named.isEmpty() || NameIs(named, "UTF-8")) return std::move(body);
  if (NameIs(named, "ISO-8859-1")) return Decode(QStringConverter::Latin1, bytes);
  if (NameIs(named, "US-ASCII")) {
    // US-ASCII bytes are already UTF-8, so they only need to stay below 0x80.
    for (const char c : bytes)
      if (static_cast<unsigned char>(c) >= 0x80)
        throw XmlException("XML parse error: the text is not in its encoding");
    return std::move(body);
  }
  throw XmlException("XML parse error: an encoding that is not supported");
}
