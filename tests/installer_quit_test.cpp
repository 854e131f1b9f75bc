// Quitting through the Quit menu item while the installer arrives or is being written, in a child
// process of the real application object: whatever the moment, no partial installer is left in
// the temporary folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/App.h"
#include "app/MenuBar1.h"
#include "platform/gui/ProgressBar.h"
#include "platform/system/InstallerFiles.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessageBoxRecorder.h"
#include "support/QtPrinters.h"
#include "updater/UpdateWindow.h"

namespace {

constexpr int kPatienceMs = 30000;  // a hang guard, not a timing assertion
constexpr qint64 kInstallerSize = 96 << 20;
const char* const kChildVariable = "INSTALLER_QUIT_CHILD";  // "download" or "file"
const char* const kFallbackVariable = "INSTALLER_QUIT_FALLBACK";

QStringList InstallerNames(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("install*")}, QDir::Files | QDir::System);
}

// The Quit item of the window's own menu bar.
QAction* QuitItem(QWidget& window) {
  auto* bar = window.findChild<QMenuBar*>();
  if (bar == nullptr) return nullptr;
  for (QAction* menu : bar->actions()) {
    if (menu->menu() == nullptr) continue;
    for (QAction* item : menu->menu()->actions())
      if (item->text() == QStringLiteral("Beenden")) return item;
  }
  return nullptr;
}

// In the child: offers a large installer, clicks Install and chooses Quit at the moment asked
// for: once the body has begun to arrive, or as soon as a file named install* shows.
int OfferInstallAndQuit(const QByteArray& moment) {
  if (qEnvironmentVariableIsSet(kFallbackVariable)) InstallerFiles::SetUnnamedFilesRefused(true);
  const std::string head = "#!/bin/sh\nexit 0\n" + std::string(1 << 20, '#') + "\n";
  HttpReply reply = HttpReply::Text(200, head, "application/octet-stream");
  reply.bodySize = kInstallerSize;
  reply.chunkSize = 1 << 20;
  reply.chunkDelay = std::chrono::milliseconds(moment == "download" ? 20 : 1);
  QCryptographicHash md5(QCryptographicHash::Md5);
  for (qint64 left = kInstallerSize; left > 0; left -= static_cast<qint64>(head.size()))
    md5.addData(QByteArrayView(head.data(), std::min<qint64>(left, qint64(head.size()))));
  LoopbackHttpServer server;
  server.Script("/install.exe", reply);
  MessageBoxRecorder boxes;

  MenuBar1::instance();
  UpdateWindow* window = UpdateWindow::instance();
  window->Init(QStringLiteral("2.0"), QString(), server.Url("/install.exe"),
               static_cast<qint32>(kInstallerSize), QString::fromLatin1(md5.result().toHex()));
  QAction* quit = QuitItem(*window);
  if (quit == nullptr) return 4;
  window->findChild<QPushButton*>(QStringLiteral("InstallButton"))->click();

  const QString folder = InstallerFiles::TemporaryFolder();
  auto* bar = window->findChild<ProgressBar*>(QStringLiteral("bar"));
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const bool now = moment == "download" ? bar->Value() > 0 : !InstallerNames(folder).isEmpty();
    if (now) quit->trigger();
  });
  watch.start(0);
  QTimer::singleShot(kPatienceMs, [] { QCoreApplication::exit(3); });
  const int code = QCoreApplication::exec();
  return boxes.texts().isEmpty() ? code : 5;
}

struct QuitCase {
  const char* name;
  const char* moment;
  bool fallback;
};

class InstallerQuitTest : public testing::TestWithParam<QuitCase> {};

TEST_P(InstallerQuitTest, LeavesNoPartialInstaller) {
  const QuitCase& c = GetParam();
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kChildVariable), QString::fromLatin1(c.moment));
  if (c.fallback) environment.insert(QString::fromLatin1(kFallbackVariable), QStringLiteral("1"));
  environment.insert(QStringLiteral("TMPDIR"), temp.path());
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(), {});
  ASSERT_TRUE(child.waitForFinished(2 * kPatienceMs));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  // 0: quit (or the installer started and the application quit).
  EXPECT_EQ(child.exitCode(), 0);

  const QStringList names = InstallerNames(temp.path());
  if (QByteArray(c.moment) == "download") {
    EXPECT_EQ(names, QStringList());
  }
  for (const QString& name : names)
    EXPECT_EQ(QFileInfo(temp.filePath(name)).size(), kInstallerSize) << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, InstallerQuitTest,
    testing::Values(QuitCase{"WhileArriving", "download", false},
                    QuitCase{"WhenTheFileShows", "file", false},
                    QuitCase{"WhileArrivingWithoutUnnamedFiles", "download", true},
                    QuitCase{"WhenTheFileShowsWithoutUnnamedFiles", "file", true}),
    [](const testing::TestParamInfo<QuitCase>& p) { return p.param.name; });

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qunsetenv("http_proxy");
  qunsetenv("HTTP_PROXY");
  const QByteArray moment = qgetenv(kChildVariable);
  QTemporaryDir config;
  if (moment.isEmpty()) qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  App app(argc, argv);
  if (!moment.isEmpty()) return OfferInstallAndQuit(moment);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
