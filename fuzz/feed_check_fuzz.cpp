// The feed check: the strict parse of a feed body and the walk over it, with the offer decision
// (an offer opens the update window, whose notes are never fetched: no event loop runs). The walk
// over the whole document and the walk over the items chosen beforehand must decide alike.
#include <QApplication>
#include <QByteArray>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "platform/core/Exceptions.h"
#include "platform/xml/XmlDocument.h"
#include "updater/FeedWalk.h"
#include "updater/Preferences.h"

namespace {
constexpr std::string_view kRunning = "1.0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Offers store the version offered last: in a folder of this run, never the user's.
  static QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  static int argc = 1;
  static char name[] = "feed_check_fuzz";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives as long as the process
  QCoreApplication::setApplicationVersion(
      QString::fromUtf8(kRunning.data(), static_cast<qsizetype>(kRunning.size())));
  return 0;
}

namespace {

struct Outcome {
  bool offered = false;
  bool foundCurrent = false;
  QString offeredLast;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome Walk(const XmlDocument& document, const QString& offeredLast, bool chosenItems) {
  UpdaterEngine::SetLastUpdateVersion(offeredLast);
  UpdaterEngine::FoundUpdate = false;
  UpdaterEngine::FoundCurrentVersion = false;
  Outcome outcome;
  try {
    outcome.offered =
        chosenItems ? UpdaterEngine::WalkItems(UpdaterEngine::ItemsThatMatter(document, kRunning))
                    : UpdaterEngine::WalkXML(document);
  } catch (const RuntimeException&) {
    // A walk that ends on a nil object: what the engine catches.
  }
  outcome.foundCurrent = UpdaterEngine::FoundCurrentVersion;
  outcome.offeredLast = UpdaterEngine::LastUpdateVersion();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The version offered last comes from the input's first byte, the rest is the feed.
  static const char16_t* const kOfferedLast[] = {u"", u"1.0", u"1.5", u"2.0", u"0.9", u"1.2.3"};
  if (size == 0) return 0;
  const QString offeredLast = QString::fromUtf16(kOfferedLast[data[0] % std::size(kOfferedLast)]);
  QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  try {
    const XmlDocument document(std::move(body));
    if (!(Walk(document, offeredLast, false) == Walk(document, offeredLast, true))) std::abort();
  } catch (const XmlException&) {
    // A feed that does not parse.
  }
  return 0;
}
