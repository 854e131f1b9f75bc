#pragma once

#include <QByteArrayView>
#include <QString>

// A web page from the network, rewritten into the part of HTML that QTextDocument renders, with
// every dimension that drives QTextDocument's import and layout cost bounded. What lies beyond a
// bound is flattened (a table into rows of text, a list into paragraphs, formatting into plain
// text) or dropped, never passed on. Scripts, styles, forms, frames, objects, images and every
// attribute but a link's target, an anchor's name, alignment, a table's border and cell spans are
// dropped, so the result fetches nothing.
namespace BoundedHtml {

// Markup beyond this many "<" is cut off before parsing: the HTML5 tree builder scans its stack of
// open elements for many tags, which makes deep nesting quadratic. The content of scripts, styles,
// svg, math, templates, noscript and iframes is dropped whole; it is cut out before parsing and
// does not count.
inline constexpr int kMaxTags = 8192;
inline constexpr int kMaxElements = 2048;
inline constexpr int kMaxDepth = 32;
inline constexpr int kMaxListDepth = 8;
inline constexpr int kMaxTableDepth = 2;
// Cells of the grids of all tables together; a table is a full grid of rows by its widest row.
inline constexpr int kMaxTableCells = 512;
inline constexpr int kMaxSpan = 8;
// Text of the whole page and of one paragraph (one laid-out block), as UTF-8 bytes.
inline constexpr int kMaxTextBytes = 128 * 1024;
inline constexpr int kMaxBlockTextBytes = 16 * 1024;
inline constexpr int kMaxInlinePerBlock = 256;
inline constexpr int kMaxAttributeBytes = 2048;

// `page` is UTF-8 (invalid sequences become U+FFFD).
QString FromPage(QByteArrayView page);

}  // namespace BoundedHtml
