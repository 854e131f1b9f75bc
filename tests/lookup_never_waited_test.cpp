// Cancel, closing the update window and quitting while libcurl looks a host up: each returns at
// once, the look-ups still under way, and quitting ends the application with exit code 0.
#include <gtest/gtest.h>

#include <QtCore/qtestsupport_core.h>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "HangingResolver.h"
#include "app/App.h"
#include "app/MainWindow.h"
#include "support/MessageBoxRecorder.h"
#include "updater/UpdateWindow.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int kPatienceMs = 5000;  // a hang guard, not a timing assertion
const QString kNotes = u"http://notes.hang.test/notes.html"_s;
const QString kInstaller = u"http://installer.hang.test/install.exe"_s;

std::unique_ptr<App> app;

bool LookupsUnderWay(int count) {
  return QTest::qWaitFor([count] { return HangingLookupsUnderWay() >= count; }, kPatienceMs);
}

bool Activate(QWidget* window) {
  window->activateWindow();
  return QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }, kPatienceMs);
}

// An offer whose notes and installer hosts never resolve; Return presses Install.
UpdateWindow* OfferAndInstall(int lookupsBefore) {
  UpdateWindow* window = UpdateWindow::instance();
  window->Init(u"2.1"_s, kNotes, kInstaller, 1, u"00000000000000000000000000000000"_s);
  if (!Activate(window) || !LookupsUnderWay(lookupsBefore + 1)) return nullptr;
  QTest::keyClick(window, Qt::Key_Return);
  if (!LookupsUnderWay(lookupsBefore + 2)) return nullptr;
  return window;
}

TEST(LookupNeverWaited, CancelAndClosingTheWindowReturnAtOnce) {
  MessageBoxRecorder boxes;
  UpdateWindow* window = OfferAndInstall(0);
  ASSERT_NE(window, nullptr);
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_EQ(window->ControlCount(), 0);
  EXPECT_EQ(HangingLookupsUnderWay(), 2) << "Cancel waited for a look-up";

  window = UpdateWindow::instance();
  window->Init(u"2.2"_s, kNotes, kInstaller, 1, QString());
  ASSERT_TRUE(LookupsUnderWay(3));
  window->close();  // the close button
  EXPECT_EQ(HangingLookupsUnderWay(), 3) << "closing the window waited for a look-up";
  EXPECT_TRUE(boxes.texts().isEmpty());

  ReleaseHangingLookups();
  ASSERT_TRUE(QTest::qWaitFor([] { return HangingLookupsUnderWay() == 0; }, 15000));
  HoldHangingLookups();
}

TEST(LookupNeverWaited, QuitEndsAtOnceWithExitCodeZero) {
  int lookups = -1;
  QTimer::singleShot(0, [&lookups] {
    if (OfferAndInstall(0) == nullptr || !Activate(MainWindow::instance())) return;
    lookups = HangingLookupsUnderWay();
    QTest::keyClick(MainWindow::instance(), Qt::Key_Q, Qt::ControlModifier);  // "Beenden"
  });
  // The window system answers "never" with no exit at all; the guard keeps the test finite.
  QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });
  EXPECT_EQ(app->Run(), 0);
  EXPECT_EQ(lookups, 2);
  app.reset();  // what ends with the application (windows, sockets) ends here
  EXPECT_EQ(HangingLookupsUnderWay(), 2) << "quitting waited for a look-up";
  ReleaseHangingLookups();
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());  // a first launch: no feed search
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qunsetenv("http_proxy");
  qunsetenv("HTTP_PROXY");
  testing::InitGoogleTest(&argc, argv);
  app = std::make_unique<App>(argc, argv);
  const int result = RUN_ALL_TESTS();
  app.reset();
  return result;
}
