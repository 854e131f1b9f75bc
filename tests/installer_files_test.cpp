#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/InstallerFiles.h"

namespace {

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
  file.close();
  ASSERT_TRUE(file.setPermissions(permissions));
}

// Waits (bounded) for another process to do something; the bound only stops a broken test.
template <typename Condition>
bool Eventually(Condition condition) {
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
  EXPECT_EQ(InstallerFiles::TemporaryFolder(), QFileInfo(dir_.path()).canonicalFilePath());
  qputenv("TMPDIR", QFile::encodeName(Path("missing")));
  EXPECT_EQ(InstallerFiles::TemporaryFolder(), QString());
  WriteFile(Path("plain"), "x", QFile::ReadOwner);
  qputenv("TMPDIR", QFile::encodeName(Path("plain")));
  EXPECT_EQ(InstallerFiles::TemporaryFolder(), QString());
  qputenv("TMPDIR", saved);
}

TEST_F(InstallerFilesTest, NewFileIsCreatedForItsOwnerAndWrittenWhole) {
  const QString path = Path("install.exe");
  const int fd = InstallerFiles::CreateExclusive(path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  QByteArray body(8 << 20, '\0');
  for (qsizetype i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  EXPECT_TRUE(InstallerFiles::WriteAllAndClose(fd, body));
  EXPECT_EQ(ReadFile(path), body);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(InstallerFilesTest, TakenNamesAndPlantedLinksAreNeverWrittenThrough) {
  WriteFile(Path("target"), "keep", QFile::ReadOwner | QFile::WriteOwner);
  WriteFile(Path("install.exe"), "existing", QFile::ReadOwner | QFile::WriteOwner);
  ASSERT_TRUE(QFile::link(Path("target"), Path("link-to-file.exe")));
  ASSERT_TRUE(QFile::link(Path("absent"), Path("dangling.exe")));
  ASSERT_TRUE(QDir().mkpath(Path("folder.exe")));
  ASSERT_TRUE(QFile::link(Path("folder.exe"), Path("link-to-folder.exe")));

  for (const char* name :
       {"install.exe", "link-to-file.exe", "dangling.exe", "folder.exe", "link-to-folder.exe"}) {
    errno = 0;
    EXPECT_EQ(InstallerFiles::CreateExclusive(Path(name)), -1) << name;
    EXPECT_EQ(errno, EEXIST) << name;
  }
  EXPECT_EQ(ReadFile(Path("install.exe")), "existing");
  EXPECT_EQ(ReadFile(Path("target")), "keep");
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
  EXPECT_EQ(::fcntl(full, F_GETFD), -1) << "descriptor left open";

  const int readOnly = ::open(QFile::encodeName(dir_.path()).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  EXPECT_FALSE(InstallerFiles::WriteAllAndClose(readOnly, "body"));
  EXPECT_FALSE(InstallerFiles::WriteAllAndClose(-1, "body"));
  EXPECT_EQ(errno, EBADF);
}

TEST_F(InstallerFilesTest, RemoveFileRemovesOnlyWhatExists) {
  WriteFile(Path("partial.exe"), "part", QFile::ReadOwner | QFile::WriteOwner);
  EXPECT_TRUE(InstallerFiles::RemoveFile(Path("partial.exe")));
  EXPECT_FALSE(QFileInfo::exists(Path("partial.exe")));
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

  EXPECT_EQ(InstallerFiles::Launch(script), 0);
  ASSERT_TRUE(Eventually([&] { return QFileInfo::exists(marker); }));
  const QList<QByteArray> ids = ReadFile(marker).trimmed().split(' ');
  ASSERT_EQ(ids.size(), 2);
  EXPECT_EQ(ids[0], ids[1]) << "not the leader of a session of its own";
  // Once it has ended, nothing of it is left: no zombie.
  const QString process = QStringLiteral("/proc/") + QString::fromLatin1(ids[0]);
  EXPECT_TRUE(Eventually([&] { return !QFileInfo::exists(process); }));
}

TEST_F(InstallerFilesTest, FileThatCannotRunGivesTheSystemError) {
  WriteFile(Path("not-executable.exe"), "#!/bin/sh\nexit 0\n",
            QFile::ReadOwner | QFile::WriteOwner);
  WriteFile(Path("no-interpreter.exe"), "exit 0\n",
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ASSERT_TRUE(QDir().mkpath(Path("folder.exe")));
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

}  // namespace
