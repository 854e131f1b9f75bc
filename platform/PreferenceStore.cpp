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

enum class Reading { kClean, kMalformed, kUnreadable };

class Store {
 public:
  Store() : settings_(QSettings::IniFormat, QSettings::UserScope, "Vantorel", "TestSuite") {
    settings_.setFallbacksEnabled(false);
    settings_.setAtomicSyncRequired(true);
  }

  QSettings& settings() { return settings_; }

  Reading Read() {
    settings_.allKeys();  // parses every section now, so that a malformed one shows in status()
    const QString path = settings_.fileName();
    QFile file(path);
    if (settings_.status() == QSettings::AccessError ||
        (file.exists() && !file.open(QIODevice::ReadOnly)))
      return Reading::kUnreadable;
    const FileState now = StateOf(path);
    std::optional<FileState>& malformed = KnownMalformed();
    if (settings_.status() == QSettings::FormatError) malformed = now;
    if (malformed && *malformed == now) return Reading::kMalformed;
    malformed.reset();
    return Reading::kClean;
  }

 private:
  QSettings settings_;
};

// Copies the file as it is to the first free name of "<file>.bak", "<file>.bak1", ...; an
// earlier copy is never replaced. A copy that already holds the same bytes is kept instead.
std::optional<QString> KeepCopy(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  for (qint64 i = 0;; ++i) {
    const QString copy = path + QStringLiteral(".bak") + (i ? QString::number(i) : QString());
    const QFileInfo info(copy);
    if (!info.exists() && !info.isSymLink()) {
      // QFile::copy never writes over a file that appeared meanwhile.
      if (QFile::copy(path, copy)) return copy;
      return std::nullopt;
    }
    if (info.size() != bytes.size()) continue;
    QFile earlier(copy);
    if (earlier.open(QIODevice::ReadOnly) && earlier.readAll() == bytes) return copy;
  }
}

// Where QSaveFile, which QSettings writes through, puts the file: beside the end of a chain of
// links, which need not exist yet.
QString WrittenPath(const QString& path) {
  QFileInfo info(path);
  for (int depth = 0; depth < 128 && info.isSymLink(); ++depth) info.setFile(info.symLinkTarget());
  return info.isSymLink() ? path : info.absoluteFilePath();
}

bool FolderTakesNewFiles(const QString& folder) {
  QTemporaryFile probe(folder + QStringLiteral("/.write-probe-XXXXXX"));
  return probe.open();
}

// A write that QSettings cannot complete stays pending in its per-process cache, where later
// objects would read it as stored and retry it on every read. So the store writes only when
// QSettings will be able to replace the file: an existing file opens for writing, and the
// folders of the name and of the file it resolves to take a new file (QSettings checks the
// first, QSaveFile writes in the second).
bool CanReplace(const QString& path) {
  const QFileInfo info(path);
  const QString folder = info.absolutePath();
  if (!QDir().mkpath(folder)) return false;
  if (info.exists()) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) return false;
  }
  if (!FolderTakesNewFiles(folder)) return false;
  const QString written = QFileInfo(WrittenPath(path)).absolutePath();
  return written == folder || FolderTakesNewFiles(written);
}

}  // namespace

namespace PreferenceStore {

QString Load(const QString& key) {
  if (key.isEmpty()) return {};
  Store store;
  const QVariant value = store.settings().value(key);
  if (store.Read() == Reading::kUnreadable) return {};
  return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

bool Save(const QString& key, const QString& value) {
  if (key.isEmpty()) return false;
  QString path;
  Reading reading;
  {
    Store reader;
    path = reader.settings().fileName();
    reading = reader.Read();
  }
  if (reading == Reading::kUnreadable) {
    qWarning("Preferences not saved: %s cannot be read and is left as it is", qPrintable(path));
    return false;
  }
  if (!CanReplace(path)) {
    qWarning("Preferences not saved: %s cannot be written", qPrintable(path));
    return false;
  }
  if (reading == Reading::kMalformed) {
    const std::optional<QString> copy = KeepCopy(path);
    if (!copy) {
      qWarning("Preferences not saved: no copy of %s could be kept", qPrintable(path));
      return false;
    }
    qWarning("Preferences: %s has lines that cannot be read; it was kept as %s and is rewritten",
             qPrintable(path), qPrintable(*copy));
  }
  // A fresh object: the status of the one that read the file still holds its format error.
  Store store;
  QSettings& settings = store.settings();
  settings.setValue(key, value);
  settings.sync();
  if (settings.status() == QSettings::AccessError) {
    qWarning("Preferences not saved: writing %s failed", qPrintable(path));
    return false;
  }
  KnownMalformed().reset();
  return true;
}

QString FilePath() {
  return Store().settings().fileName();
}

}  // namespace PreferenceStore
