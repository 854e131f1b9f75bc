#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTranslator>

#include "platform/core/Exceptions.h"
#include "platform/xml/XmlDocument.h"
#include "updater/FeedWalk.h"
#include "updater/Preferences.h"
#include "updater/UpdateWindow.h"

namespace {

QByteArray ReadFixture(const char* name) {
  QFile file(QStringLiteral(TESTS_SOURCE_DIR "/feeds/") + QString::fromUtf8(name));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(std::string("no fixture ") + name);
  return file.readAll();
}

// What GotXML does around the walk: clear both flags, parse, walk; over the whole document, or
// over the items chosen beforehand, which must come to the same.
bool Walk(const char* fixture, bool chosenItems = false) {
  UpdaterEngine::FoundUpdate = false;
  UpdaterEngine::FoundCurrentVersion = false;
  const XmlDocument document(ReadFixture(fixture));
  if (!chosenItems) return UpdaterEngine::WalkXML(document);
  const QByteArray running = QCoreApplication::applicationVersion().toUtf8();
  return UpdaterEngine::WalkItems(
      UpdaterEngine::ItemsThatMatter(document, std::string_view(running)));
}

struct Offer {
  const char16_t* version;
  const char16_t* installerURL;
  qint32 length;
  const char16_t* checkSum;
};

struct WalkCase {
  const char* fixture;
  const char16_t* running;
  const char16_t* offeredLast;
  bool foundCurrent;
  std::optional<Offer> offer;
};

std::ostream& operator<<(std::ostream& out, const WalkCase& c) {
  return out << c.fixture << ", running \"" << QString::fromUtf16(c.running).toStdString()
             << "\", offered last \"" << QString::fromUtf16(c.offeredLast).toStdString() << "\"";
}

class WalkTest : public testing::TestWithParam<WalkCase> {
 protected:
  static void Decide(const WalkCase& c, bool chosenItems);
};

TEST_P(WalkTest, DecidesTheOffer) {
  for (const bool chosenItems : {false, true}) {
    SCOPED_TRACE(chosenItems ? "over the chosen items" : "over the document");
    Decide(GetParam(), chosenItems);
  }
}

void WalkTest::Decide(const WalkCase& c, bool chosenItems) {
  QCoreApplication::setApplicationVersion(QString::fromUtf16(c.running));
  UpdaterEngine::SetLastUpdateVersion(QString::fromUtf16(c.offeredLast));
  UpdateWindow::instance()->close();

  const bool result = Walk(c.fixture, chosenItems);

  EXPECT_EQ(result, c.offer.has_value());
  EXPECT_EQ(UpdaterEngine::FoundUpdate, c.offer.has_value());
  EXPECT_EQ(UpdaterEngine::FoundCurrentVersion, c.foundCurrent);
  UpdateWindow* window = UpdateWindow::instance();
  EXPECT_EQ(window->isVisible(), c.offer.has_value());
  if (!c.offer) {
    EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), QString::fromUtf16(c.offeredLast));
    return;
  }
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), QString::fromUtf16(c.offer->version));
  EXPECT_EQ(window->DownloadURL(), QString::fromUtf16(c.offer->installerURL));
  EXPECT_EQ(window->DownloadLength(), c.offer->length);
  EXPECT_EQ(window->DownloadCheckSum(), QString::fromUtf16(c.offer->checkSum));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, WalkTest,
    testing::Values(
        // The running version is noted; older items are passed over without a trace.
        WalkCase{"current-then-older.xml", u"1.0", u"", true, {}},
        // Newer than the running version but not than the version offered last: passed over.
        WalkCase{"three-versions.xml", u"1.0", u"1.2", false,
                 Offer{u"1.3", u"http://127.0.0.1:9/install-1.3.exe", 130, u"13"}},
        // The first newer item wins, not the newest; the walk stops there, so a later item
        // with the running version is never met.
        WalkCase{"ascending.xml", u"1.0", u"", false,
                 Offer{u"1.1", u"http://127.0.0.1:9/install-1.1.exe", 110, u"11"}},
        WalkCase{"three-versions.xml", u"1.1", u"", false,
                 Offer{u"1.2", u"http://127.0.0.1:9/install-1.2.exe", 120, u"12"}},
        WalkCase{"ascending.xml", u"1.0", u"1.1", false,
                 Offer{u"1.2", u"http://127.0.0.1:9/install-1.2.exe", 120, u"12"}},
        WalkCase{"ascending.xml", u"1.0", u"1.2", false, {}},
        WalkCase{"ascending.xml", u"1.2", u"", true, {}},
        // Versions out of order: whatever was offered last, the first item newer than it wins,
        // even one no newer than an item before it ("1.07" reads as 1.7, "1.7.0" is newer).
        WalkCase{"unordered-versions.xml", u"1.0", u"", false,
                 Offer{u"1.5", u"http://127.0.0.1:9/install-1.5.exe", 150, u"15"}},
        WalkCase{"unordered-versions.xml", u"1.0", u"1.5", true,
                 Offer{u"1.7", u"http://127.0.0.1:9/install-1.7.exe", 170, u"17"}},
        WalkCase{"unordered-versions.xml", u"1.0", u"1.1", false,
                 Offer{u"1.5", u"http://127.0.0.1:9/install-1.5.exe", 150, u"15"}},
        WalkCase{"unordered-versions.xml", u"1.0", u"1.7", true,
                 Offer{u"1.7.0", u"http://127.0.0.1:9/install-1.7.0.exe", 1700, u"170"}},
        WalkCase{"unordered-versions.xml", u"1.2", u"1.6", true,
                 Offer{u"1.7", u"http://127.0.0.1:9/install-1.7.exe", 170, u"17"}},
        WalkCase{"unordered-versions.xml", u"1.0", u"1.7.0", true, {}},
        // Equality is by text, newness by components.
        WalkCase{"version-1.0.0.xml", u"1.0", u"", false,
                 Offer{u"1.0.0", u"http://127.0.0.1:9/install-1.0.0.exe", 1, u"1"}},
        WalkCase{"version-1.0.xml", u"1.0.0", u"", false, {}},
        WalkCase{"version-letter-case.xml", u"2.0b1", u"", true, {}},
        WalkCase{"version-non-ascii-case.xml", u"2.0 \u00e4", u"", true, {}},
        WalkCase{"version-non-ascii-case.xml", u"2.0 a", u"", false, {}},
        // A missing version is the empty text, which only equals an empty running version.
        WalkCase{"standard-enclosure-only.xml", u"1.0", u"", false, {}},
        WalkCase{"standard-enclosure-only.xml", u"", u"", true, {}},
        WalkCase{"other-prefix.xml", u"1.0", u"", false, {}},
        // Items without pubDate, title or enclosure are passed over; the walk goes on.
        WalkCase{"incomplete-items.xml", u"1.0", u"", false,
                 Offer{u"1.5", u"http://127.0.0.1:9/install-1.5.exe", 15, u"15"}},
        WalkCase{"two-channels.xml", u"1.0", u"", false,
                 Offer{u"1.1", u"http://127.0.0.1:9/install-1.1.exe", 11, u"11"}},
        WalkCase{"not-direct-children.xml", u"1.0", u"", false, {}},
        WalkCase{"prefixed-names.xml", u"1.0", u"", false,
                 Offer{u"2.0", u"http://127.0.0.1:9/install-2.0.exe", 2000, u"ABCDEF"}},
        WalkCase{"two-enclosures.xml", u"1.0", u"", false, {}},
        // Values as the parser delivers them: untrimmed, references replaced; the length is
        // the leading number, clamped into 32 bits.
        WalkCase{"offer-values.xml", u"1.0", u"", false,
                 Offer{u"1.2", u" http://127.0.0.1:9/install 1.2.exe?a=1&b=2 ", 4096,
                       u"D41D8CD98F00B204E9800998ECF8427E"}},
        WalkCase{"huge-length.xml", u"1.0", u"", false,
                 Offer{u"2.0", u"http://127.0.0.1:9/i.exe", 2147483647, u""}},
        // Documents that are XML but not this feed.
        WalkCase{"atom.xml", u"1.0", u"", false, {}}, WalkCase{"rdf.xml", u"1.0", u"", false, {}},
        WalkCase{"xhtml-error.html", u"1.0", u"", false, {}}));

