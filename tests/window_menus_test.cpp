// The shared menus in every window and the windows' designed content, under a real X server:
// driven as a user does, through the menus and the keyboard of the active window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/MainWindow.h"
#include "app/MenuBar1.h"
#include "platform/gui/HTMLViewer.h"
#include "support/RunTests.h"
#include "support/XvfbDisplay.h"
#include "updater/UpdateWindow.h"

using namespace Qt::StringLiterals;

namespace {

// Asks for activation and waits up to five seconds until Qt reports this window as the active one.
// A false result lets callers assert, since the key clicks below go to
// QApplication::activeWindow().
bool Activate(QWidget* window) {
  window->activateWindow();
  return QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }, 5000);
}

QMenuBar* BarOf(QWidget* window) {
  // Only a direct child counts, so a menu bar placed deeper in the widget tree is not found and
  // the result is null.
  return window->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
}

// Opens a menu of the window's menu bar by its caption and clicks one of its items.
void ChooseFromMenu(QWidget* window, const QString& menuCaption, const QString& itemCaption) {
  QMenuBar* bar = BarOf(window);
  ASSERT_NE(bar, nullptr);
  QAction* menuAction = nullptr;
  // Captions are compared as written, ampersand markers included; if two actions share a caption,
  // the last one wins.
  for (QAction* action : bar->actions())
    if (action->text() == menuCaption) menuAction = action;
  ASSERT_NE(menuAction, nullptr) << menuCaption.toStdString();
  // Clicks the centre of the caption's place in the bar, as a user would, instead of triggering
  // the action directly.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menuAction).center());
  QMenu* menu = menuAction->menu();
  // The popup opens through the event loop, so its item geometry is only meaningful after this
  // wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
  QAction* item = nullptr;
  for (QAction* action : menu->actions())
    if (action->text() == itemCaption) item = action;
  ASSERT_NE(item, nullptr) << itemCaption.toStdString();
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
  // Waiting for the popup to close shows that the click was taken. A failed ASSERT in this helper
  // returns only from the helper, and the calling test goes on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 5000));
}

class WindowMenusTest : public testing::Test {
 protected:
  // The shared menu bar object is fetched before either window. The update window then gets
  // version 2.1, no notes link, an installer link, a length of 1 and no checksum, in the order
  // walkItem passes them.
  void SetUp() override {
    MenuBar1::instance();
    main_ = MainWindow::instance();
    update_ = UpdateWindow::instance();
    update_->Init(u"2.1"_s, QString(), u"http://127.0.0.1:9/setup.exe"_s, 1, QString());
    web_ = update_->findChild<HTMLViewer*>(u"web"_s);
    ASSERT_NE(web_, nullptr);
    web_->setHtml(u"<p>Release notes</p>"_s);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(update_));
    // Keyboard tests send keys to the active window, so every test starts with the update window
    // exposed and active.
    ASSERT_TRUE(Activate(update_));
  }
  void TearDown() override {
    // A QPointer is null once its widget is gone, so a window that a test already destroyed is
    // skipped.
    if (update_) update_->Close();
    if (main_) main_->close();
    // Runs pending deleteLater deletions now, so objects removed on close are gone before the next
    // SetUp asks for the instances again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QPointer<MainWindow> main_;
  QPointer<UpdateWindow> update_;
  QPointer<HTMLViewer> web_;
};

TEST_F(WindowMenusTest, EveryWindowShowsTheSameMenus) {
  // There are two shared menus. QList equality compares the pointers, so each bar must hold these
  // very action objects in this order.
  const QList<QAction*> shared = MenuBar1::instance()->actions();
  ASSERT_EQ(shared.size(), 2);
  for (QWidget* window : {static_cast<QWidget*>(main_.data()), static_cast<QWidget*>(update_)}) {
    QMenuBar* bar = BarOf(window);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->actions(), shared);
  }
}

TEST_F(WindowMenusTest, EditItemsThroughTheMenuActOnTheViewer) {
  ChooseFromMenu(update_, u"&Bearbeiten"_s, u"&Alles auswählen"_s);
  EXPECT_EQ(web_->textCursor().selectedText(), u"Release notes"_s);
  // Choosing from a menu must not move activation away from the window whose menu was used.
  EXPECT_EQ(QApplication::activeWindow(), update_.data());

  // Each clipboard check first plants a known value, so a matching result can only come from the
  // chosen item.
  QApplication::clipboard()->setText(u"before"_s);
  ChooseFromMenu(update_, u"&Bearbeiten"_s, u"&Kopieren"_s);
  EXPECT_EQ(QApplication::clipboard()->text(), u"Release notes"_s);

  // A read-only viewer: cut, paste and clear change neither the page nor the clipboard.
  QApplication::clipboard()->setText(u"pasted"_s);
  for (const QString& item : {u"&Ausschneiden"_s, u"&Einfügen"_s, u"&Löschen"_s})
    ChooseFromMenu(update_, u"&Bearbeiten"_s, item);
  EXPECT_EQ(web_->toPlainText(), u"Release notes"_s);
  EXPECT_EQ(QApplication::clipboard()->text(), u"pasted"_s);
}

