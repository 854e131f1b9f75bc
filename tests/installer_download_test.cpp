/*
 * Drives the update window end to end against a loopback HTTP server. Each test offers an
 * installer with a length and an MD5 checksum, clicks Install, and runs the application event loop
 * until the application quits, a message box is shown, or a guard timer fires. The fixture points
 * TMPDIR at a fresh folder, where the installer is expected to land. It also passes a marker path
 * through the environment, so the shell-script installer can prove that it ran. A message-box
 * presenter records each text and ends the loop, so a test reads its outcome from the exit code
 * and the recorded boxes.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/qtestsupport_core.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "platform/gui/MessageBox.h"
#include "platform/gui/ProgressBar.h"
#include "platform/system/InstallerFiles.h"
#include "support/FileSizeLimit.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "updater/Preferences.h"
#include "updater/UpdateWindow.h"

namespace {

// The limit for every bounded wait here: RunUntilOutcome's guard timer and each qWaitFor.
constexpr int kPatienceMs = 20000;  // a hang guard, not a timing assertion
// Exit code the message-box presenter passes to QCoreApplication::exit, so RunUntilOutcome can
// tell a shown box from a normal quit (0).
constexpr int kBoxShown = -1;
// Exit code of the guard timer, so a hung test fails with a distinct value instead of blocking
// forever.
constexpr int kGaveUp = -2;

// Lower-case hex MD5 of the bytes, the form the window is given as the expected checksum; tests
// upper-case it to check that case is ignored.
QString Md5(const std::string& bytes) {
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                               QCryptographicHash::Md5)
          .toHex());
}

class InstallerDownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every later path, including the TMPDIR value, lives inside this folder, so a failed creation
    // must stop the test.
    ASSERT_TRUE(temp.isValid());
    // The previous value is kept so TearDown can restore it, since tests change TMPDIR.
    savedTmpdir_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.path().toUtf8());
    // The installer script writes to whatever path this variable names, so the marker's existence
    // shows that the downloaded file was started.
    qputenv("INSTALLER_MARKER", Marker().toUtf8());
    // Seeding the version lets tests tell failures that clear it (to "") from those that keep
    // "2.0".
    UpdaterEngine::SetLastUpdateVersion(QStringLiteral("2.0"));
    SetMessageBoxPresenter([this](const QString& text) {
      boxes << text;
      // Ending the event loop here makes RunUntilOutcome return as soon as a box would appear, so
      // nothing waits on user input.
      QCoreApplication::exit(kBoxShown);
    });
  }
  void TearDown() override {
    // Tests that switch to the fallback without unnamed files must not leak that setting into
    // later tests.
    InstallerFiles::SetUnnamedFilesRefused(false);
    SetMessageBoxPresenter({});
    // The QPointer is null once the window has been destroyed; a window whose controls are already
    // gone has closed itself and is not closed twice.
    if (window && window->ControlCount() > 0) window->Close();
    qputenv("TMPDIR", savedTmpdir_);
  }

  QString Marker() const { return temp.filePath(QStringLiteral("marker")); }

  // Offers the installer that the server answers at /install.exe and clicks Install.
  void OfferAndInstall(const HttpReply& reply, qint32 length, const QString& checksum) {
    // The server answers only this path, so the URL passed to Init must match it.
    server.Script("/install.exe", reply);
    // The window is a shared instance; each Init sets the offered version, URL, length and
    // checksum for that round.
    window = UpdateWindow::instance();
    window->Init(QStringLiteral("2.0"), QString(), server.Url("/install.exe"), length, checksum);
    Button("InstallButton")->click();
  }
  void OfferAndInstall(const std::string& body, qint32 length, const QString& checksum) {
    OfferAndInstall(HttpReply::Text(200, body, "application/octet-stream"), length, checksum);
  }

  // Runs the application's event loop until it is told to quit (its exit code) or a message box
  // is shown (kBoxShown). QCoreApplication::exec, unlike a local loop, may run again after a
  // quit.
  static int RunUntilOutcome() {
    // A local single-shot timer, so the guard is stopped and destroyed when the function returns
    // and cannot end a later loop.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kGaveUp); });
    guard.start(kPatienceMs);
    return QCoreApplication::exec();
  }

  QPushButton* Button(const char* name) const {
    // Controls are looked up by object name, so a rename of InstallButton, CancelButton or bar
    // breaks these lookups (null pointer).
    return window->findChild<QPushButton*>(QLatin1String(name));
  }
  ProgressBar* Bar() const { return window->findChild<ProgressBar*>(QStringLiteral("bar")); }

  QStringList InstallerFiles() const {
    // The System flag widens the listing beyond regular files, so leftovers that are not plain
    // files also count as installer files.
    return QDir(temp.path()).entryList({QStringLiteral("install*")}, QDir::Files | QDir::System);
  }

  // Files of the temporary folder that this process holds open, named or not.
  QStringList OpenFilesInTemp() const {
    QStringList found;
    for (const QString& fd :
         QDir(QStringLiteral("/proc/self/fd"))
             .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
      // readlink does not add a terminator, so the returned size bounds the string below.
      char target[4096];
      const QByteArray link = "/proc/self/fd/" + fd.toLatin1();
      const ssize_t size = ::readlink(link.constData(), target, sizeof target);
      // A failed readlink returns -1; clamping to 0 turns it into an empty path that never matches
      // the folder.
      const QString path = QString::fromUtf8(target, size > 0 ? size : 0);
      // The entry for the directory listing itself points under /proc, so only descriptors into
      // the test folder are counted.
      if (path.startsWith(temp.path())) found << path;
    }
    return found;
  }

  void ExpectStillDownloading() const {
    // After a click, and also after a failed download, the window is expected to keep the disabled
    // Install button with this label and to keep the progress bar shown.
    EXPECT_FALSE(Button("InstallButton")->isEnabled());
    EXPECT_EQ(Button("InstallButton")->text(), "Downloading...");
    EXPECT_TRUE(Bar()->isVisibleTo(window));
  }

  QTemporaryDir temp;
  LoopbackHttpServer server;
  // QPointer turns null when the window is deleted, which the cancel tests poll for.
  QPointer<UpdateWindow> window;
  QStringList boxes;

 private:
  QByteArray savedTmpdir_;
};

// A shell script whose only effect is to write to the marker, so running it leaves a file the test
// can wait for.
const std::string kInstaller = "#!/bin/sh\necho ran > \"$INSTALLER_MARKER\"\n";
const char kLengthMessage[] = "Failed to download file. We got less bytes than we should.";
const char kChecksumMessage[] = "Failed to download file. The file does not match the checksum.";

TEST_F(InstallerDownloadTest, VerifiedInstallerIsWrittenStartedAndTheApplicationQuits) {
  // Running twice also shows that a second download does not overwrite the first file.
  for (const bool upperCase : {false, true}) {
    SCOPED_TRACE(upperCase ? "upper-case checksum" : "lower-case checksum");
    // The marker from the first round would otherwise satisfy the wait in the second.
    QFile::remove(Marker());
    const QString md5 = upperCase ? Md5(kInstaller).toUpper() : Md5(kInstaller);
    OfferAndInstall(kInstaller, static_cast<qint32>(kInstaller.size()), md5);
    ExpectStillDownloading();
    // 0 means the application quit by itself after starting the installer; neither a box nor the
    // guard ended the loop.
    EXPECT_EQ(RunUntilOutcome(), 0);
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(Bar()->Value(), 100);
    // The window is expected to send a plain HTTP/1.0 GET for the offered path.
    EXPECT_EQ(server.Requests().back().requestLine, "GET /install.exe HTTP/1.0");
    ASSERT_TRUE(QTest::qWaitFor([this] { return QFile::exists(Marker()); }, kPatienceMs))
        << "the installer did not run";
    // A successful install keeps the offered version recorded.
    EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), "2.0");
    window->Close();
  }
  // The first run wrote install.exe; the second found it taken and left it alone.
  EXPECT_EQ(InstallerFiles(), QStringList({"install.exe", "install1.exe"}));
  QFile written(temp.filePath(QStringLiteral("install1.exe")));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll().toStdString(), kInstaller);
  struct stat info {};
  ASSERT_EQ(::stat(temp.filePath(QStringLiteral("install1.exe")).toUtf8().constData(), &info), 0);
  // Only the owner may read, write and run the written installer.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// One refused download: the server's reply, how the offered length differs from it, which checksum
// is offered, and the one box expected.
struct RefusedCase {
  const char* name;
  int status;
  std::string body;
  // Offer length minus the body's: +1 offers one byte more than is sent, so the body is short, and
  // -1 makes the body one byte long.
  int lengthDelta;   // the offer's length minus the body's
  int checksumKind;  // 0 right, 1 empty, 2 wrong
  const char* message;
};

class RefusedDownloadTest : public InstallerDownloadTest,
                            public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedDownloadTest, ShowsWhyAndWritesNothing) {
  const RefusedCase& c = GetParam();
  // Case 2 hashes the installer plus one byte, so the checksum is well formed but does not match.
  const QString checksum = c.checksumKind == 0   ? Md5(kInstaller)
                           : c.checksumKind == 1 ? QString()
                                                 : Md5(kInstaller + "x");
  OfferAndInstall(HttpReply::Text(c.status, c.body, "text/html"),
                  static_cast<qint32>(kInstaller.size()) + c.lengthDelta, checksum);
  // Every refused case must end in a box rather than a quit, so the installer is never started.
  EXPECT_EQ(RunUntilOutcome(), kBoxShown);
  EXPECT_EQ(boxes, QStringList{QString::fromUtf8(c.message)});
  // A refused body leaves no install* file behind.
  EXPECT_TRUE(InstallerFiles().isEmpty());
  // Refusals for length or checksum keep the last version, unlike write and network failures.
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), "2.0");
  ExpectStillDownloading();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedDownloadTest,
    testing::Values(RefusedCase{"OneByteShort", 200, kInstaller, 1, 0, kLengthMessage},
                    RefusedCase{"OneByteLong", 200, kInstaller, -1, 0, kLengthMessage},
                    RefusedCase{"NoChecksum", 200, kInstaller, 0, 1, kChecksumMessage},
                    RefusedCase{"WrongChecksum", 200, kInstaller, 0, 2, kChecksumMessage},
                    RefusedCase{"ErrorPage", 404, "<html>Not found</html>", 0, 0, kLengthMessage}),
    [](const testing::TestParamInfo<RefusedCase>& p) { return p.param.name; });

TEST_F(InstallerDownloadTest, InstallerThatArrivesInManyPiecesIsTestedAsAWhole) {
  // A script padded past one piece, and a body that differs from it in one byte of the middle.
  const std::string installer = kInstaller + "#" + std::string(200 * 1024, 'x') + "\n";
  std::string altered = installer;
  // One byte in the middle, far from either end, changes the hash but not the length, so only the
  // checksum can catch it.
  altered[altered.size() / 2] = 'y';
  for (const bool same : {false, true}) {
    SCOPED_TRACE(same ? "the offered body" : "one byte changed");
    HttpReply pieces = HttpReply::Text(200, same ? installer : altered, "application/octet-stream");
    pieces.chunkSize = 4096;
    pieces.chunkDelay = std::chrono::milliseconds(1);
    // An upper-case checksum, which must still match the lower-case digest of the body.
    OfferAndInstall(pieces, static_cast<qint32>(installer.size()), Md5(installer).toUpper());
    if (same) {
      EXPECT_EQ(RunUntilOutcome(), 0);
      EXPECT_TRUE(boxes.isEmpty());
      // The application quitting precedes the installer run, so the marker is polled rather than
      // checked at once.
      EXPECT_TRUE(QTest::qWaitFor([this] { return QFile::exists(Marker()); }, kPatienceMs));
    } else {
      EXPECT_EQ(RunUntilOutcome(), kBoxShown);
      EXPECT_EQ(boxes, QStringList{kChecksumMessage});
      EXPECT_TRUE(InstallerFiles().isEmpty());
      // The failed round leaves the window open in its downloading state; closing it and clearing
      // the boxes lets the second round start clean.
      window->Close();
      boxes.clear();
    }
  }
}

TEST_F(InstallerDownloadTest, TakenNamesAndPlantedLinksAreNeverWrittenThrough) {
  // The symlink's target lives outside the download folder, so writing through the link would be
  // seen in a file the window never names.
  QTemporaryDir elsewhere;
  const QString victim = elsewhere.filePath(QStringLiteral("victim"));
  {
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("precious");
    // install.exe is taken by a regular file and install1.exe by a symlink, so the first free name
    // is install2.exe.
    QFile taken(temp.filePath(QStringLiteral("install.exe")));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("older installer");
  }
  ASSERT_TRUE(QFile::link(victim, temp.filePath(QStringLiteral("install1.exe"))));

  OfferAndInstall(kInstaller, static_cast<qint32>(kInstaller.size()), Md5(kInstaller));
  EXPECT_EQ(RunUntilOutcome(), 0);
  // The download skips both taken names and uses the next numbered name.
  EXPECT_TRUE(QFile::exists(temp.filePath(QStringLiteral("install2.exe"))));
  QFile file(victim);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Content unchanged shows that nothing was written through the planted link.
  EXPECT_EQ(file.readAll(), "precious");
  QFile taken(temp.filePath(QStringLiteral("install.exe")));
  ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
  EXPECT_EQ(taken.readAll(), "older installer");
}

TEST_F(InstallerDownloadTest, MissingTemporaryFolderClearsVersionOfferedLast) {
  // TMPDIR points at a folder that does not exist, so there is nowhere to write the installer.
  qputenv("TMPDIR", temp.filePath(QStringLiteral("gone")).toUtf8());
  OfferAndInstall(kInstaller, static_cast<qint32>(kInstaller.size()), Md5(kInstaller));
  EXPECT_EQ(RunUntilOutcome(), kBoxShown);
  // The expected text ends with a space, and the comparison is exact.
  EXPECT_EQ(boxes, QStringList{"Failed to write the updater to disc. No update was installed. "});
  // A failure to write clears the last update version to an empty string.
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), "");
  EXPECT_FALSE(QFile::exists(Marker()));
}

TEST_F(InstallerDownloadTest, FailedWriteRemovesThePartialFileAndStartsNothing) {
  // A file size limit below the installer's size makes the write fail part-way (EFBIG).
  int outcome = 0;
  {
    // The limit holds only inside this block, so the checks below can write files again.
    const FileSizeLimit limit(16);
    ASSERT_TRUE(limit.Set());
    OfferAndInstall(kInstaller, static_cast<qint32>(kInstaller.size()), Md5(kInstaller));
    outcome = RunUntilOutcome();
  }

  EXPECT_EQ(outcome, kBoxShown);
  EXPECT_EQ(boxes, QStringList{"Failed to write the updater to disc. No update was installed. "});
  // The partly written file must not remain under any install* name.
  EXPECT_TRUE(InstallerFiles().isEmpty());
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), "");
  // A short pause gives an installer that was started by mistake time to write the marker before
  // its absence is checked.
  QTest::qWait(100);
  EXPECT_FALSE(QFile::exists(Marker()));
}

TEST_F(InstallerDownloadTest, InstallerNameShowsOnlyOnceTheFileIsWholeAndVerified) {
  // Non-blocking, so the read loop below ends with EAGAIN once the queued events are drained,
  // instead of waiting.
  const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(events, 0);
  // IN_MOVED_TO is watched too, so a file renamed into place under the final name would also show
  // up and fail the check.
  ASSERT_GE(::inotify_add_watch(events, temp.path().toUtf8().constData(),
                                IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO),
            0);
  // About 8 MiB in 256 KiB chunks, so a file written under its final name would produce many
  // IN_MODIFY events.
  const std::string installer = kInstaller + "#" + std::string(8 << 20, 'x') + "\n";
  HttpReply pieces = HttpReply::Text(200, installer, "application/octet-stream");
  pieces.chunkSize = 256 * 1024;
  OfferAndInstall(pieces, static_cast<qint32>(installer.size()), Md5(installer));
  EXPECT_EQ(RunUntilOutcome(), 0);
  EXPECT_TRUE(QTest::qWaitFor([this] { return QFile::exists(Marker()); }, kPatienceMs));

  // The name is made once, for a finished file: nothing is written or closed under it.
  QList<uint32_t> seen;
  // Aligned for inotify_event, because records are read in place by casting offsets into this
  // buffer.
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t size; (size = ::read(events, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events without a name concern the watched folder itself; only events for install.exe are
      // kept.
      if (event->len > 0 && QByteArray(event->name) == "install.exe") seen << event->mask;
      // Each record is a fixed header followed by len bytes of padded name, so this step lands on
      // the next header.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(events);
  // The only event for the final name is its creation; a write, a close after writing or a move
  // under that name would add entries here.
  EXPECT_EQ(seen, QList<uint32_t>{IN_CREATE});
  QFile written(temp.filePath(QStringLiteral("install.exe")));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // The file under that name must still hold the full 8 MiB body.
  EXPECT_TRUE(written.readAll().toStdString() == installer);
}

// One row per failure: the offer's length change, whether the checksum is wrong, the one box
// expected, and the version left afterwards.
struct WriteErrorCase {
  const char* name;
  int lengthDelta;
  bool wrongChecksum;
  const char* message;
  const char* versionAfter;
};

// A write that fails while the body arrives is reported where the write stands, after the length
// and checksum tests, with or without unnamed files.
TEST_F(InstallerDownloadTest, WriteErrorIsReportedOnlyAfterLengthAndChecksumPass) {
  const WriteErrorCase cases[] = {
      {"length", 1, false, kLengthMessage, "2.0"},
      {"checksum", 0, true, kChecksumMessage, "2.0"},
      {"write", 0, false, "Failed to write the updater to disc. No update was installed. ", ""},
  };
  // 256 KiB, far above the 16-byte size limit set below, so the write always fails while the body
  // arrives.
  const std::string installer = kInstaller + "#" + std::string(256 * 1024, 'x') + "\n";
  for (const bool fallback : {false, true}) {
    // The same cases run with unnamed files available and with them refused, which forces the
    // other way of writing.
    InstallerFiles::SetUnnamedFilesRefused(fallback);
    for (const WriteErrorCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (fallback ? " without unnamed files" : ""));
      // The version and the boxes are reset, because the write case clears the version and each
      // case adds a box.
      UpdaterEngine::SetLastUpdateVersion(QStringLiteral("2.0"));
      boxes.clear();
      HttpReply pieces = HttpReply::Text(200, installer, "application/octet-stream");
      // 16 KiB chunks make the write fail on an early piece, long before the body is complete.
      pieces.chunkSize = 16 * 1024;
      int outcome = 0;
      {
        const FileSizeLimit limit(16);
        ASSERT_TRUE(limit.Set());
        OfferAndInstall(pieces, static_cast<qint32>(installer.size()) + c.lengthDelta,
                        c.wrongChecksum ? Md5(installer + "x") : Md5(installer));
        outcome = RunUntilOutcome();
      }
      EXPECT_EQ(outcome, kBoxShown);
      EXPECT_EQ(boxes, QStringList{QString::fromUtf8(c.message)});
      // Only the pure write case clears the version; when the length or checksum fails, its
      // message wins and the version stays "2.0".
      EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), QString::fromUtf8(c.versionAfter));
      EXPECT_TRUE(InstallerFiles().isEmpty());
      ExpectStillDownloading();
      window->Close();
    }
  }
  // Descriptors may be closed after the box is shown, so this is polled; none may stay open into
  // the temp folder after all six runs.
  EXPECT_TRUE(QTest::qWaitFor([this] { return OpenFilesInTemp().isEmpty(); }, kPatienceMs));
  EXPECT_FALSE(QFile::exists(Marker()));
}

TEST_F(InstallerDownloadTest, CancelWhileTheBodyArrivesLeavesNoFile) {
  for (const bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "without unnamed files" : "unnamed file");
    InstallerFiles::SetUnnamedFilesRefused(fallback);
    // 1 MiB in 16 KiB chunks every 10 ms takes well over half a second, leaving time to cancel
    // mid-body.
    HttpReply slow = HttpReply::Text(200, std::string(1 << 20, 'x'), "application/octet-stream");
    slow.chunkSize = 16 * 1024;
    slow.chunkDelay = std::chrono::milliseconds(10);
    // The checksum never matters, because the download is cancelled before the body is complete.
    OfferAndInstall(slow, 1 << 20, Md5(kInstaller));
    // Progress above zero shows that body bytes have arrived, so the cancel happens while a file
    // is being written.
    ASSERT_TRUE(QTest::qWaitFor([this] { return Bar()->Value() > 0; }, kPatienceMs));
    Button("CancelButton")->click();
    // Cancelling deletes the window, which nulls the QPointer.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window.isNull(); }, kPatienceMs));
    EXPECT_TRUE(QTest::qWaitFor([this] { return OpenFilesInTemp().isEmpty(); }, kPatienceMs))
        << OpenFilesInTemp().join(' ').toStdString();
    EXPECT_TRUE(InstallerFiles().isEmpty());
    // Cancelling is quiet: no box is shown.
    EXPECT_TRUE(boxes.isEmpty());
  }
}

TEST_F(InstallerDownloadTest, StartErrorIsShownWithItsCodeAndTheFileStays) {
  // A file with no interpreter line cannot be started directly, so starting it fails with ENOEXEC.
  const std::string notAProgram = "plain text, no interpreter line\n";
  OfferAndInstall(notAProgram, static_cast<qint32>(notAProgram.size()), Md5(notAProgram));
  EXPECT_EQ(RunUntilOutcome(), kBoxShown);
  EXPECT_EQ(boxes,
            QStringList{QStringLiteral("Failed to launch the updater. Error %1").arg(ENOEXEC)});
  // A file that passed its checks stays in place even when it cannot be started.
  EXPECT_EQ(InstallerFiles(), QStringList{"install.exe"});
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), "2.0");
}

TEST_F(InstallerDownloadTest, NetworkErrorIsShownAndClearsVersionOfferedLast) {
  // The server is destroyed at the end of the block, so its URL points at a loopback port where
  // nothing listens any more.
  QString refused;
  {
    LoopbackHttpServer gone;
    refused = gone.Url("/install.exe");
  }
  window = UpdateWindow::instance();
  // The offer is built by hand, because OfferAndInstall would script a live server; the length is
  // never reached.
  window->Init(QStringLiteral("2.0"), QString(), refused, 10, Md5(kInstaller));
  Button("InstallButton")->click();
  EXPECT_EQ(RunUntilOutcome(), kBoxShown);
  // The network error's code is shown in the box as given.
  EXPECT_EQ(boxes, QStringList{"Download failed with a network error: 102"});
  // A network failure clears the last update version, like a write failure.
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), "");
  ExpectStillDownloading();
}

TEST_F(InstallerDownloadTest, CancelDuringTransferClosesQuietly) {
  HttpReply slow = HttpReply::Text(200, kInstaller, "application/octet-stream");
  // The reply waits 3 s before answering, so the cancel happens while the request is still
  // pending.
  slow.delay = std::chrono::milliseconds(3000);
  OfferAndInstall(slow, static_cast<qint32>(kInstaller.size()), Md5(kInstaller));
  // The cancel is clicked only once the server has received the request, so a transfer is really
  // in flight.
  ASSERT_TRUE(QTest::qWaitFor([this] { return server.RequestCount() == 1; }, kPatienceMs));
  Button("CancelButton")->click();
  // Cancelling hides the window and removes its controls right away, before the transfer has
  // ended.
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->ControlCount(), 0);
  // The server's reply is allowed to finish, so any late event from that transfer reaches the
  // window before the checks.
  ASSERT_TRUE(QTest::qWaitFor([this] { return server.FinishedCount() == 1; }, kPatienceMs));
  QTest::qWait(100);
  EXPECT_TRUE(boxes.isEmpty());
  // A cancel keeps the last update version, unlike network or write failures.
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), "2.0");
  EXPECT_TRUE(InstallerFiles().isEmpty());
}

TEST_F(InstallerDownloadTest, EventsAfterTheCloseButtonChangeNothing) {
  // Progress arrives, then the window is closed, then the transfer breaks off.
  HttpReply cut = HttpReply::Text(200, std::string(64 * 1024, 'x'), "application/octet-stream");
  // 1 KiB every 20 ms, and the server cuts the connection after 16 KiB of the 64 KiB body.
  cut.chunkSize = 1024;
  cut.chunkDelay = std::chrono::milliseconds(20);
  cut.cutAfter = 16 * 1024;
  OfferAndInstall(cut, 64 * 1024, Md5(kInstaller));
  ASSERT_TRUE(QTest::qWaitFor([this] { return Bar()->Value() > 0; }, kPatienceMs));
  // QWidget::close, as the title-bar close button does, and not the window's own Close.
  window->close();
  // Closing removes the controls at once, while the transfer is still under way.
  EXPECT_EQ(window->ControlCount(), 0);
  ASSERT_TRUE(QTest::qWaitFor([this] { return server.FinishedCount() == 1; }, kPatienceMs));
  // Extra time for the cut connection's error to be delivered; the closed window must not turn it
  // into a box or a version change.
  QTest::qWait(200);
  EXPECT_TRUE(boxes.isEmpty());
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), "2.0");
  // Once its transfer has ended the closed window is released.
  EXPECT_TRUE(QTest::qWaitFor([this] { return window.isNull(); }, kPatienceMs));
}

TEST_F(InstallerDownloadTest, ProgressMovesTheBarByTheShareReceived) {
  window = UpdateWindow::instance();
  // An empty offer is enough here, because only the progress slot is driven.
  window->Init(QStringLiteral("2.0"), QString(), QString(), 0, QString());
  struct {
    qint32 received, total, value;
  } const cases[] = {{50, 200, 25}, {1, 3, 33},   {200, 200, 100}, {300, 200, 150},
                     {7, 0, 150},   {7, -5, 150}, {0, 200, 0},     {2147483647, 2147483647, 100}};
  for (const auto& c : cases) {
    // The progress slot is called directly, so no network is involved.
    window->sock_ReceiveProgress(c.received, c.total, QByteArray());
    EXPECT_EQ(Bar()->Value(), c.value) << c.received << " of " << c.total;
  }
}

}  // namespace
