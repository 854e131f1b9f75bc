#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/MainWindow.h"
#include "app/MenuBar1.h"
#include "platform/HostResolver.h"
#include "support/MessageBoxRecorder.h"
#include "support/QtPrinters.h"
#include "updater/Preferences.h"
#include "updater/UpdaterEngine.h"

namespace {

class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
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
  SetHostResolverForTesting([](const QString&) { return QString(); });
  Click("PushButton3");
  SetHostResolverForTesting([](const QString& name) {
    return name == "feeds.example.com" ? QStringLiteral("192.0.2.7") : QString();
  });
  Click("PushButton3");
  EXPECT_EQ(boxes.texts(),
            QStringList({"No Internet connection found.", "Internet connection found."}));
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
