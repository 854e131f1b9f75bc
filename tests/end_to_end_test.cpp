// The whole road in one process, through the real application object: a second launch, the
// silent feed request, the offer in the update window, Install, the download with progress, the
// checks, the installer's start and the end of the event loop with exit code 0. The feed is
// served on the built-in feed host (FEED_HOST), which must be a free loopback address and port.
#include <gtest/gtest.h>

#include <QtCore/qtestsupport_core.h>
#include <QCryptographicHash>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/App.h"
#include "platform/core/Exceptions.h"
#include "platform/gui/ProgressBar.h"
#include "support/Appcast.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessageBoxRecorder.h"
#include "support/QtPrinters.h"
#include "updater/Preferences.h"
#include "updater/UpdateWindow.h"

namespace {

UpdateWindow* ShownUpdateWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<UpdateWindow*>(widget); window && window->isVisible())
      return window;
  return nullptr;
}

TEST(EndToEnd, SecondLaunchFindsDownloadsChecksAndStartsTheInstaller) {
  const std::string feedHost = FEED_HOST;
  const auto colon = feedHost.rfind(':');
  ASSERT_NE(colon, std::string::npos) << "FEED_HOST needs a port for this test";
  LoopbackHttpServer server(feedHost.substr(0, colon),
                            static_cast<std::uint16_t>(std::stoi(feedHost.substr(colon + 1))));
  ASSERT_TRUE(server.Listening()) << "cannot serve the built-in feed on " << feedHost;

  QTemporaryDir temp;
  const QString marker = temp.filePath(QStringLiteral("installer-ran"));
  qputenv("INSTALLER_MARKER", marker.toUtf8());
  // A script padded to a size that arrives in several pieces.
  const std::string installer =
      "#!/bin/sh\necho ran > \"$INSTALLER_MARKER\"\nexit 0\n" + std::string(512 * 1024, '#') + "\n";
  const QString md5 = QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromStdString(installer), QCryptographicHash::Md5)
          .toHex());
  HttpReply download = HttpReply::Text(200, installer, "application/octet-stream");
  download.chunkSize = 64 * 1024;
  download.chunkDelay = std::chrono::milliseconds(5);
  server.Script("/Vantorel/install.exe", download);
  const std::string version = std::string(APP_SHORT_VERSION) + ".1";
  server.Script(
      "/Vantorel/appcast.xml",
      HttpReply::Text(200,
                      Appcast({{.version = version,
                                .installerURL = server.Url("/Vantorel/install.exe").toStdString(),
                                .length = std::to_string(installer.size()),
                                .md5 = md5.toStdString()}}),
                      "application/rss+xml"));

  UpdaterEngine::SetSecondLaunchFlag(true);
  MessageBoxRecorder boxes;

  // The user: waits for the offer, clicks Install, watches the bar.
  bool clicked = false;
  qint32 progressSeen = 0;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    UpdateWindow* window = ShownUpdateWindow();
    if (!window) return;
    if (!clicked) {
      clicked = true;
      window->findChild<QPushButton*>(QStringLiteral("InstallButton"))->click();
    }
    progressSeen =
        std::max(progressSeen, window->findChild<ProgressBar*>(QStringLiteral("bar"))->Value());
  });
  user.start(1);
  QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });  // a hang guard

  const int exitCode = App::instance()->Run();

  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(clicked) << "no offer was shown";
  EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(u'\n').toStdString();
  ASSERT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(server.Requests()[0].Path(), "/Vantorel/appcast.xml");
  EXPECT_EQ(server.Requests()[1].Path(), "/Vantorel/install.exe");
  EXPECT_GT(progressSeen, 0);
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), QString::fromStdString(version));
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker); }, 20000))
      << "the installer did not run";
}

// Runs after the road above: once an exception has ended the application, it stays ended.
TEST(EndToEnd, ExceptionEscapingAHandlerIsReportedOnceAndEndsTheApplication) {
  MessageBoxRecorder boxes;
  QTimer::singleShot(0, [] { throw NilObjectException(); });
  QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });  // a hang guard
  EXPECT_EQ(QCoreApplication::exec(), EXIT_FAILURE);
  ASSERT_EQ(boxes.texts().size(), 1);
  EXPECT_TRUE(boxes.texts()[0].contains(u"NilObjectException")) << boxes.texts()[0].toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config;
  QTemporaryDir temp;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  qputenv("TMPDIR", temp.path().toUtf8());
  qunsetenv("http_proxy");
  qunsetenv("HTTP_PROXY");
  App app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
