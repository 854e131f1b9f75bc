#include "platform/system/InstallerWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>

#include "platform/system/InstallerFiles.h"
#include "platform/threads/CrossThreadReply.h"
#include "platform/threads/DetachedThread.h"

namespace {

// Pieces waiting beyond this are left to Complete, so that a disk slower than the network costs
// no more memory than this on top of the body.
constexpr qsizetype kMaxWaiting = 16 * 1024 * 1024;

// 0, or the errno of the failure.
int WriteAt(int fd, const char* data, qint64 size, qint64 offset) {
  while (size > 0) {
    const ssize_t written =
        ::pwrite(fd, data, static_cast<size_t>(size), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;  // no progress and no reason given
    data += written;
    size -= written;
    offset += written;
  }
  return 0;
}

// linkat never replaces a name: a taken one (a file, a folder, a planted link) gives EEXIST and
// the next name is tried.
int LinkUnderFreeName(int fd, int folder, QByteArray& name) {
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
  for (int n = 0; n < InstallerFiles::kMaxInstallerNames; ++n) {
    name = QFile::encodeName(InstallerFiles::InstallerName(n));
    // The descriptor itself can be linked only with CAP_DAC_READ_SEARCH; through /proc without.
    if (::linkat(fd, "", folder, name.constData(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != EEXIST &&
        ::linkat(AT_FDCWD, self.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0)
      return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace

// One file, shared by the writer and its thread; the descriptors go with the last of them.
struct InstallerWriter::Run {
  struct Piece {
    qint64 offset = 0;
    QByteArray bytes;
  };

  int fd = -1;
  int folder = -1;
  QString folderPath;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Piece> pieces;
  qsizetype waiting = 0;  // bytes in `pieces`
  qint64 received = 0;    // end of the last piece added
  bool continuous = true;
  std::vector<std::pair<qint64, qint64>> gaps;  // pieces left to Complete
  bool completed = false;
  bool wholeWritten = false;
  QByteArray whole;
  bool abandoned = false;
  std::function<void(const QString&, int)> publish;
  int error = 0;  // the thread's first failure

  ~Run() {
    if (fd >= 0) ::close(fd);
    if (folder >= 0) ::close(folder);
  }

  // The thread's side; `gaps`, `continuous`, `received` and `whole` no longer change.
  int WriteRest() const {
    const qint64 size = whole.size();
    if (!continuous || received > size) {
      if (::ftruncate(fd, 0) != 0) return errno;
      return WriteAt(fd, whole.constData(), size, 0);
    }
    for (const auto& [from, to] : gaps) {
      if (const int failure = WriteAt(fd, whole.constData() + from, to - from, from))
        return failure;
    }
    return WriteAt(fd, whole.constData() + received, size - received, received);
  }

  QString Publish(int& failure) {
    QByteArray name;
    failure = LinkUnderFreeName(fd, folder, name);
    if (failure != 0) return {};
    // A file open for writing cannot be started (ETXTBSY); some file systems report a failed
    // write only here.
    const int closed = ::close(std::exchange(fd, -1));
    if (closed != 0) {
      failure = errno;
      ::unlinkat(folder, name.constData(), 0);
      return {};
    }
    return QDir(folderPath).filePath(QFile::decodeName(name));
  }

  void Work() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] {
        return abandoned || !pieces.empty() || (completed && !wholeWritten) || publish;
      });
      if (abandoned) return;
      if (!pieces.empty()) {
        Piece piece = std::move(pieces.front());
        pieces.pop_front();
        waiting -= piece.bytes.size();
        lock.unlock();
        if (error == 0)
          error = WriteAt(fd, piece.bytes.constData(), piece.bytes.size(), piece.offset);
        piece = Piece();  // released here, not under the lock
        lock.lock();
        continue;
      }
      if (completed && !wholeWritten) {
        lock.unlock();
        if (error == 0) error = WriteRest();
        lock.lock();
        wholeWritten = true;
        continue;
      }
      const std::function<void(const QString&, int)> post = std::move(publish);
      lock.unlock();
      int failure = error;
      const QString path = failure == 0 ? Publish(failure) : QString();
      if (fd >= 0) ::close(std::exchange(fd, -1));
      ::close(std::exchange(folder, -1));
      post(path, failure);
      return;
    }
  }
};

std::unique_ptr<InstallerWriter> InstallerWriter::Open(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  if (InstallerFiles::UnnamedFilesRefused() || path.isEmpty() || path.contains('\0')) return {};
  auto run = std::make_shared<Run>();
  run->folderPath = folder;
  run->folder = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (run->folder < 0) return {};
  run->fd = ::openat(run->folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0700);
  if (run->fd < 0) return {};
  if (!StartDetachedThread([run] { run->Work(); })) return {};
  return std::unique_ptr<InstallerWriter>(new InstallerWriter(std::move(run)));
}

InstallerWriter::InstallerWriter(std::shared_ptr<Run> run) : run_(std::move(run)) {}

// A file being published is still given its name.
InstallerWriter::~InstallerWriter() {
  const std::lock_guard lock(run_->mutex);
  if (run_->publish) return;
  run_->abandoned = true;
  run_->wake.notify_one();
}

void InstallerWriter::Add(qint64 end, QByteArray piece) {
  Run& run = *run_;
  const std::lock_guard lock(run.mutex);
  if (run.completed || !run.continuous) return;
  const qint64 from = end - piece.size();
  if (from != run.received) {
    run.continuous = false;
    return;
  }
  run.received = end;
  if (piece.isEmpty()) return;
  if (run.waiting + piece.size() > kMaxWaiting) {
    if (!run.gaps.empty() && run.gaps.back().second == from)
      run.gaps.back().second = end;
    else
      run.gaps.emplace_back(from, end);
    return;
  }
  run.waiting += piece.size();
  run.pieces.push_back({from, std::move(piece)});
  run.wake.notify_one();
}

void InstallerWriter::Complete(QByteArray whole) {
  const std::lock_guard lock(run_->mutex);
  if (run_->completed) return;
  run_->completed = true;
  run_->whole = std::move(whole);
  run_->wake.notify_one();
}

void InstallerWriter::Publish(QObject* receiver,
                              std::function<void(const QString& path, int error)> done) {
  const CrossThreadReply reply(receiver);
  const std::lock_guard lock(run_->mutex);
  if (!run_->completed || run_->publish) return;
  run_->publish = [reply, done = std::move(done)](const QString& path, int error) {
    reply.Post([done, path, error] { done(path, error); });
  };
  run_->wake.notify_one();
}
