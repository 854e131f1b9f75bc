#include <gtest/gtest.h>

#include <QtCore/qtestsupport_core.h>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "app/MainWindow.h"
#include "app/MenuBar1.h"
#include "platform/network/HostResolver.h"
#include "support/MessageBoxRecorder.h"
#include "support/QtPrinters.h"
#include "updater/Preferences.h"
#include "updater/UpdaterEngine.h"

namespace {

constexpr int kPatienceMs = 20000;  // a hang guard, not a timing assertion

// Counts paint events of the main window and its controls.
class PaintWatch : public QObject {
 public:
  PaintWatch() { QCoreApplication::instance()->installEventFilter(this); }
  ~PaintWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
  PaintWatch(const PaintWatch&) = delete;
  PaintWatch& operator=(const PaintWatch&) = delete;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && qobject_cast<MainWindow*>(widget->window())) ++count;
    }
    return false;
  }

  int count = 0;
};

class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // No test asks a real name server; a search at start-up finds no connection.
    SetHostResolverForTesting([](const QString&, const HostAnswer& answer) { answer({}); });
    window = MainWindow::instance();
    UpdaterEngine::Init(QStringLiteral("http://feeds.example.com/Vantorel/appcast.xml"));
  }
  void TearDown() override {
    SetHostResolverForTesting({});
    qunsetenv("http_proxy");
    if (window) window->close();
  }

  void Click(const char* name) {
    QPushButton* button = window->findChild<QPushButton*>(QLatin1String(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }

  QPointer<MainWindow> window;
  MessageBoxRecorder boxes;
};

TEST_F(MainWindowTest, OpensOnceWithItsButtonsTextsAndTheSharedMenuBar) {
  EXPECT_EQ(MainWindow::instance(), window.data());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Test Suite");
  EXPECT_EQ(window->menuBar()->actions(), MenuBar1::instance()->actions());
  QStringList captions;
  for (const char* name :
       {"PushButton1", "PushButton2", "PushButton3", "PushButton4", "PushButton5"}) {
    const QPushButton* button = window->findChild<QPushButton*>(QLatin1String(name));
    ASSERT_NE(button, nullptr) << name;
    captions << button->text();
    EXPECT_FALSE(button->isDefault()) << name;
  }
  EXPECT_EQ(captions, QStringList({"Check manual for updates", "Testcases", "Check Internet",
                                   "Check Proxy", "Reset Preferences"}));
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("StaticText2"))->text(),
            "This are a few internal tests");
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(MainWindowTest, CheckInternetSaysWhetherTheFeedHostResolves) {
  SetHostResolverForTesting([](const QString&, const HostAnswer& answer) { answer({}); });
  Click("PushButton3");
  ASSERT_TRUE(QTest::qWaitFor([this] { return boxes.texts().size() == 1; }, kPatienceMs));
  SetHostResolverForTesting([](const QString& name, const HostAnswer& answer) {
    answer(name == "feeds.example.com" ? QStringLiteral("192.0.2.7") : QString());
  });
  Click("PushButton3");
  ASSERT_TRUE(QTest::qWaitFor([this] { return boxes.texts().size() == 2; }, kPatienceMs));
  EXPECT_EQ(boxes.texts(),
            QStringList({"No Internet connection found.", "Internet connection found."}));
}

TEST_F(MainWindowTest, PaintsAndAnswersClicksWhileLookUpsWaitAndReportsEachAnswerOnce) {
  window->close();
  ASSERT_TRUE(QTest::qWaitFor([this] { return window.isNull(); }, kPatienceMs));
  std::vector<HostAnswer> held;
  SetHostResolverForTesting(
      [&held](const QString&, const HostAnswer& answer) { held.push_back(answer); });
  PaintWatch paints;
  // A second launch: its silent search waits on a name server that does not answer.
  UpdaterEngine::SetSecondLaunchFlag(true);
  window = MainWindow::instance();
  UpdaterEngine::Init(QStringLiteral("http://feeds.example.com/Vantorel/appcast.xml"));
  ASSERT_TRUE(QTest::qWaitFor([&paints] { return paints.count > 0; }, kPatienceMs));
  ASSERT_EQ(held.size(), 1u);

  UpdaterEngine::SetLastUpdateVersion(QStringLiteral("2.0"));
  Click("PushButton3");
  Click("PushButton1");
  Click("PushButton3");
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), "") << "cleared before the look-up";
  Click("PushButton5");
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("SecondLaunchFlag")), "false");
  QTest::qWait(20);
  EXPECT_TRUE(boxes.texts().isEmpty());
  ASSERT_EQ(held.size(), 4u);

  held[3](QStringLiteral("192.0.2.7"));
  held[2](QString());
  held[1](QString());
  held[3](QString());  // a second answer to one look-up is not a second outcome
  ASSERT_TRUE(QTest::qWaitFor([this] { return boxes.texts().size() >= 3; }, kPatienceMs));
  QTest::qWait(20);
  EXPECT_EQ(boxes.texts(),
            QStringList({"Internet connection found.", "No Internet connection available.",
                         "No Internet connection found."}));
}

TEST_F(MainWindowTest, CheckProxyShowsWhatTheSystemProxyGivesANewSocket) {
  struct {
    const char* environment;
    const char* shown;
  } const cases[] = {
      {nullptr, "No proxy"},
      {"http://proxy.example.net:8080/", "Proxy: proxy.example.net:8080"},
      {"http://user:secret@proxy.example.net:3128", "Proxy: proxy.example.net:3128"},
      {"http://alice:4711#secret@proxy.example.net:3128", "Proxy: proxy.example.net:3128"},
      {"proxy.example.net", "Proxy: proxy.example.net:0"}};
  for (const auto& c : cases) {
    boxes.clear();
    if (c.environment)
      qputenv("http_proxy", c.environment);
    else
      qunsetenv("http_proxy");
    Click("PushButton4");
    EXPECT_EQ(boxes.texts(), QStringList{QString::fromUtf8(c.shown)})
        << (c.environment ? c.environment : "(unset)");
  }
}

TEST_F(MainWindowTest, ResetPreferencesShowsNothing) {
  UpdaterEngine::SetLastUpdateVersion(QStringLiteral("3.0"));
  Click("PushButton5");
  EXPECT_TRUE(boxes.texts().isEmpty());
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("LastUpdateVersion")), "");
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("SecondLaunchFlag")), "false");
}

TEST_F(MainWindowTest, TestcasesReportOkAndLeaveTheirPreference) {
  Click("PushButton2");
  Click("PushButton2");
  EXPECT_EQ(boxes.texts(), QStringList({"OK", "OK"}));
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("test")), "1");
}

}  // namespace
