#include "platform/system/InstallerFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/threads/CrossThreadReply.h"
#include "platform/threads/DetachedThread.h"

extern char** environ;

namespace {

// A NUL inside the path would end it early, at a name the caller never gave.
bool ToSystemPath(const QString& path, QByteArray& out) {
  out = QFile::encodeName(path);
  return !out.isEmpty() && !out.contains('\0');
}

// A started process stays this process's child until it ends; one thread per process waits for
// it, so that it leaves no zombie behind and no SIGCHLD handler is needed. waitpid for that one
// pid cannot take the status of a child that other code (QProcess) waits for.
// With no thread to spare, the ended process stays a zombie until this process quits.
void ReapWhenDone(pid_t pid) {
  StartDetachedThread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
}

class SpawnSettings {
 public:
  SpawnSettings() {
    ok_ = ::posix_spawnattr_init(&attributes_) == 0;
    if (!ok_) return;
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    if (!ok_) {
      ::posix_spawnattr_destroy(&attributes_);
      return;
    }
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    // Its own session, so that neither a closing terminal nor a signal to this process group
    // reaches it; signals as a fresh process has them; none of this process's descriptors.
    ok_ = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                       POSIX_SPAWN_SETSIGDEF) == 0 &&
          ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
          ::posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
          ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
    initialised_ = true;
  }
  ~SpawnSettings() {
    if (!initialised_) return;
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  bool ok() const { return ok_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
  bool initialised_ = false;
};

}  // namespace

namespace InstallerFiles {

QString TemporaryFolder() {
  const QString folder = QDir::tempPath();  // empty when TMPDIR names nothing that exists
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

QString InstallerName(int n) {
  return n == 0 ? QStringLiteral("install.exe") : QStringLiteral("install%1.exe").arg(n);
}

int CreateExclusive(const QString& path) {
  QByteArray file;
  if (!ToSystemPath(path, file)) {
    errno = path.isEmpty() ? ENOENT : EINVAL;
    return -1;
  }
  int fd;
  do {
    fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool WriteAllAndClose(int fd, QByteArrayView bytes) {
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  const char* next = bytes.data();
  qsizetype left = bytes.size();
  int failure = 0;
  while (left > 0) {
    const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
    if (written < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    if (written == 0) {  // no progress and no reason given
      failure = EIO;
      break;
    }
    next += written;
    left -= written;
  }
  // Some file systems report a failed write only at the close.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    errno = failure;
    return false;
  }
  return true;
}

void WriteAllAndCloseInBackground(int fd, QByteArray bytes, QObject* receiver,
                                  std::function<void(bool written)> done) {
  const CrossThreadReply reply(receiver);
  auto write = [fd, reply, done = std::move(done)](QByteArray content) {
    const bool written = WriteAllAndClose(fd, content);
    content = QByteArray();
    reply.Post([done, written] { done(written); });
  };
  // A shared copy, not a deep one: the bytes stay here should the thread not start.
  if (!StartDetachedThread([write, bytes] { write(bytes); }))
    write(std::move(bytes));  // no thread to spare: written here, at the cost of a pause
}

bool RemoveFile(const QString& path) {
  QByteArray file;
  return ToSystemPath(path, file) && ::unlink(file.constData()) == 0;
}

int Launch(const QString& path) {
  QByteArray file;
  if (!ToSystemPath(path, file)) return path.isEmpty() ? ENOENT : EINVAL;
  SpawnSettings settings;
  if (!settings.ok()) return ENOMEM;
  char* const argv[] = {file.data(), nullptr};
  pid_t pid = 0;
  // glibc's posix_spawn reports a failed exec as its result, and never retries through a shell.
  const int error = ::posix_spawn(&pid, file.constData(), settings.actions(), settings.attributes(),
                                  argv, environ);
  if (error == 0) ReapWhenDone(pid);
  return error;
}

namespace {
std::atomic<bool> unnamedFilesRefused{false};
}  // namespace

void SetUnnamedFilesRefused(bool refused) {
  unnamedFilesRefused = refused;
}

bool UnnamedFilesRefused() {
  return unnamedFilesRefused;
}

}  // namespace InstallerFiles
