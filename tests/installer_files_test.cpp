/*
 * Tests the file and process helpers that install a downloaded installer, along with the writer
 * that builds it. The helpers pick the temporary folder from TMPDIR, create a new file only under
 * a free name, write it whole and close it, remove it, and start it. A file that cannot run must
 * report its system error. The writer takes the pieces of a body while they arrive, is given the
 * whole body, and is then asked to publish. Until then no name of it appears in the folder, and
 * afterwards no descriptor into the folder stays open. Several tests read /proc and use a file
 * size limit, so they rely on Linux.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <QtCore/qtestsupport_core.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/system/InstallerFiles.h"
#include "platform/system/InstallerWriter.h"
#include "support/FileSizeLimit.h"
#include "support/QtPrinters.h"

namespace {

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  // A file that cannot be opened reads as empty, which a comparison cannot tell apart from an
  // empty file.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
  file.close();
  // Permissions are set after the write, so a read-only file can still be filled first.
  ASSERT_TRUE(file.setPermissions(permissions));
}

// Waits (bounded) for another process to do something; the bound only stops a broken test.
template <typename Condition>
bool Eventually(Condition condition) {
  // 30 s, only a guard for a broken test; the condition is polled every 10 ms.
  QDeadlineTimer deadline(30000);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class InstallerFilesTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
  QTemporaryDir dir_;
};

TEST_F(InstallerFilesTest, TemporaryFolderFollowsTmpdir) {
  const QByteArray saved = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(dir_.path()));
  // The folder is expected in canonical form, with symlinks in its path resolved.
  EXPECT_EQ(InstallerFiles::TemporaryFolder(), QFileInfo(dir_.path()).canonicalFilePath());
  qputenv("TMPDIR", QFile::encodeName(Path("missing")));
  // A TMPDIR that names no existing folder gives an empty string rather than a fallback folder.
  EXPECT_EQ(InstallerFiles::TemporaryFolder(), QString());
  WriteFile(Path("plain"), "x", QFile::ReadOwner);
  qputenv("TMPDIR", QFile::encodeName(Path("plain")));
  // A TMPDIR naming a regular file is refused in the same way as a missing one.
  EXPECT_EQ(InstallerFiles::TemporaryFolder(), QString());
  qputenv("TMPDIR", saved);
}

TEST_F(InstallerFilesTest, NewFileIsCreatedForItsOwnerAndWrittenWhole) {
  const QString path = Path("install.exe");
  const int fd = InstallerFiles::CreateExclusive(path);
  ASSERT_GE(fd, 0);
  // The new descriptor must be close-on-exec, so a started installer does not inherit it.
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  QByteArray body(8 << 20, '\0');
  // An 8 MiB patterned body: comparing the file afterwards catches dropped, repeated or misplaced
  // bytes.
  for (qsizetype i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  EXPECT_TRUE(InstallerFiles::WriteAllAndClose(fd, body));
  EXPECT_EQ(ReadFile(path), body);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  // The 07777 mask also covers the setuid, setgid and sticky bits, so the mode must be exactly
  // owner read, write and execute.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(InstallerFilesTest, TakenNamesAndPlantedLinksAreNeverWrittenThrough) {
  WriteFile(Path("target"), "keep", QFile::ReadOwner | QFile::WriteOwner);
  WriteFile(Path("install.exe"), "existing", QFile::ReadOwner | QFile::WriteOwner);
  ASSERT_TRUE(QFile::link(Path("target"), Path("link-to-file.exe")));
  ASSERT_TRUE(QFile::link(Path("absent"), Path("dangling.exe")));
  ASSERT_TRUE(QDir().mkpath(Path("folder.exe")));
  ASSERT_TRUE(QFile::link(Path("folder.exe"), Path("link-to-folder.exe")));

  // Each taken kind is tried: a regular file, a symlink to a file, a dangling symlink, a folder
  // and a symlink to a folder.
  for (const char* name :
       {"install.exe", "link-to-file.exe", "dangling.exe", "folder.exe", "link-to-folder.exe"}) {
    errno = 0;
    EXPECT_EQ(InstallerFiles::CreateExclusive(Path(name)), -1) << name;
    // Every taken name fails with EEXIST, even the dangling link, whose target does not exist.
    EXPECT_EQ(errno, EEXIST) << name;
  }
  EXPECT_EQ(ReadFile(Path("install.exe")), "existing");
  EXPECT_EQ(ReadFile(Path("target")), "keep");
  // The dangling link's target was not created, so the create did not follow the link.
  EXPECT_FALSE(QFileInfo::exists(Path("absent")));
  EXPECT_TRUE(QDir(Path("folder.exe")).isEmpty());
}

TEST_F(InstallerFilesTest, PathsThatNameNoNewFileAreRefused) {
  const std::pair<QString, int> cases[] = {
      {Path("missing/install.exe"), ENOENT},
      {QString(), ENOENT},
      {Path("install.exe") + QChar(0) + QStringLiteral("x"), EINVAL},
  };
  for (const auto& [path, error] : cases) {
    errno = 0;
    EXPECT_EQ(InstallerFiles::CreateExclusive(path), -1);
    EXPECT_EQ(errno, error);
  }
  EXPECT_FALSE(QFileInfo::exists(Path("install.exe")));
}

TEST_F(InstallerFilesTest, FailedWriteOrCloseIsReported) {
  // A full disk.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  errno = 0;
  EXPECT_FALSE(InstallerFiles::WriteAllAndClose(full, "body"));
  EXPECT_EQ(errno, ENOSPC);
  // The descriptor is closed even when the write fails, so fcntl on it reports an invalid
  // descriptor.
  EXPECT_EQ(::fcntl(full, F_GETFD), -1) << "descriptor left open";

  // A folder opened read-only, so writing to it fails.
  const int readOnly = ::open(QFile::encodeName(dir_.path()).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  EXPECT_FALSE(InstallerFiles::WriteAllAndClose(readOnly, "body"));
  EXPECT_FALSE(InstallerFiles::WriteAllAndClose(-1, "body"));
  // An invalid descriptor is reported as EBADF.
  EXPECT_EQ(errno, EBADF);
}

TEST_F(InstallerFilesTest, RemoveFileRemovesOnlyWhatExists) {
  WriteFile(Path("partial.exe"), "part", QFile::ReadOwner | QFile::WriteOwner);
  EXPECT_TRUE(InstallerFiles::RemoveFile(Path("partial.exe")));
  EXPECT_FALSE(QFileInfo::exists(Path("partial.exe")));
  // Removing a name that no longer exists returns false.
  EXPECT_FALSE(InstallerFiles::RemoveFile(Path("partial.exe")));
}

TEST_F(InstallerFilesTest, LaunchRunsTheFileInItsOwnSessionAndReapsIt) {
  const QString marker = Path("ran");
  const QString script = Path("installer.sh");
  // Writes its process id and its session id, then moves the result into place in one step.
  QByteArray text =
      "#!/bin/sh\n"
      "echo \"$$ $(cut -d' ' -f6 /proc/$$/stat)\" > 'MARKER.tmp'\n"
      "mv 'MARKER.tmp' 'MARKER'\n";
  WriteFile(script, text.replace("MARKER", QFile::encodeName(marker)),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  // 0 means the start succeeded; the script runs on its own, so its result is awaited below.
  EXPECT_EQ(InstallerFiles::Launch(script), 0);
  ASSERT_TRUE(Eventually([&] { return QFileInfo::exists(marker); }));
  const QList<QByteArray> ids = ReadFile(marker).trimmed().split(' ');
  ASSERT_EQ(ids.size(), 2);
  // A process id equal to its session id means the script leads a session of its own.
  EXPECT_EQ(ids[0], ids[1]) << "not the leader of a session of its own";
  // Once it has ended, nothing of it is left: no zombie.
  const QString process = QStringLiteral("/proc/") + QString::fromLatin1(ids[0]);
  // The /proc entry disappears only once the ended process has been reaped, so its vanishing shows
  // that no zombie is left.
  EXPECT_TRUE(Eventually([&] { return !QFileInfo::exists(process); }));
}

TEST_F(InstallerFilesTest, FileThatCannotRunGivesTheSystemError) {
  WriteFile(Path("not-executable.exe"), "#!/bin/sh\nexit 0\n",
            QFile::ReadOwner | QFile::WriteOwner);
  WriteFile(Path("no-interpreter.exe"), "exit 0\n",
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ASSERT_TRUE(QDir().mkpath(Path("folder.exe")));
  // Each path is paired with the error number Launch is expected to return for it.
  const std::pair<QString, int> cases[] = {
      {Path("not-executable.exe"), EACCES},
      {Path("no-interpreter.exe"), ENOEXEC},  // no shell is tried
      {Path("folder.exe"), EACCES},
      {Path("missing.exe"), ENOENT},
      {QString(), ENOENT},
      {Path("no-interpreter.exe") + QChar(0), EINVAL},
  };
  for (const auto& [path, error] : cases)
    EXPECT_EQ(InstallerFiles::Launch(path), error) << path.toStdString();
}

// Which files of `folder` this process holds open, named or not.
QStringList OpenFilesIn(const QString& folder) {
  QStringList found;
  for (const QString& fd : QDir(QStringLiteral("/proc/self/fd"))
                               .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    char target[4096];
    const QByteArray link = "/proc/self/fd/" + fd.toLatin1();
    const ssize_t size = ::readlink(link.constData(), target, sizeof target);
    // A failed readlink returns -1; clamping to 0 gives an empty path that never matches the
    // folder.
    const QString path = QString::fromUtf8(target, size > 0 ? size : 0);
    // Unnamed files count as well, since their link text still starts with the folder they were
    // made in.
    if (path.startsWith(folder)) found << path;
  }
  return found;
}

class InstallerWriterTest : public InstallerFilesTest {
 protected:
  struct Published {
    bool done = false;
    QString path;
    // -1 marks that no outcome was reported, because a real outcome carries 0 or an error number.
    int error = -1;
  };
  // Completes the file with `whole` and publishes it, waiting for the outcome.
  Published CompleteAndPublish(InstallerWriter& writer, const QByteArray& whole) {
    Published result;
    // A receiver local to this call: the callback fills `result` by reference, so it must not run
    // after the function returns.
    QObject receiver;
    writer.Complete(whole);
    writer.Publish(&receiver, [&result](const QString& path, int error) {
      result = {true, path, error};
    });
    // qWaitFor processes events while it waits, which lets the publish callback be delivered.
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.done; }, 30000));
    return result;
  }
  QStringList Entries() const {
    // Lists every kind of entry, so a stray link, folder or special file would also show up.
    return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  }
};

QByteArray Patterned(qsizetype size, int seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  // A period of 251 bytes does not line up with power-of-two piece sizes, so a piece written at a
  // wrong offset changes the content.
  for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 251);
  return bytes;
}

TEST_F(InstallerWriterTest, FileHoldsTheWholeBodyHoweverThePiecesCame) {
  const QByteArray whole = Patterned(48 << 20, 1);
  const QByteArray other = Patterned(3 << 20, 2);
  struct Piece {
    qint64 from, to;
    const QByteArray* source;
  };
  const qint64 mib = 1 << 20;
  const struct {
    const char* name;
    std::vector<Piece> pieces;
  } cases[] = {
      {"in order, faster than a disk", {}},
      {"a prefix only", {{0, 5, &whole}}},
      {"a response that started over", {{0, 3, &other}, {0, 2, &whole}}},
      {"none", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<InstallerWriter> writer = InstallerWriter::Open(dir_.path());
    ASSERT_NE(writer, nullptr);
    std::vector<Piece> pieces = c.pieces;
    // Only the in-order case starts with 'i' and has no pieces, which tells it apart from "none".
    if (pieces.empty() && c.name[0] == 'i')
      for (qint64 at = 0; at < 48; ++at) pieces.push_back({at, at + 1, &whole});
    for (const Piece& piece : pieces)
      writer->Add(piece.to * mib,
                  piece.source->mid(piece.from * mib, (piece.to - piece.from) * mib));
    // Nothing may appear in the folder before Publish, whatever pieces were added.
    EXPECT_EQ(Entries(), QStringList()) << "visible before it was published";
    const Published published = CompleteAndPublish(*writer, whole);
    EXPECT_EQ(published.error, 0);
    EXPECT_EQ(published.path, Path("install.exe"));
    EXPECT_TRUE(ReadFile(Path("install.exe")) == whole);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Path("install.exe")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(OpenFilesIn(dir_.path()), QStringList()) << "still open once published";
    // Removing the file lets the next case publish under install.exe again.
    ASSERT_TRUE(QFile::remove(Path("install.exe")));
  }
}

TEST_F(InstallerWriterTest, TakenNamesAndPlantedLinksAreSkipped) {
  WriteFile(Path("target"), "keep", QFile::ReadOwner | QFile::WriteOwner);
  WriteFile(Path("install.exe"), "existing", QFile::ReadOwner | QFile::WriteOwner);
  // install1.exe links to a file, install2.exe dangles, and install3.exe is a folder, so
  // install4.exe is the first free name.
  ASSERT_TRUE(QFile::link(Path("target"), Path("install1.exe")));
  ASSERT_TRUE(QFile::link(Path("absent"), Path("install2.exe")));
  ASSERT_TRUE(QDir().mkpath(Path("install3.exe")));

  std::unique_ptr<InstallerWriter> writer = InstallerWriter::Open(dir_.path());
  ASSERT_NE(writer, nullptr);
  writer->Add(4, "body");
  const Published published = CompleteAndPublish(*writer, "body");
  EXPECT_EQ(published.error, 0);
  EXPECT_EQ(published.path, Path("install4.exe"));
  EXPECT_EQ(ReadFile(Path("install4.exe")), "body");
  EXPECT_EQ(ReadFile(Path("install.exe")), "existing");
  EXPECT_EQ(ReadFile(Path("target")), "keep");
  EXPECT_FALSE(QFileInfo::exists(Path("absent")));
  EXPECT_TRUE(QDir(Path("install3.exe")).isEmpty());
}

TEST_F(InstallerWriterTest, FailedWriteIsReportedAtPublishAndNamesNothing) {
  std::unique_ptr<InstallerWriter> writer;
  {
    // A 16-byte limit makes the write of the 4 KiB piece fail with EFBIG.
    const FileSizeLimit limit(16);
    ASSERT_TRUE(limit.Set());
    writer = InstallerWriter::Open(dir_.path());
    const QByteArray whole = Patterned(64 * 1024, 3);
    if (writer) {
      writer->Add(4096, whole.first(4096));
      const Published published = CompleteAndPublish(*writer, whole);
      // The write error is kept and reported at Publish, with an empty path.
      EXPECT_EQ(published.error, EFBIG);
      EXPECT_EQ(published.path, QString());
    }
  }
  // Checked after the limit is lifted, so Open must have succeeded under the limit for the checks
  // inside the block to have run.
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(Entries(), QStringList());
  // Polled, because descriptors may be closed after the outcome is reported.
  EXPECT_TRUE(Eventually([&] { return OpenFilesIn(dir_.path()).isEmpty(); }));
}

TEST_F(InstallerWriterTest, AnAbandonedFileLeavesNothing) {
  std::unique_ptr<InstallerWriter> writer = InstallerWriter::Open(dir_.path());
  ASSERT_NE(writer, nullptr);
  writer->Add(8 << 20, Patterned(8 << 20, 4));
  // While pieces are being written, the writer holds a descriptor into the folder.
  EXPECT_FALSE(OpenFilesIn(dir_.path()).isEmpty());
  writer.reset();
  // Destroying the writer without publishing closes its file, perhaps not at once, hence the poll;
  // no entry is left behind.
  EXPECT_TRUE(Eventually([&] { return OpenFilesIn(dir_.path()).isEmpty(); }));
  EXPECT_EQ(Entries(), QStringList());
}

TEST_F(InstallerWriterTest, NoWriterWhereNoUnnamedFileCanBeHad) {
  // A missing folder and an empty path both give no writer.
  EXPECT_EQ(InstallerWriter::Open(Path("missing")), nullptr);
  EXPECT_EQ(InstallerWriter::Open(QString()), nullptr);
  // With unnamed files refused, Open also gives no writer; the flag is reset right away so later
  // tests are not affected.
  InstallerFiles::SetUnnamedFilesRefused(true);
  EXPECT_EQ(InstallerWriter::Open(dir_.path()), nullptr);
  InstallerFiles::SetUnnamedFilesRefused(false);
  EXPECT_EQ(OpenFilesIn(dir_.path()), QStringList());
}

}  // namespace
