// The feed check: the strict parse of a feed body and the walk over it, with the offer decision
// (an offer opens the update window, whose notes are never fetched: no event loop runs).
#include <QApplication>
#include <QByteArray>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "platform/Exceptions.h"
#include "platform/XmlDocument.h"
#include "updater/FeedWalk.h"
#include "updater/Preferences.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Offers store the version offered last: in a folder of this run, never the user's.
  static QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  static int argc = 1;
  static char name[] = "feed_check_fuzz";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives as long as the process
  QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  UpdaterEngine::FoundUpdate = false;
  UpdaterEngine::FoundCurrentVersion = false;
  QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    const XmlDocument document(std::move(body));
    UpdaterEngine::WalkXML(document);
  } catch (const RuntimeException&) {
    // A feed that does not parse, or a walk that ends on a nil object: what the engine catches.
  }
  // Each input starts from no version offered last; the store is written only when it changed.
  if (UpdaterEngine::FoundUpdate) UpdaterEngine::SetLastUpdateVersion(QString());
  return 0;
}
