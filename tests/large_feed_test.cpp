// Feeds of up to 100 MB: no crash, no hang, and a bounded peak memory while one is parsed and
// walked, the received body included: four times the feed for a feed shaped like an appcast,
// 1 GiB for any other.
#include <gtest/gtest.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QFile>
#include <string>

#include "platform/core/Exceptions.h"
#include "platform/xml/XmlDocument.h"
#include "support/ProcessMemory.h"
#include "updater/FeedWalk.h"
#include "updater/Preferences.h"
#include "updater/UpdateWindow.h"

namespace {

constexpr qsizetype kFeedSize = qsizetype{100} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasured = false;  // the sanitizer's shadow and quarantine would be counted
#else
constexpr bool kMeasured = true;
#endif

QByteArray Item(const QByteArray& version, const QByteArray& description) {
  return "<item>\n  <title>Version " + version + "</title>\n  <description><![CDATA[" +
         description +
         "]]></description>\n  <pubDate>Mon, 01 Jan 2024 10:00:00 +0000</pubDate>\n"
         "  <sparkle:releaseNotesLink>http://127.0.0.1:9/notes/" +
         version +
         ".html</sparkle:releaseNotesLink>\n  <enclosure url=\"http://127.0.0.1:9/app.zip\" "
         "sparkle:version=\"" +
         version +
         "\" length=\"1\" type=\"application/octet-stream\" "
         "urlWin32=\"http://127.0.0.1:9/install-" +
         version +
         ".exe\" lengthWin32=\"1234567\" "
         "MD5Win32=\"0123456789abcdef0123456789abcdef\"/>\n</item>\n";
}

// About `size` bytes: a head, `filler` repeated, an optional last item offering 2.0, a tail.
QByteArray Feed(const QByteArray& filler, bool offerLast, qsizetype size = kFeedSize) {
  const QByteArray head =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
      "xmlns:sparkle=\"urn:s\">\n<channel>\n";
  const QByteArray last = offerLast ? Item("2.0", "new") : QByteArray();
  const QByteArray tail = "</channel>\n</rss>\n";
  const qsizetype count = (size - head.size() - last.size() - tail.size()) / filler.size();
  QByteArray feed;
  feed.reserve(head.size() + count * filler.size() + last.size() + tail.size());
  feed += head;
  for (qsizetype i = 0; i < count; ++i) feed += filler;
  feed += last;
  feed += tail;
  return feed;
}

QByteArray OldItems(int count, const QByteArray& description) {
  QByteArray items;
  for (int i = 0; i < count; ++i) items += Item("0." + QByteArray::number(i), description);
  return items;
}

enum Bound { kFourTimes, kOneGiB };

struct LargeCase {
  const char* name;
  QByteArray (*make)();
  bool parses;
  bool offers;
  Bound bound;
};

std::ostream& operator<<(std::ostream& out, const LargeCase& c) {
  return out << c.name;
}

class LargeFeedTest : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeFeedTest, BoundedMemoryAndTheRightOutcome) {
  const LargeCase& c = GetParam();
  QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
  UpdaterEngine::SetLastUpdateVersion(QString());
  UpdaterEngine::FoundUpdate = false;
  UpdateWindow::instance()->close();

  QByteArray body = c.make();
  const qint64 size = body.size();
  malloc_trim(0);
  const qint64 before = StatusBytes("VmRSS") - size;  // the body counts as received
  ResetPeakMemory();

  bool parsed = false;
  bool offered = false;
  try {
    const XmlDocument document(std::move(body));
    parsed = true;
    offered = UpdaterEngine::WalkXML(document);
  } catch (const XmlException&) {
  }
  const qint64 peak = StatusBytes("VmHWM") - before;

  EXPECT_EQ(parsed, c.parses);
  EXPECT_EQ(offered, c.offers);
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), c.offers ? u"2.0" : u"");
  std::printf("%s: %lld bytes, peak %.2f times its size\n", c.name, static_cast<long long>(size),
              static_cast<double>(peak) / static_cast<double>(size));
  if (kMeasured) {
    EXPECT_LE(peak, c.bound == kFourTimes ? 4 * size : qint64{1} << 30);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, LargeFeedTest,
    testing::Values(
        // Releases with long notes: the tree stays small, and the last item is offered.
        LargeCase{"long-notes", [] { return Feed(OldItems(100, QByteArray(4000, 'n')), true); },
                  true, true, kFourTimes},
        // Short releases, hundreds of thousands of them.
        LargeCase{"many-short-items", [] { return Feed(OldItems(1000, "<p>Fixes.</p>"), true); },
                  true, true, kFourTimes},
        // Items as dense as a feed can have them, without a blank between.
        LargeCase{"dense-items",
                  [] {
                    QByteArray items;
                    for (int i = 0; i < 1000; ++i)
                      items += "<item><title/><pubDate/><enclosure sparkle:version=\"0." +
                               QByteArray::number(i) + "\"/></item>";
                    return Feed(items, true, qsizetype{40} << 20);
                  },
                  true, true, kOneGiB},
        // Markup as dense as it gets: a tree of many times the text, refused for its size.
        LargeCase{"empty-elements", [] { return Feed("<a/>", false); }, false, false, kOneGiB},
        // One text of 100 MB.
        LargeCase{"one-text",
                  [] {
                    QByteArray feed("<rss><channel><item><title>");
                    feed += QByteArray(kFeedSize, 'x');
                    return feed += "</title></item></channel></rss>";
                  },
                  true, false, kFourTimes}));

}  // namespace
