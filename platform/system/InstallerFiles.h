#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>

class QObject;

// Files and processes for the downloaded installer.
namespace InstallerFiles {

// The temporary folder (TMPDIR honoured, else /tmp); empty when it is not an existing folder.
QString TemporaryFolder();

// The names an installer is given in the temporary folder, in the order they are tried:
// "install.exe" for 0, else "install<n>.exe".
QString InstallerName(int n);
// Far more names than a temporary folder holds installers, so the search always ends.
constexpr int kMaxInstallerNames = 1000;

// Creates `path` as a new file, exclusively: never through an existing name or a link planted
// under it, mode 0700, close-on-exec. The open descriptor, or -1 with errno set (EEXIST for a
// name that is taken, EINVAL for a path holding a NUL character).
int CreateExclusive(const QString& path);

// Writes all of `bytes` to `fd` and closes it; false when a write or the close failed, with
// errno of the first failure. The descriptor is closed in every case.
bool WriteAllAndClose(int fd, QByteArrayView bytes);

// WriteAllAndClose on a thread of its own, so that a large file never holds up the caller's event
// loop; `done` gets the result on `receiver`'s thread, from its event loop, and not at all once
// `receiver` has been deleted. The bytes are released on that thread once written.
void WriteAllAndCloseInBackground(int fd, QByteArray bytes, QObject* receiver,
                                  std::function<void(bool written)> done);

// Removes a file, such as an installer that could not be written whole; false when it could
// not be removed.
bool RemoveFile(const QString& path);

// Starts the file `path` as a detached process, without a shell: in a session of its own, with
// this process's environment, default signal handling and no descriptor but standard input,
// output and error. 0 when it started, else the system's error number (ENOENT for a missing
// file, EACCES for one that is not executable, ENOEXEC for one the system cannot run). The
// process is reaped when it ends; nothing waits for it.
int Launch(const QString& path);

// For tests: acts as on a file system that gives no unnamed files (O_TMPFILE).
void SetUnnamedFilesRefused(bool refused);
bool UnnamedFilesRefused();

}  // namespace InstallerFiles
