// Start-up through the real application object: the updater starts once the main window's first
// frame is out, and the user's first input, should it come sooner, starts it before the input
// reaches a control.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/App.h"
#include "app/MainWindow.h"
#include "platform/network/HostResolver.h"
#include "support/MessageBoxRecorder.h"
#include "updater/UpdaterEngine.h"

namespace {

// Notes what the updater had been given when an event reached the watched object.
class StartWatch : public QObject {
 public:
  explicit StartWatch(QEvent::Type type) : type_(type) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_ && !seen) {
      seen = true;
      urlThen = UpdaterEngine::URL;
    }
    return false;
  }
  bool seen = false;
  QString urlThen;

 private:
  QEvent::Type type_;
};

TEST(AppStart, FirstInputFindsTheUpdaterStarted) {
  SetHostResolverForTesting([](const QString&, const HostAnswer&) {});  // never answers
  MessageBoxRecorder boxes;
  MainWindow* window = MainWindow::instance();
  auto* button = window->findChild<QPushButton*>(QStringLiteral("PushButton5"));
  ASSERT_NE(button, nullptr);
  StartWatch press(QEvent::MouseButtonPress);
  button->installEventFilter(&press);

  bool startedBeforeInput = true;
  QTimer::singleShot(0, [&] {
    // The first turn of the event loop: no frame yet, so the updater waits.
    startedBeforeInput = !UpdaterEngine::URL.isEmpty();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      button->mapTo(window, button->rect().center()));
    QTimer::singleShot(200, [] { QCoreApplication::exit(0); });
  });
  EXPECT_EQ(App::instance()->Run(), 0);
  if (startedBeforeInput) GTEST_SKIP() << "the frame came before the first turn of the loop";
  ASSERT_TRUE(press.seen) << "the press did not reach the button";
  EXPECT_FALSE(press.urlThen.isEmpty()) << "the press reached the button before Init";
  EXPECT_TRUE(boxes.texts().isEmpty());
  SetHostResolverForTesting({});
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  App app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
