// The installer write under a file-size limit smaller than the installer, in a child process of
// the real application object started with that limit: the write fails as any failed write does,
// instead of the process dying of SIGXFSZ part-way.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/App.h"
#include "platform/gui/MessageBox.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "updater/Preferences.h"
#include "updater/UpdateWindow.h"

namespace {

constexpr rlim_t kFileSizeLimit = 4096;
constexpr int kPatienceMs = 20000;  // a hang guard, not a timing assertion
const char* const kChildVariable = "FILE_SIZE_LIMIT_CHILD";

// In the child: offers a 64 KiB installer, clicks Install and prints each message box shown.
int OfferAndInstall() {
  const std::string installer = "#!/bin/sh\nexit 0\n" + std::string(64 * 1024, '#');
  const QString md5 = QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromStdString(installer), QCryptographicHash::Md5)
          .toHex());
  LoopbackHttpServer server;
  server.Script("/install.exe", HttpReply::Text(200, installer, "application/octet-stream"));
  SetMessageBoxPresenter([](const QString& text) {
    std::printf("BOX %s\n", text.toUtf8().constData());
    std::fflush(stdout);
    QCoreApplication::exit(0);
  });
  UpdateWindow* window = UpdateWindow::instance();
  window->Init(QStringLiteral("2.0"), QString(), server.Url("/install.exe"),
               static_cast<qint32>(installer.size()), md5);
  window->findChild<QPushButton*>(QStringLiteral("InstallButton"))->click();
  QTimer::singleShot(kPatienceMs, [] { QCoreApplication::exit(3); });
  const int code = QCoreApplication::exec();
  SetMessageBoxPresenter({});
  return code;
}

TEST(FileSizeLimit, AnInstallerBeyondTheLimitIsAFailedWrite) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  UpdaterEngine::SetLastUpdateVersion(QStringLiteral("2.0"));

  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
  environment.insert(QStringLiteral("TMPDIR"), temp.path());
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.setChildProcessModifier([] {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = kFileSizeLimit;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  child.start(QCoreApplication::applicationFilePath(), {});
  ASSERT_TRUE(child.waitForFinished(2 * kPatienceMs));

  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "the child died of a signal";
  EXPECT_EQ(child.exitCode(), 0);
  EXPECT_EQ(QString::fromUtf8(child.readAllStandardOutput()),
            "BOX Failed to write the updater to disc. No update was installed. \n");
  EXPECT_TRUE(QDir(temp.path()).entryList({QStringLiteral("install*")}, QDir::Files).isEmpty());
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), "");
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qunsetenv("http_proxy");
  qunsetenv("HTTP_PROXY");
  const bool child = qEnvironmentVariableIsSet(kChildVariable);
  QTemporaryDir config;
  // The child shares the parent's configuration folder, so the parent reads what it stored.
  if (!child) qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  App app(argc, argv);
  if (child) return OfferAndInstall();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
