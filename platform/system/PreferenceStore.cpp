#include "platform/system/PreferenceStore.h"

#include <memory>
#include <optional>

#include <QByteArrayView>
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

// The text without each line that leaves a quote open at its end, or nothing when there is no
// such line. QSettings would read on over the line break and fold the lines after it into that
// value. Quotes, backslash escapes and comments are taken as QSettings takes them.
std::optional<QByteArray> WithoutOpenQuotes(QByteArrayView text) {
  QByteArray kept;
  bool found = false;
  bool inQuotes = false;
  qsizetype lineStart = 0;
  const auto lineBreak = [&](qsizetype i) { return text[i] == '\n' || text[i] == '\r'; };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      // Escapes the next character; an escaped line break of two characters continues the line.
      if (i + 2 < text.size() && lineBreak(i + 1) && lineBreak(i + 2) && text[i + 1] != text[i + 2])
        ++i;
      ++i;
    } else if (c == '"') {
      inQuotes = !inQuotes;
    } else if (c == ';' && !inQuotes) {
      while (i + 1 < text.size() && !lineBreak(i + 1)) ++i;
    } else if (lineBreak(i)) {
      if (inQuotes) {
        found = true;
        inQuotes = false;
      } else {
        kept += text.sliced(lineStart, i + 1 - lineStart);
      }
      lineStart = i + 1;
    }
  }
  if (inQuotes) {
    found = true;
  } else {
    kept += text.sliced(lineStart);
  }
  if (!found) return std::nullopt;
  return kept;
}

enum class Reading { kClean, kMalformed, kUnreadable };

class Store {
 public:
  Store() : settings_(QSettings::IniFormat, QSettings::UserScope, "Vantorel", "TestSuite") {
    settings_.setFallbacksEnabled(false);
    settings_.setAtomicSyncRequired(true);
  }

  // The file's own settings, through which it is written.
  QSettings& settings() { return settings_; }
  // The values as Read() found them: the file's, or those of its lines that parse when the
  // file has lines that QSettings would misread.
  QSettings& values() { return apart_ ? *apart_ : settings_; }
  bool isReadApart() const { return apart_ != nullptr; }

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
    if (malformed && *malformed != now) malformed.reset();
    if (file.isOpen()) {
      if (const std::optional<QByteArray> parsable = WithoutOpenQuotes(file.readAll())) {
        return ReadApart(*parsable) ? Reading::kMalformed : Reading::kUnreadable;
      }
    }
    return malformed ? Reading::kMalformed : Reading::kClean;
  }

 private:
  // QSettings parses only files, so the lines that parse go through a temporary one.
  bool ReadApart(const QByteArray& text) {
    parsable_ = std::make_unique<QTemporaryFile>();
    if (!parsable_->open() || parsable_->write(text) != text.size() || !parsable_->flush()) {
      qWarning("Preferences: no temporary file to read %s apart", qPrintable(settings_.fileName()));
      return false;
    }
    apart_ = std::make_unique<QSettings>(parsable_->fileName(), QSettings::IniFormat);
    return apart_->status() != QSettings::AccessError;
  }

  QSettings settings_;
  std::unique_ptr<QTemporaryFile> parsable_;
  std::unique_ptr<QSettings> apart_;  // goes before the file it reads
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
  if (store.Read() == Reading::kUnreadable) return {};
  const QVariant value = store.values().value(key);
  return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

bool Save(const QString& key, const QString& value) {
  if (key.isEmpty()) return false;
  Store reader;
  const QString path = reader.settings().fileName();
  const Reading reading = reader.Read();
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
  if (reader.isReadApart()) {
    // The file's own parse holds the folded values; it is rewritten from the lines that parse.
    settings.clear();
    QSettings& values = reader.values();
    for (const QString& name : values.allKeys()) settings.setValue(name, values.value(name));
  }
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