TEST_F(WindowMenusTest, EditShortcutsActOnTheViewerWhateverHasTheFocus) {
  for (const char* focus : {"InstallButton", "web"}) {
    SCOPED_TRACE(focus);
    QTextCursor cursor = web_->textCursor();
    cursor.clearSelection();
    web_->setTextCursor(cursor);
    // Focus goes to the install button in one round and to the viewer in the other. The selection
    // is cleared first, so select-all is proven afresh each time.
    update_->findChild<QWidget*>(QLatin1String(focus))->setFocus();
    QApplication::clipboard()->setText(u"before"_s);

    // Keys go to the active window and not to the viewer, so these checks pass only if the
    // shortcuts reach the viewer whichever child holds focus.
    QTest::keyClick(QApplication::activeWindow(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(web_->textCursor().selectedText(), u"Release notes"_s);
    QTest::keyClick(QApplication::activeWindow(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), u"Release notes"_s);
  }
}

// Each way of quitting runs the event loop to its end, which must come with exit code 0.
enum class Quit { kShortcut, kMenu, kShortcutAfterTheMainWindowClosed };

class QuitTest : public WindowMenusTest, public testing::WithParamInterface<Quit> {};

TEST_P(QuitTest, QuitsFromTheUpdateWindowWithExitCodeZero) {
  // A zero-delay timer runs this body only once exec() below has started the event loop, which the
  // quit must then end.
  QTimer::singleShot(0, [this] {
    if (GetParam() == Quit::kShortcutAfterTheMainWindowClosed) {
      main_->close();
      // Closing is expected to delete the main window; flushing deferred deletions makes that
      // visible at once through main_.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_TRUE(main_.isNull());
      ASSERT_NE(BarOf(update_), nullptr);
      EXPECT_EQ(BarOf(update_)->actions(), MenuBar1::instance()->actions());
      ASSERT_TRUE(Activate(update_));
      // The menus still work in the window that stays open.
      ChooseFromMenu(update_, u"&Bearbeiten"_s, u"&Alles auswählen"_s);
      EXPECT_EQ(web_->textCursor().selectedText(), u"Release notes"_s);
    }
    // A failed ASSERT leaves only the lambda, and the guard then ends the loop with a nonzero
    // code.
    ASSERT_EQ(QApplication::activeWindow(), update_.data());
    if (GetParam() == Quit::kMenu)
      ChooseFromMenu(update_, u"&Ablage"_s, u"Beenden"_s);
    else
      QTest::keyClick(QApplication::activeWindow(), Qt::Key_Q, Qt::ControlModifier);
  });
  QTimer guard;
  guard.setSingleShot(true);
  // After twenty seconds without a quit, the guard ends the loop with code 99, so the test fails
  // instead of hanging.
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(20000);
  EXPECT_EQ(QApplication::exec(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitTest,
                         testing::Values(Quit::kShortcut, Quit::kMenu,
                                         Quit::kShortcutAfterTheMainWindowClosed));

// Positions within the content below the menu bar.
QRect InContent(QWidget* control, QWidget* content) {
  // Maps the control's top-left corner into the content widget's coordinates and keeps its size,
  // so any widgets between the two do not change the result.
  return QRect(control->mapTo(content, QPoint(0, 0)), control->size());
}

TEST_F(WindowMenusTest, ContentBelowTheMenuBarHasTheDesignedSizesAndPlaces) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main_));
  QWidget* mainContent = main_->centralWidget();
  EXPECT_EQ(mainContent->size(), QSize(600, 400));
  // bottom() is y + height - 1, so adding 1 gives the first row below the bar.
  EXPECT_GE(mainContent->y(), main_->menuBar()->geometry().bottom() + 1);
  EXPECT_EQ(InContent(main_->findChild<QPushButton*>(u"PushButton1"_s), mainContent),
            QRect(20, 14, 196, 20));
  EXPECT_EQ(InContent(main_->findChild<QLabel*>(u"StaticText2"_s), mainContent),
            QRect(228, 94, 352, 116));

  QMenuBar* updateBar = BarOf(update_);
  // The update window's children are measured from the window itself, so the first row below its
  // bar is taken as the content's origin.
  const int top = updateBar->geometry().bottom() + 1;
  EXPECT_GT(top, 1);
  EXPECT_EQ(update_->size(), QSize(600, 400 + top));
  const auto place = [&](const char* name) {
    return update_->findChild<QWidget*>(QLatin1String(name))->geometry().translated(0, -top);
  };
  EXPECT_EQ(place("StaticText1"), QRect(20, 14, 560, 20));
  EXPECT_EQ(place("web"), QRect(20, 46, 560, 302));
  EXPECT_EQ(place("InstallButton"), QRect(476, 360, 104, 20));

  // As small as the design allows: 64 by 64 of content, the locked buttons moved with the edges.
  main_->resize(1, 1);
  update_->resize(1, 1);
  // Resizing may settle through the window system, hence the wait; on failure the actual size is
  // printed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return mainContent->size() == QSize(64, 64); }, 5000))
      << mainContent->width() << "x" << mainContent->height();
  EXPECT_EQ(update_->size(), QSize(64, 64 + top));
  // The content lost 600 - 64 = 536 in width and 400 - 64 = 336 in height, so the button moves
  // from 476,360 to -60,24 and keeps its 104 by 20 size.
  EXPECT_EQ(place("InstallButton"), QRect(476 - 536, 360 - 336, 104, 20));
  EXPECT_EQ(place("StaticText1"), QRect(20, 14, 560, 20));
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Qt's X11 keyboard set-up goes through libxkbcommon-x11, whose reports are not ours.
extern "C" const char* __asan_default_options() {
  // The literal joins TESTS_SOURCE_DIR at compile time, which gives ASan the path of the
  // suppression file.
  return "suppressions=" TESTS_SOURCE_DIR "/support/xkbcommon-x11.asan.supp";
}
#endif

int main(int argc, char** argv) {
  XvfbDisplay display;
  // Without a running virtual X display no test runs: the reason is printed and the process exits
  // with 1.
  if (!display.Running()) {
    fprintf(stderr, "%s\n", display.Failure().c_str());
    return 1;
  }
  return RunTests(argc, argv);
}
