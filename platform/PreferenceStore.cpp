#include "platform/PreferenceStore.h"

#include <optional>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

namespace {

// What identifies one state of the file for QSettings: it re-reads a file it has parsed before
// in this process only when the size or the modification time has changed.
struct FileState {
  qint64 size = -1;
  QDateTime modified;
  bool operator==(const FileState&) const = default;
};

FileState StateOf(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return {};
  return {info.size(), info.lastModified()};
}

// QSettings reports a malformed file only to the first object that parses it; later objects get
// the parse from its cache with no error. The verdict is kept here for as long as the cache
// would keep the parse.
std::optional<FileState>& KnownMalformed() {
  static std::optional<FileState> state;
  return state;
}

class Store {
 public:
  Store() : settings_(QSettings::IniFormat, QSettings::UserScope, "Vantorel", "TestSuite") {
    settings_.setFallbacksEnabled(false);
    settings_.setAtomicSyncRequired(true);
  }

  QSettings& settings() { return settings_; }

  // True when every line of the file was read: a file QSettings could not read, or parse whole,
  // counts as empty and must not be rewritten from the part it understood.
  bool ReadCleanly() {
    settings_.allKeys();  // parses every section now, so that a malformed one shows in status()
    const FileState now = StateOf(settings_.fileName());
    std::optional<FileState>& malformed = KnownMalformed();
    if (settings_.status() == QSettings::FormatError) {
      malformed = now;
    } else if (malformed && *malformed != now) {
      malformed.reset();
    }
    return settings_.status() == QSettings::NoError && !malformed;
  }

 private:
  QSettings settings_;
};

// A write that QSettings cannot complete stays pending in its per-process cache, where later
// objects would read it as stored and retry it on every read. So the store writes only when
// QSettings will be able to replace the file: the folder takes a new file and an existing file
// opens for writing (QSettings requires both).
bool CanReplace(const QString& path) {
  const QFileInfo info(path);
  const QString folder = info.absolutePath();
  if (!QDir().mkpath(folder)) return false;
  if (info.exists()) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) return false;
  }
  QTemporaryFile probe(folder + QStringLiteral("/.write-probe-XXXXXX"));
  return probe.open();
}

}  // namespace

namespace PreferenceStore {

QString Load(const QString& key) {
  if (key.isEmpty()) return {};
  Store store;
  const QVariant value = store.settings().value(key);
  if (!store.ReadCleanly()) return {};
  return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

bool Save(const QString& key, const QString& value) {
  if (key.isEmpty()) return false;
  Store store;
  QSettings& settings = store.settings();
  if (!store.ReadCleanly()) {
    qWarning("Preferences not saved: %s cannot be read cleanly and is left as it is",
             qPrintable(settings.fileName()));
    return false;
  }
  if (!CanReplace(settings.fileName())) {
    qWarning("Preferences not saved: %s cannot be written", qPrintable(settings.fileName()));
    return false;
  }
  settings.setValue(key, value);
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    qWarning("Preferences not saved: writing %s failed", qPrintable(settings.fileName()));
    return false;
  }
  return true;
}

QString FilePath() {
  return Store().settings().fileName();
}

}  // namespace PreferenceStore