TEST(WalkTest, HtmlErrorPageIsNotXml) {
  QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
  UpdaterEngine::SetLastUpdateVersion(QString());
  EXPECT_THROW(Walk("html-error.html"), XmlException);
  EXPECT_FALSE(UpdaterEngine::FoundUpdate);
  EXPECT_TRUE(UpdaterEngine::LastUpdateVersion().isEmpty());
}

TEST(WalkTest, ANilNodeEndsOnlyAnItem) {
  EXPECT_FALSE(UpdaterEngine::walkItem(XmlNode()));
  EXPECT_THROW(UpdaterEngine::WalkXML(XmlNode()), NilObjectException);
  EXPECT_THROW(UpdaterEngine::FindChild(XmlNode(), u"item"), NilObjectException);
  EXPECT_THROW(UpdaterEngine::GetTextChild(XmlNode()), NilObjectException);
  EXPECT_THROW(UpdaterEngine::FindDescriptionURL(XmlNode()), NilObjectException);
}

// The items of release-notes.xml, in order.
std::vector<XmlNode> NotesItems(const XmlDocument& document) {
  const XmlNode rss = UpdaterEngine::FindChild(document, u"rss");
  const XmlNode channel = UpdaterEngine::FindChild(rss, u"channel");
  std::vector<XmlNode> items;
  for (const XmlNode& child : channel.Children())
    if (child.LocalNameEquals(u"item")) items.push_back(child);
  return items;
}

