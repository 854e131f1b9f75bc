#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class QObject;

// Writes an installer as its pieces arrive, on a thread of its own, into an unnamed file of a
// folder (O_TMPFILE, mode 0700), which gets a name only when Publish is asked for. Until then
// nothing of it is visible, and deleting the writer, or the end of the process, leaves nothing.
// Add never holds the caller up: pieces beyond a bound wait in the caller's whole body instead,
// and are written from it by Complete. Pieces are shared, not copied.
class InstallerWriter {
 public:
  // A writer with an unnamed file in `folder`; null when the folder's file system gives none (or
  // when InstallerFiles::UnnamedFilesRefused), or no thread can be started.
  static std::unique_ptr<InstallerWriter> Open(const QString& folder);
  ~InstallerWriter();
  InstallerWriter(const InstallerWriter&) = delete;
  InstallerWriter& operator=(const InstallerWriter&) = delete;

  // The body's bytes from `end` - piece.size() to `end`. A piece that does not continue the
  // previous one leaves the file to Complete.
  void Add(qint64 end, QByteArray piece);
  // The whole body: what the pieces did not bring is written from it, and the file is cut to its
  // size. Must not change afterwards. Nothing may be added after this.
  void Complete(QByteArray whole);
  // Once written, links the file under the first free name of InstallerFiles::InstallerName in
  // the folder, never replacing a name, and closes it. `done` gets the path, or an empty path and
  // the errno of the first failure (of a write, the link or the close), on `receiver`'s thread
  // from its event loop; not at all once `receiver` has been deleted. Call after Complete.
  void Publish(QObject* receiver, std::function<void(const QString& path, int error)> done);

 private:
  struct Run;
  explicit InstallerWriter(std::shared_ptr<Run> run);

  std::shared_ptr<Run> run_;
};
