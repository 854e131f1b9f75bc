/*
 * Exercises XmlDocument and XmlNode on small texts: qualified names and attributes looked up as
 * written, kept text and CDATA nodes, local-name matching that follows TextEquals, exceptions from
 * a null node, and XmlException for malformed input. BadInputTest then runs hostile appcasts
 * through UpdaterEngine's WalkXML and FindDescriptionURL and checks that each ends in no offer.
 * Its SetUp resets the updater state a walk changes (the application version, the version offered
 * last, the found flags) and closes the update window. ExpectNoOffer then reads that same state
 * back.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include "platform/core/Exceptions.h"
#include "platform/core/TextEquals.h"
#include "platform/xml/XmlDocument.h"
#include "updater/FeedWalk.h"
#include "updater/Preferences.h"
#include "updater/UpdateWindow.h"

namespace {

// The first child that is not a text node, or a default-constructed, null node when there is none.
XmlNode Root(const XmlDocument& document) {
  for (const XmlNode& child : document.Children())
    if (!child.IsTextNode()) return child;
  return {};
}

TEST(XmlDocumentTest, NamesAttributesAndText) {
  const XmlDocument document(
      QByteArray("<p:root xmlns:p='urn:p' xmlns:sparkle='urn:s'>"
                 "<sparkle:enclosure sparkle:version='1.2' Version='x' urlWin32='a&amp;b'/>"
                 "<text> </text><cdata><![CDATA[c]]></cdata><empty/></p:root>"));
  const XmlNode root = Root(document);
  EXPECT_EQ(root.LocalName(), u"root");
  // Four children: the enclosure, the blank text, the CDATA holder and the empty element.
  ASSERT_EQ(root.ChildCount(), 4);
  // Indices outside 0 to count - 1 give a null node instead of throwing.
  EXPECT_TRUE(root.Child(4).isNull());
  EXPECT_TRUE(root.Child(-1).isNull());

  const XmlNode enclosure = root.Child(0);
  EXPECT_EQ(enclosure.LocalName(), u"enclosure");
  EXPECT_EQ(enclosure.GetAttribute("sparkle:version"), u"1.2");
  // The byte-string and UTF-16 overloads give the same lookup.
  EXPECT_EQ(enclosure.GetAttribute(u"sparkle:version"), u"1.2");
  // Qualified names as written, letter case included; namespaces play no part.
  EXPECT_EQ(enclosure.GetAttribute("version"), u"");
  EXPECT_EQ(enclosure.GetAttribute("Version"), u"x");
  EXPECT_EQ(enclosure.GetAttribute("sparkle:Version"), u"");
  // Entity references in attribute values come back replaced.
  EXPECT_EQ(enclosure.GetAttribute("urlWin32"), u"a&b");

  const XmlNode blank = root.Child(1).Child(0);  // a text of blanks is kept
  EXPECT_TRUE(blank.IsTextNode());
  EXPECT_EQ(blank.Value(), u" ");
  EXPECT_EQ(blank.LocalName(), u"");
  const XmlNode cdata = root.Child(2).Child(0);
  // A CDATA section is a node of its own kind, not text, yet Value gives its content.
  EXPECT_FALSE(cdata.IsTextNode());
  EXPECT_EQ(cdata.Value(), u"c");
  EXPECT_FALSE(root.Child(3).IsTextNode());
  EXPECT_EQ(root.Child(3).ChildCount(), 0);
}

TEST(XmlDocumentTest, LocalNameEqualsIsTheTextEquality) {
  const XmlDocument document(
      QByteArray("<r><a:Enclosure xmlns:a='u'/><ITEM/><Stra\xc3\x9f"
                 "e/><\xe2\x84\xaa"
                 "ey/><x:y:z/></r>"));
  const XmlNode root = Root(document);
  const QStringView names[] = {
      u"enclosure", u"ENCLOSURE", u"enclosur", u"enclosures", u"item", u"a:Enclosure", u"STRAẞE",
      u"straße",    u"strasse",   u"key",      u"KEY",        u"y:z",  u"z",           u""};
  // Every child is tried against every name, the empty one included, and must answer as TextEquals
  // does on its LocalName. Whatever folding TextEquals does therefore applies here too.
  for (const XmlNode& child : root.Children())
    for (QStringView name : names)
      EXPECT_EQ(child.LocalNameEquals(name), TextEquals(child.LocalName(), name))
          << child.LocalName().toStdString() << " / " << name.toString().toStdString();
  EXPECT_TRUE(root.Child(3).LocalNameEquals(u"key"));  // the Kelvin sign folds to k
  EXPECT_EQ(root.Child(4).LocalName(), u"y:z");        // the prefix ends at the first colon
}

TEST(XmlDocumentTest, NullNodeRaises) {
  // Every accessor of a null node throws NilObjectException; only isNull answers.
  const XmlNode null;
  EXPECT_TRUE(null.isNull());
  EXPECT_THROW(null.ChildCount(), NilObjectException);
  EXPECT_THROW(null.Child(0), NilObjectException);
  EXPECT_THROW(null.Children(), NilObjectException);
  EXPECT_THROW(null.LocalName(), NilObjectException);
  EXPECT_THROW(null.LocalNameEquals(u"a"), NilObjectException);
  EXPECT_THROW(null.Value(), NilObjectException);
  EXPECT_THROW(null.GetAttribute("a"), NilObjectException);
  EXPECT_THROW(null.IsTextNode(), NilObjectException);
}

class MalformedTest : public testing::TestWithParam<const char*> {};

TEST_P(MalformedTest, RaisesTheParseError) {
  EXPECT_THROW(XmlDocument{QByteArray(GetParam())}, XmlException);
}

// The texts cover empty and blank input, a lone declaration, unclosed and mismatched tags, an
// unterminated attribute, comment, CDATA section and subset, and binary bytes.
INSTANTIATE_TEST_SUITE_P(Texts, MalformedTest,
                         testing::Values("", "   ", "not xml", "<?xml version='1.0'?>", "<rss>",
                                         "<rss></channel>", "<rss><channel></rss>",
                                         "<rss a='1></rss>", "<rss><!-- open</rss>",
                                         "<rss><![CDATA[ open</rss>",
                                         "<!DOCTYPE rss [ <!ENTITY a 'b'> <rss/>",
                                         "\x89PNG\r\n\x1a\n\x01\x02"));

// Bad input must end in no offer, whatever the document claims.
class BadInputTest : public testing::Test {
 protected:
  void SetUp() override {
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    UpdaterEngine::SetLastUpdateVersion(QString());
    UpdaterEngine::FoundUpdate = false;
    UpdaterEngine::FoundCurrentVersion = false;
    UpdateWindow::instance()->close();
  }
  void ExpectNoOffer() {
    // The three traces an offer leaves in walkItem: the flag, the stored version and the update
    // window.
    EXPECT_FALSE(UpdaterEngine::FoundUpdate);
    EXPECT_TRUE(UpdaterEngine::LastUpdateVersion().isEmpty());
    EXPECT_FALSE(UpdateWindow::instance()->isVisible());
  }
  // An appcast of one item whose version and notes come from `version` and `notes`.
  static QByteArray Feed(const QByteArray& doctype, const QByteArray& version,
                         const QByteArray& notes) {
    // Version and notes go in raw, inside an attribute and as element content, so callers can put
    // entity references and bad bytes there.
    return doctype +
           "<rss xmlns:sparkle='urn:s'><channel><item><title>t</title><pubDate>d</pubDate>"
           "<sparkle:releaseNotesLink>" +
           notes + "</sparkle:releaseNotesLink><enclosure sparkle:version='" + version +
           "' urlWin32='http://127.0.0.1:9/i.exe' lengthWin32='1' MD5Win32='m'/></item>"
           "</channel></rss>";
  }
  static XmlNode FirstItem(const XmlDocument& document) {
    using UpdaterEngine::FindChild;
    // Follows the first child with each local name along the path rss, channel, item.
    return FindChild(FindChild(FindChild(document, u"rss"), u"channel"), u"item");
  }
};

TEST_F(BadInputTest, EntitiesAreNeverExpanded) {
  QByteArray doctype = "<!DOCTYPE rss [\n<!ENTITY lol0 '9.9'>\n";
  // Each entity lolN holds ten references to lolN-1, so expanding lol9 would give 10^9 copies of
  // lol0's value. big's 100,000 bytes, referenced 10,000 times, would add another 10^9 bytes.
  for (int i = 1; i <= 9; ++i)
    doctype += "<!ENTITY lol" + QByteArray::number(i) + " '" +
               QByteArray("&lol" + QByteArray::number(i - 1) + ";").repeated(10) + "'>\n";
  doctype += "<!ENTITY big '" + QByteArray(100000, 'x') + "'>\n]>\n";
  const XmlDocument document(
      Feed(doctype, "&lol0;", "&lol9;" + QByteArray("&big;").repeated(10000)));
  EXPECT_FALSE(UpdaterEngine::WalkXML(document));
  ExpectNoOffer();
  const QString notes = UpdaterEngine::FindDescriptionURL(FirstItem(document));
  EXPECT_TRUE(notes.startsWith(u"&lol9;&big;"));
  // Unexpanded, the notes stay as written: "&lol9;" is 6 characters and each of the 10,000 "&big;"
  // is 5, which makes 50,006 in all.
  EXPECT_EQ(notes.size(), 6 + 5 * 10000);
}

TEST_F(BadInputTest, ExternalEntitiesAreNotRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile secret(dir.filePath(QStringLiteral("version.txt")));
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.write("9.9");
  secret.close();
  const QByteArray url = "file://" + secret.fileName().toUtf8();
  // The file is named as the external subset, as a general entity, and as a parameter entity used
  // inside the subset, so any reading of it would surface 9.9.
  const QByteArray doctype = "<!DOCTYPE rss SYSTEM '" + url + "' [\n<!ENTITY ver SYSTEM '" + url +
                             "'>\n<!ENTITY % ext SYSTEM '" + url + "'>\n%ext;\n]>\n";
  const XmlDocument document(Feed(doctype, "1.0", "&ver;"));
  EXPECT_FALSE(UpdaterEngine::WalkXML(document));
  ExpectNoOffer();
  EXPECT_EQ(UpdaterEngine::FindDescriptionURL(FirstItem(document)), u"&ver;");
  // An external entity has no place in an attribute value.
  EXPECT_THROW(XmlDocument{Feed(doctype, "&ver;", "")}, XmlException);
}

// Nested 100,000 deep, with a complete item at the bottom that is not a direct child.
QByteArray Deep(bool closed) {
  constexpr int kDepth = 100000;
  // The outer items each hold only another item, so none of them has the three children an offer
  // needs.
  QByteArray text = "<rss xmlns:sparkle='urn:s'><channel>" + QByteArray("<item>").repeated(kDepth);
  text += "<title/><pubDate/><enclosure sparkle:version='2.0'/>";
  // Left open, the 100,000 start tags make the text malformed.
  if (closed) text += QByteArray("</item>").repeated(kDepth) + "</channel></rss>";
  return text;
}

TEST_F(BadInputTest, DeepNesting) {
  {
    const XmlDocument document(Deep(true));
    EXPECT_FALSE(UpdaterEngine::WalkXML(document));
  }
  ExpectNoOffer();
  EXPECT_THROW(XmlDocument{Deep(false)}, XmlException);
}

TEST_F(BadInputTest, TextThatIsNotUtf8IsNotXml) {
  // Latin-1 without a declaration, a broken sequence, an overlong slash, a lone surrogate.
  for (const QByteArray& bytes : {QByteArray("Caf\xe9"), QByteArray("\xe2\x82"),
                                  QByteArray("\xc0\xaf"), QByteArray("\xed\xa0\x80")}) {
    // With no declaration or mark the bytes must be UTF-8; toHex prints the failing case.
    EXPECT_THROW(XmlDocument{Feed("", "2.0", "http://127.0.0.1:9/" + bytes)}, XmlException)
        << bytes.toHex().toStdString();
  }
  ExpectNoOffer();
}

TEST_F(BadInputTest, DeclaredAndMarkedEncodingsAreRead) {
  {
    const XmlDocument latin1(Feed("<?xml version='1.0' encoding='ISO-8859-1'?>", "1.0", "Caf\xe9"));
    // Decoded by the declared encoding, the single byte reaches the notes as the expected
    // character.
    EXPECT_EQ(UpdaterEngine::FindDescriptionURL(FirstItem(latin1)), u"Café");
  }
  // UTF-16 with a byte order mark, as some servers send it: a feed like any other.
  const QString text = QString::fromUtf8(Feed("", "2.0", "http://127.0.0.1:9/n\xc3\xa9.html"));
  QByteArray utf16("\xff\xfe");
  // The QString's 16-bit units are copied raw, two bytes each, after an FF FE mark, which reads as
  // little-endian on a little-endian host.
  utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  const XmlDocument document(std::move(utf16));
  EXPECT_EQ(UpdaterEngine::FindDescriptionURL(FirstItem(document)), u"http://127.0.0.1:9/né.html");
  // The item's 2.0 makes an offer, which walkItem stores as the version offered last.
  EXPECT_TRUE(UpdaterEngine::WalkXML(document));
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), u"2.0");
}

}  // namespace