struct NotesCase {
  std::size_t item;
  const char16_t* url;
};

class ReleaseNotesTest : public testing::TestWithParam<std::tuple<const char*, NotesCase>> {
 protected:
  void SetUp() override {
    if (std::string(std::get<0>(GetParam())) == "de") QCoreApplication::installTranslator(&german_);
  }
  void TearDown() override { QCoreApplication::removeTranslator(&german_); }

 private:
  // A localisation whose language tag is "de".
  class German : public QTranslator {
   public:
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* source, const char*, int) const override {
      return std::string(source) == "UpdaterEngine.kLanguage" ? QStringLiteral("de") : QString();
    }
  } german_;
};

TEST_P(ReleaseNotesTest, PicksTheLink) {
  const auto& [language, c] = GetParam();
  EXPECT_EQ(UpdaterEngine::kLanguage(), QString::fromUtf8(language));
  const XmlDocument document(ReadFixture("release-notes.xml"));
  const std::vector<XmlNode> items = NotesItems(document);
  ASSERT_LT(c.item, items.size());
  EXPECT_EQ(UpdaterEngine::FindDescriptionURL(items[c.item]), QString::fromUtf16(c.url))
      << "item " << c.item;
}

INSTANTIATE_TEST_SUITE_P(
    DefaultLanguage, ReleaseNotesTest,
    testing::Combine(
        testing::Values("?"),
        testing::Values(
            NotesCase{0, u"http://127.0.0.1:9/any.html"},
            NotesCase{1, u"http://127.0.0.1:9/de.html"},  // no match: the first other language
            NotesCase{2, u""},  // a first link without language counts even when empty
            NotesCase{3, u""}, NotesCase{4, u""},  // no links; a CDATA text is no text
            NotesCase{5, u"\n        http://127.0.0.1:9/wrapped.html\n      "},
            NotesCase{6, u"http://127.0.0.1:9/fr.html"},  // an empty fallback leaves room
            NotesCase{7, u"http://127.0.0.1:9/fr.html"},
            NotesCase{8, u"http://127.0.0.1:9/plain-lang.html"},  // only xml:lang is the tag
            NotesCase{9, u"http://127.0.0.1:9/after-element.html"},
            NotesCase{10, u" "},  // blanks before a CDATA section are the text
            NotesCase{11, u"http://127.0.0.1:9/a.html?x=1&y=2"})));

INSTANTIATE_TEST_SUITE_P(
    German, ReleaseNotesTest,
    testing::Combine(testing::Values("de"),
                     testing::Values(NotesCase{0, u"http://127.0.0.1:9/de.html"},
                                     NotesCase{1, u"http://127.0.0.1:9/de.html"},
                                     NotesCase{6, u""},  // its own language, even when empty
                                     NotesCase{7, u"http://127.0.0.1:9/de.html"})));

}  // namespace
