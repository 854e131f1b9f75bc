/*
 * Tests for BoundedHtml::FromPage, which rewrites an HTML page into a small, bounded subset of
 * HTML. It keeps a short list of attributes with clamped values and escapes text. It drops
 * scripts, styles, foreign markup and hidden elements together with their content, moves table
 * captions above their tables, and flattens nesting and output size beyond the kMax bounds. Small
 * cases compare the exact output. Large generated pages, built with Repeat, are checked against
 * the bounds, with Depth measuring nesting.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <string>

#include "platform/gui/BoundedHtml.h"
#include "support/QtPrinters.h"

namespace {

// The view points at page's bytes, so it is valid only while page lives, which holds for the whole
// call.
QString Bounded(const std::string& page) {
  return BoundedHtml::FromPage(QByteArrayView(page.data(), static_cast<qsizetype>(page.size())));
}

// The deepest nesting of the rewritten page, whose every element but br and hr is closed.
int Depth(const QString& html) {
  int depth = 0;
  int deepest = 0;
  // Capture 1 is the slash of a closing tag and capture 2 the name, so "<p><b>x</b></p>" steps the
  // depth through 1, 2, 1, 0 and the deepest level is 2.
  static const QRegularExpression tag(QStringLiteral("<(/?)([a-z0-9]+)"));
  for (const QRegularExpressionMatch& m : tag.globalMatch(html)) {
    // br and hr are never closed, so counting them would leave the depth above zero at the end.
    if (m.captured(2) == u"br" || m.captured(2) == u"hr") continue;
    depth += m.captured(1).isEmpty() ? 1 : -1;
    deepest = std::max(deepest, depth);
  }
  // A nonzero end means some element was left open; the first 200 characters of the output are
  // shown to locate it.
  EXPECT_EQ(depth, 0) << html.left(200).toStdString();
  return deepest;
}

// A count of zero or less gives an empty page.
std::string Repeat(const std::string& piece, int times) {
  std::string page;
  for (int i = 0; i < times; ++i) page += piece;
  return page;
}

// Traced: align keeps only known values, lowercased, so CENTER becomes center and middle is
// dropped. id becomes name, and an over-long href is dropped. border 7 becomes 1 and border 0
// disappears. colspan 100000 and rowspan 9999999999, beyond a 32-bit int, both clamp to 8, and
// width is removed.
TEST(BoundedHtmlTest, KeepsOnlyHarmlessAttributesAndEscapesText) {
  const struct {
    std::string page;
    QString written;
  } kCases[] = {
      {"<p style=\"font-size:99999px\" class=c onclick=\"run()\" align=CENTER>t</p>",
       "<p align=\"center\">t</p>"},
      {"<p align=\"middle\">t</p>", "<p>t</p>"},
      {"<a href=\"https://e.org/?a=1&amp;b=&quot;2&quot;\" onmouseover=x id=top>l</a>",
       "<a href=\"https://e.org/?a=1&amp;b=&quot;2&quot;\" name=\"top\">l</a>"},
      {"<a href=\"https://e.org/" + std::string(4096, 'x') + "\">long</a>", "<a>long</a>"},
      {"<table border=7 width=100000><tr><td colspan=100000 rowspan=9999999999 "
       "width=99999>c</td></tr></table>",
       "<table border=\"1\"><tr><td colspan=\"8\" rowspan=\"8\">c</td></tr></table>"},
      {"<table border=0><tr><td>c</td></tr></table>", "<table><tr><td>c</td></tr></table>"},
      {"&lt;script&gt;alert(1)&lt;/script&gt; &amp; <b>x</b>",
       "&lt;script&gt;alert(1)&lt;/script&gt; &amp; <b>x</b>"},
      {"<script>alert(1)</script><style>*{}</style><img src=x onerror=y><svg><a>s</a></svg>"
       "<form><input></form><iframe srcdoc=\"<b>f</b>\"></iframe>ok",
       "ok"},
      {"<section><h2>New</h2><del>old</del> <ins>new</ins> <mark>m</mark></section>",
       "<div><h2>New</h2><s>old</s> <u>new</u> m</div>"},
  };
  for (const auto& c : kCases) {
    // Only the first 120 characters are shown, since one page holds a 4096-character href.
    SCOPED_TRACE(c.page.substr(0, 120));
    EXPECT_EQ(Bounded(c.page), c.written);
  }
}

// A caption becomes a paragraph placed before its table even when it comes after the rows. In the
// third case the innermost of three nested tables is no longer written as a table, so its cell
// becomes a div.
TEST(BoundedHtmlTest, KeepsACaptionAsAParagraphAboveItsTable) {
  const struct {
    std::string page;
    QString written;
  } kCases[] = {
      {"<table><caption align=top>Changes in <b>2.0</b></caption><tr><td>c</td></tr></table>",
       "<p>Changes in <b>2.0</b></p><table><tr><td>c</td></tr></table>"},
      {"<table><tr><td>c</td></tr><caption>late</caption></table>",
       "<p>late</p><table><tr><td>c</td></tr></table>"},
      {"<table><tr><td><table><tr><td><table><caption>flat</caption><tr><td>c"
       "</td></tr></table></td></tr></table></td></tr></table>",
       "<table><tr><td><table><tr><td><p>flat</p><div> c</div></td></tr></table></td></tr>"
       "</table>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(Bounded(c.page), c.written);
  }
}

// Hidden means any hidden attribute, or a display:none that wins in the style. The match ignores
// case and spaces, and a later declaration wins unless the earlier one carries !important.
// data-hidden does not count.
TEST(BoundedHtmlTest, DropsHiddenElementsWithTheirContent) {
  const struct {
    std::string page;
    QString written;
  } kCases[] = {
      {"<div hidden><h2>Keyboard help</h2><p>Press ?</p></div><p>notes</p>", "<p>notes</p>"},
      {"<p>notes<span hidden=until-found> and more</span></p>", "<p>notes</p>"},
      {"<ul><li>one</li><li style=\"color: red; DISPLAY :None !important\">two</li></ul>",
       "<ul><li>one</li></ul>"},
      {"<table><caption style=display:none>c</caption><tr style=\"display:none\"><td>x</td></tr>"
       "<tr><td>y</td></tr></table>",
       "<table><tr><td>y</td></tr></table>"},
      {"<p style=\"display:none;display:block\">shown</p>", "<p>shown</p>"},
      {"<p style=\"display:none !important; display:block\">x</p>", ""},
      {"<p style=\"display:inline-block\" data-hidden=1>shown</p>", "<p>shown</p>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(Bounded(c.page), c.written);
  }
}

// Each page puts thousands of tags, or exactly kMaxTags tags in the math case, inside markup that
// is dropped whole. The paragraph after it must survive, so those tags cannot have used up the
// bound.
TEST(BoundedHtmlTest, MarkupDroppedWholeDoesNotCountTowardTheTagBound) {
  const std::string icons = Repeat("<symbol id=i><path d=\"M0 0\"/></symbol>", 3000);
  const std::string links = Repeat("<li><a href=\"/x\">x</a></li>", 300);
  const struct {
    const char* name;
    std::string page;
  } kCases[] = {
      {"a page header", "<header><svg style=\"display:none\">" + icons + "</svg><nav><ul>" + links +
                            "</ul></nav></header><main><h1>Notes</h1><p>fixed</p></main>"},
      {"math", "<math>" + Repeat("<mi>x</mi>", BoundedHtml::kMaxTags) + "</math><p>fixed</p>"},
      {"template",
       "<template>" + Repeat("<p>t</p><template></template>", 3000) + "</template><p>fixed</p>"},
      {"script", "<script>" + Repeat("if (a<b) x='<p>';", 9000) + "</script><p>fixed</p>"},
      {"style", "<STYLE>" + Repeat("a<b{}", 9000) + "</style ><p>fixed</p>"},
      {"noscript", "<noscript>" + Repeat("<img>", 9000) + "</noscript><p>fixed</p>"},
      {"iframe", "<iframe>" + Repeat("<b>", 9000) + "</iframe><p>fixed</p>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Bounded(c.page).contains(u"<p>fixed</p>"));
  }
}

// What is cut before parsing ends where the parser ends the element.
TEST(BoundedHtmlTest, CutsOnlyTheMarkupThatIsDropped) {
  // A "<svg>" inside a comment or an attribute value starts nothing. xmp content is escaped as
  // text, and "</scripty>" does not end a script. A p leaves an unclosed svg, and tag names match
  // in any case. A CDATA section hides its "</svg>", an unclosed script runs to the end of input,
  // and a lone "<" before a tag stays text.
  const struct {
    std::string page;
    QString written;
  } kCases[] = {
      {"<!-- <svg> --><p>a</p><svg></svg><p>b</p>", "<p>a</p><p>b</p>"},
      {"<p title=\"<script>\">a</p><script>s</script><p>b</p>", "<p>a</p><p>b</p>"},
      {"<xmp><script>x</script></xmp>", "<pre>&lt;script&gt;x&lt;/script&gt;</pre>"},
      {"<textarea><svg></textarea><p>a</p>", "<p>a</p>"},
      {"<script>if (a</b) w(\"</scripty>\")</script><p>a</p>", "<p>a</p>"},
      {"<svg><path/><p>a</p>", "<p>a</p>"},
      {"<svg/><p>a</p>", "<p>a</p>"},
      {"<svg><foreignObject><p>f</p><svg></svg></foreignObject><g/></svg><p>a</p>", "<p>a</p>"},
      {"<SVG><svg></svg><text>t</text><G></svG><p>a</p>", "<p>a</p>"},
      {"<svg><![CDATA[</svg><p>c</p>]]></svg><p>a</p>", "<p>a</p>"},
      {"<math><mi><b>m</b></mi><annotation-xml><svg><title>x</title></svg></annotation-xml></math>"
       "<p>a</p>",
       "<p>a</p>"},
      {"<template><template></template><svg><p>t</p></svg><style></template></style></template>"
       "<p>a</p>",
       "<p>a</p>"},
      {"<p>a<script>s", "<p>a</p>"},
      {"<p>a<<script></script>p>", "<p>a&lt;p&gt;</p>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(Bounded(c.page), c.written);
  }
}

// The divs and inline cases must stay within kMaxDepth. Of 500 nested tables only 2 are written,
// nested lists stop at kMaxListDepth, and 600 cells in one row do not add depth.
TEST(BoundedHtmlTest, FlattensWhatGoesBeyondABound) {
  const struct {
    const char* name;
    std::string page;
    int maxDepth;
    int tables;  // tables written
    // Number of ol elements written.
    int lists;
  } kCases[] = {
      {"divs", Repeat("<div>x", 5000), BoundedHtml::kMaxDepth, 0, 0},
      {"inline", Repeat("<b><i>x", 3000), BoundedHtml::kMaxDepth, 0, 0},
      {"tables", Repeat("<table><tr><td>x", 500), BoundedHtml::kMaxDepth, 2, 0},
      {"lists", Repeat("<ol><li>x", 500), BoundedHtml::kMaxDepth, 0, BoundedHtml::kMaxListDepth},
      {"a wide table", "<table><tr>" + Repeat("<td>c", 600) + "</tr></table>",
       BoundedHtml::kMaxDepth, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const QString html = Bounded(c.page);
    EXPECT_LE(Depth(html), c.maxDepth);
    EXPECT_EQ(html.count(u"<table"), c.tables);
    EXPECT_EQ(html.count(u"<ol"), c.lists);
    // Some of the text survives the flattening.
    EXPECT_TRUE(html.contains(u'x') || html.contains(u'c'));
  }
}

TEST(BoundedHtmlTest, BoundsTextElementsAndLines) {
  const struct {
    const char* name;
    std::string page;
  } kCases[] = {
      {"text", std::string(4 << 20, 'w')},
      {"paragraphs", Repeat("<p>paragraph</p>", 100000)},
      {"inline elements in one paragraph", "<p>" + Repeat("<b>x</b>", 100000)},
      {"breaks", Repeat("x<br>", 100000)},
      {"lines of a pre", "<pre>" + Repeat("x\n", 100000) + "</pre>"},
      {"tags beyond the parser's bound", Repeat("<ul><li>", 100000)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const QString html = Bounded(c.page);
    // Every '<' in the output opens or closes a tag, so this counts tags, and an element has at
    // most two.
    const qsizetype tags = html.count(u'<');
    EXPECT_LE(tags, 2 * BoundedHtml::kMaxElements);
    // After allowing 8 characters of markup per tag, what remains must fit within kMaxTextBytes.
    EXPECT_LE(html.size() - tags * 8, BoundedHtml::kMaxTextBytes);
    EXPECT_LE(html.count(u'\n'), BoundedHtml::kMaxElements);
    EXPECT_FALSE(html.isEmpty());
  }
}

}  // namespace
