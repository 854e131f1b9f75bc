#pragma once

#include <QByteArrayView>
#include <QString>

// Files and processes for the downloaded installer. (Contract; the services issue fills it in.)
namespace InstallerFiles {

// The temporary folder (TMPDIR honoured); empty when there is none.
QString TemporaryFolder();

// Creates `path` as a new file, exclusively (never through an existing name or a link), mode
// 0700; returns the open descriptor, or -1 with errno set.
int CreateExclusive(const QString& path);

// Writes all of `bytes` to `fd` and closes it; false when either failed (fd is closed anyway).
bool WriteAllAndClose(int fd, QByteArrayView bytes);

// Starts `path` as a detached process without a shell; 0 when it started, else the errno.
int Launch(const QString& path);

}  // namespace InstallerFiles
