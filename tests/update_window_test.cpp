/*
 * Exercises the window that UpdateWindow::instance returns, under a running QApplication. It
 * covers the controls the window has when built, what Init fills in, how a second offer and a
 * close interact with a download, resizing, keyboard defaults, tab order and the shared Edit menu
 * items. Translations come from a QTranslator that answers only chosen keys. Offers point at a
 * local QTcpServer, so no transfer finishes on its own. TearDown closes every UpdateWindow still
 * open and flushes deferred deletes, so the next test does not start with this test's window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTranslator>

#include "app/MenuBar1.h"
#include "platform/core/Exceptions.h"
#include "platform/gui/HTMLViewer.h"
#include "platform/gui/MenuTree.h"
#include "platform/gui/ProgressBar.h"
#include "platform/network/HTTPSocket.h"
#include "updater/UpdateWindow.h"

using namespace Qt::StringLiterals;

namespace {

// Supplies translations for some keys; every other key keeps its English default.
class Texts : public QTranslator {
 public:
  // Installs itself on construction and removes itself on destruction, so its scope bounds the
  // translations.
  explicit Texts(QHash<QString, QString> texts) : texts_(std::move(texts)) {
    QCoreApplication::installTranslator(this);
  }
  ~Texts() override { QCoreApplication::removeTranslator(this); }
  // Never reports empty, though it loads no message file.
  bool isEmpty() const override { return false; }
  // Looks up by the source text alone; an absent key gives a null QString, which Qt treats as
  // untranslated.
  QString translate(const char*, const char* key, const char*, int) const override {
    return texts_.value(QString::fromUtf8(key));
  }

 private:
  QHash<QString, QString> texts_;
};

// Direct children only, matched by object name; null when the name is absent or the child is of
// another type.
template <class T>
T* Find(const QWidget* window, const char* name) {
  return window->findChild<T*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

// The window's content lies below the application's menus.
int MenuBarHeight(const QWidget* window) {
  // Zero when the window has no menu bar of its own.
  const auto* bar = window->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
  return bar ? bar->height() : 0;
}

// Deletes the objects that deleteLater scheduled, without running other events.
void ProcessDeferredDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Asks for activation and spins the event loop up to 100 times for the window system to grant it;
// returns whether it did.
bool Activate(QWidget* window) {
  window->activateWindow();
  for (int i = 0; i < 100 && QApplication::activeWindow() != window; ++i)
    QApplication::processEvents();
  return QApplication::activeWindow() == window;
}

// Presses and releases a key on the focused control, as the keyboard does.
void Press(QWidget* focus, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QCoreApplication::sendEvent(focus, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QCoreApplication::sendEvent(focus, &release);
}

// Offers point at a loopback server that accepts and never answers: nothing ends by itself.
class UpdateWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    MenuBar1::instance();  // as the application builds it before any window
    // Listens on any free port; the URLs below embed it.
    ASSERT_TRUE(silent_.listen(QHostAddress::LocalHost));
    kNotes = Url(u"/notes.html"_s);
    kInstaller = Url(u"/setup.exe"_s);
  }
  QString Url(const QString& path) const {
    return u"http://127.0.0.1:%1%2"_s.arg(silent_.serverPort()).arg(path);
  }
  void TearDown() override {
    // Closes windows that a test left open, so those without a pending transfer are deleted before
    // the next test.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* window = qobject_cast<UpdateWindow*>(widget)) window->Close();
    }
    ProcessDeferredDeletes();
  }

  QTcpServer silent_;
  QString kNotes;
  QString kInstaller;
};

// instance() builds the window hidden; its size and both size limits add the menu bar's height to
// the content's.
TEST_F(UpdateWindowTest, BuiltHiddenWithItsControls) {
  UpdateWindow* window = UpdateWindow::instance();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), u"Update found"_s);
  const int top = MenuBarHeight(window);
  EXPECT_GT(top, 0);
  // With a 25-pixel bar, for example, the size is 600 by 425.
  EXPECT_EQ(window->size(), QSize(600, 400 + top));
  EXPECT_EQ(window->minimumSize(), QSize(64, 64 + top));
  EXPECT_EQ(window->maximumSize(), QSize(32000, 32000 + top));
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

  // Children without an object name, such as the menu bar, are left out; the others appear in
  // creation order.
  QStringList names;
  for (const QObject* child : window->children()) {
    if (!child->objectName().isEmpty()) names << child->objectName();
  }
  EXPECT_EQ(names,
            QStringList({"StaticText1", "web", "InstallButton", "CancelButton", "sock", "bar"}));
  EXPECT_EQ(window->ControlCount(), 6);

  auto* label = Find<QLabel>(window, "StaticText1");
  auto* install = Find<QPushButton>(window, "InstallButton");
  auto* cancel = Find<QPushButton>(window, "CancelButton");
  auto* bar = Find<ProgressBar>(window, "bar");
  ASSERT_TRUE(label && install && cancel && bar);
  ASSERT_NE(Find<HTMLViewer>(window, "web"), nullptr);
  ASSERT_NE(window->findChild<HTTPSocket*>(u"sock"_s, Qt::FindDirectChildrenOnly), nullptr);
  // The placeholder % shows until Init supplies a version.
  EXPECT_EQ(label->text(), u"An Update was found: %"_s);
  EXPECT_EQ(install->text(), u"Install"_s);
  EXPECT_TRUE(install->isEnabled());
  EXPECT_TRUE(install->isDefault());
  EXPECT_EQ(cancel->text(), u"Cancel"_s);
  EXPECT_FALSE(cancel->isDefault());
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(bar->Value(), 0);
  EXPECT_EQ(bar->Maximum(), 100);

  // No offer yet: the URL and checksum are empty and the length is zero.
  EXPECT_EQ(window->DownloadURL(), QString());
  EXPECT_EQ(window->DownloadLength(), 0);
  EXPECT_EQ(window->DownloadCheckSum(), QString());
}

TEST_F(UpdateWindowTest, InitFillsAndShowsTheWindow) {
  UpdateWindow* window = UpdateWindow::instance();
  {
    // A title installed after the window was built still reaches it through Init.
    Texts texts({{u"UpdateWindow.kUpdateWindowTitle"_s, u"Neue Version"_s}});
    // The arguments are the version, the notes URL, the installer URL, the length and the
    // checksum.
    window->Init(u"2.1"_s, kNotes, kInstaller, 1234, u"0cc175b9c0f1b6a831c399e269772661"_s);
    EXPECT_EQ(window->windowTitle(), u"Neue Version"_s);
  }
  // Checked after the translator is gone: Init showed the window and did not make it modal.
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(window->DownloadURL(), kInstaller);
  EXPECT_EQ(window->DownloadLength(), 1234);
  EXPECT_EQ(window->DownloadCheckSum(), u"0cc175b9c0f1b6a831c399e269772661"_s);
  EXPECT_EQ(Find<QLabel>(window, "StaticText1")->text(), u"An Update was found: 2.1"_s);
  auto* web = Find<HTMLViewer>(window, "web");
  EXPECT_EQ(web->URL(), QUrl(kNotes));

  // An offer without release notes still loads the viewer: the old page goes.
  web->setHtml(u"<p>Notes of 2.1</p>"_s);
  // With an empty notes URL the viewer clears instead of keeping the 2.1 page, and the empty
  // checksum replaces the old one.
  window->Init(u"2.2"_s, QString(), kInstaller, 1, QString());
  EXPECT_TRUE(web->URL().isEmpty());
  EXPECT_TRUE(web->toPlainText().isEmpty());
  EXPECT_EQ(window->DownloadCheckSum(), QString());
}

TEST_F(UpdateWindowTest, LabelReplacesTheFirstPercentOnly) {
  // Only the first % is replaced: with "Version % ist da (%)" and 3.0 the second % remains, a
  // version containing % goes in as is, and a text without % takes no version.
  const struct {
    const char* constant;  // nullptr: the English default
    QString version;
    QString label;
  } kCases[] = {
      {nullptr, u"2.1"_s, u"An Update was found: 2.1"_s},
      {nullptr, u"2.1 (50% faster)"_s, u"An Update was found: 2.1 (50% faster)"_s},
      {nullptr, u"%"_s, u"An Update was found: %"_s},
      {nullptr, QString(), u"An Update was found: "_s},
      {"Version % ist da (%)", u"3.0"_s, u"Version 3.0 ist da (%)"_s},
      {"Neue Version gefunden", u"3.0"_s, u"Neue Version gefunden"_s},
  };
  // Each case installs its own translator, then opens the window and closes it again.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label.toStdString());
    QHash<QString, QString> overrides;
    if (c.constant)
      overrides.insert(u"UpdateWindow.kNewUpdateFound"_s, QString::fromUtf8(c.constant));
    Texts texts(overrides);
    UpdateWindow* window = UpdateWindow::instance();
    window->Init(c.version, QString(), kInstaller, 1, QString());
    EXPECT_EQ(Find<QLabel>(window, "StaticText1")->text(), c.label);
    window->Close();
  }
}

TEST_F(UpdateWindowTest, SecondOfferReusesTheOpenWindowAndKeepsTheDownloadState) {
  UpdateWindow* window = UpdateWindow::instance();
  window->Init(u"2.0"_s, QString(), Url(u"/a.exe"_s), 10, u"aa"_s);
  auto* install = Find<QPushButton>(window, "InstallButton");
  auto* bar = Find<ProgressBar>(window, "bar");
  // What a download under way looks like.
  install->setEnabled(false);
  install->setText(u"Downloading..."_s);
  bar->show();
  bar->SetValue(40);

  // While the window is open, a second instance() call returns the same window.
  ASSERT_EQ(UpdateWindow::instance(), window);
  // Init replaces the offer's fields, the label and the notes, but leaves the button and bar as
  // the download set them.
  window->Init(u"2.1"_s, kNotes, Url(u"/b.exe"_s), 20, u"bb"_s);
  EXPECT_EQ(UpdateWindow::instance(), window);
  EXPECT_EQ(Find<QLabel>(window, "StaticText1")->text(), u"An Update was found: 2.1"_s);
  EXPECT_EQ(window->DownloadURL(), Url(u"/b.exe"_s));
  EXPECT_EQ(window->DownloadLength(), 20);
  EXPECT_EQ(window->DownloadCheckSum(), u"bb"_s);
  EXPECT_EQ(Find<HTMLViewer>(window, "web")->URL(), QUrl(kNotes));
  EXPECT_FALSE(install->isEnabled());
  EXPECT_EQ(install->text(), u"Downloading..."_s);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->Value(), 40);
}

TEST_F(UpdateWindowTest, ClosedWindowHasNoControlsAndTheNextOfferGetsAFreshOne) {
  UpdateWindow* window = UpdateWindow::instance();
  window->Init(u"2.0"_s, QString(), kInstaller, 10, u"aa"_s);
  Find<QPushButton>(window, "InstallButton")->setEnabled(false);
  QPointer<UpdateWindow> closed = window;
  window->close();  // what the close button does

  // close() tears the controls down at once, so the socket accessor throws while the object itself
  // still exists.
  EXPECT_EQ(closed->ControlCount(), 0);
  EXPECT_FALSE(closed->isVisible());
  EXPECT_THROW(closed->sock(), NilObjectException);
  // instance() no longer returns the closed window; it builds a new one and keeps returning it.
  UpdateWindow* fresh = UpdateWindow::instance();
  EXPECT_NE(fresh, closed.data());
  EXPECT_EQ(UpdateWindow::instance(), fresh);

  // With no transfer under way nothing keeps the closed window.
  ProcessDeferredDeletes();
  EXPECT_TRUE(closed.isNull());

  // None of the closed window's changes carry over, such as the disabled Install button.
  EXPECT_FALSE(fresh->isVisible());
  EXPECT_EQ(fresh->ControlCount(), 6);
  EXPECT_TRUE(Find<QPushButton>(fresh, "InstallButton")->isEnabled());
  EXPECT_TRUE(Find<ProgressBar>(fresh, "bar")->isHidden());
  EXPECT_EQ(fresh->DownloadURL(), QString());
}

TEST_F(UpdateWindowTest, ClosedWindowLivesOnUntilItsTransferEnds) {
  UpdateWindow* window = UpdateWindow::instance();
  window->Init(u"2.0"_s, QString(), kInstaller, 10, u"aa"_s);
  HTTPSocket* sock = window->sock();
  // The silent server keeps this request pending, so the socket stays busy.
  sock->Get(kInstaller);
  QPointer<UpdateWindow> closed = window;
  window->Close();
  ProcessDeferredDeletes();

  // Deferred deletes have run, yet the window survives while its socket is transferring; the
  // socket is the only one of these children left.
  ASSERT_FALSE(closed.isNull());
  EXPECT_EQ(closed->ControlCount(), 0);
  EXPECT_EQ(closed->findChild<QWidget*>(u"InstallButton"_s), nullptr);
  EXPECT_EQ(closed->findChild<HTTPSocket*>(u"sock"_s), sock);
  EXPECT_NE(UpdateWindow::instance(), closed.data());

  // An offer handed to the closed window sets title and fields, then finds no label.
  EXPECT_THROW(closed->Init(u"2.1"_s, QString(), Url(u"/late.exe"_s), 5, u"cc"_s),
               NilObjectException);
  EXPECT_EQ(closed->DownloadURL(), Url(u"/late.exe"_s));
  EXPECT_EQ(closed->DownloadLength(), 5);
  EXPECT_FALSE(closed->isVisible());

  // The transfer's last event still reaches the window; after it the window goes.
  emit sock->Error(102);
  // The window's deletion is deferred, so the window goes only once deferred deletes are flushed
  // again.
  ProcessDeferredDeletes();
  EXPECT_TRUE(closed.isNull());
}

TEST_F(UpdateWindowTest, ResizingMovesOnlyTheButtons) {
  UpdateWindow* window = UpdateWindow::instance();
  window->Init(u"2.1"_s, QString(), kInstaller, 1, QString());
  const char* kNames[] = {"StaticText1", "web", "InstallButton", "CancelButton", "bar"};
  // Geometries at the designed 600 by 400 content size, taken before any resize.
  QHash<QString, QRect> designed;
  for (const char* name : kNames)
    designed[QLatin1String(name)] = Find<QWidget>(window, name)->geometry();

  // Sizes of the content below the menu bar.
  const int top = MenuBarHeight(window);
  // 10 by 10 falls below the 64 by 64 minimum and must clamp; the last size returns to the design.
  const QSize kSizes[] = {{800, 500}, {64, 64}, {10, 10}, {600, 400}};
  for (const QSize& size : kSizes) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    // For 10 by 10 with a 25-pixel bar, expandedTo gives 64 by 64, and adding the bar gives 64 by
    // 89.
    const QSize expectedSize = size.expandedTo(QSize(64, 64)) + QSize(0, top);
    window->resize(size + QSize(0, top));
    // The size is polled because a real window system may apply a resize only after events are
    // processed.
    for (int i = 0; i < 100 && window->size() != expectedSize; ++i) QApplication::processEvents();
    ASSERT_EQ(window->size(), expectedSize);
    // At 800 by 500 content the buttons move by (200, 100); at 64 by 64 they move by (-536, -336).
    const QPoint delta(window->width() - 600, window->height() - top - 400);
    for (const char* name : kNames) {
      SCOPED_TRACE(name);
      // Only names ending in Button move; the label, viewer and bar keep their designed
      // rectangles, sizes included.
      const bool followsEdges = QLatin1String(name).endsWith(QLatin1String("Button"));
      const QRect expected =
          designed[QLatin1String(name)].translated(followsEdges ? delta : QPoint());
      EXPECT_EQ(Find<QWidget>(window, name)->geometry(), expected);
    }
  }
}

TEST_F(UpdateWindowTest, ReturnClicksInstallAndEscapeClicksCancel) {
  const struct {
    const char* focus;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int installs;
    int cancels;
  } kCases[] = {
      {"web", Qt::Key_Return, Qt::NoModifier, 1, 0},
      {"web", Qt::Key_Enter, Qt::KeypadModifier, 1, 0},
      {"web", Qt::Key_Escape, Qt::NoModifier, 0, 1},
      {"InstallButton", Qt::Key_Return, Qt::NoModifier, 1, 0},
      {"InstallButton", Qt::Key_Escape, Qt::NoModifier, 0, 1},
      {"CancelButton", Qt::Key_Return, Qt::NoModifier, 1, 0},
      {"CancelButton", Qt::Key_Escape, Qt::NoModifier, 0, 1},
      {"web", Qt::Key_Return, Qt::ControlModifier, 0, 0},
  };
  // Each key gets a fresh window: Install starts a download and Cancel closes the window.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.focus) + " key " + std::to_string(c.key));
    UpdateWindow* window = UpdateWindow::instance();
    window->Init(u"2.1"_s, QString(), kInstaller, 1, QString());
    // Focus lands on a control only in the active window, which the focus check below requires.
    ASSERT_TRUE(Activate(window));
    int installs = 0;
    int cancels = 0;
    // Counting clicked signals shows which button the key pressed.
    QObject::connect(Find<QPushButton>(window, "InstallButton"), &QPushButton::clicked,
                     [&] { ++installs; });
    QObject::connect(Find<QPushButton>(window, "CancelButton"), &QPushButton::clicked,
                     [&] { ++cancels; });
    QWidget* focus = Find<QWidget>(window, c.focus);
    focus->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), focus);
    // Return and keypad Enter click Install from any control, even with Cancel focused; Escape
    // clicks Cancel; Control+Return clicks neither.
    Press(focus, c.key, c.modifiers);
    EXPECT_EQ(installs, c.installs);
    EXPECT_EQ(cancels, c.cancels);
    // A count of zero means Cancel already closed this window.
    if (window->ControlCount() > 0) window->Close();
  }

  // A disabled Install button is not clicked by Return.
  UpdateWindow* window = UpdateWindow::instance();
  window->Init(u"2.1"_s, QString(), kInstaller, 1, QString());
  ASSERT_TRUE(Activate(window));
  auto* install = Find<QPushButton>(window, "InstallButton");
  int installs = 0;
  QObject::connect(install, &QPushButton::clicked, [&] { ++installs; });
  install->setEnabled(false);
  Find<QWidget>(window, "web")->setFocus();
  Press(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(installs, 0);
}

TEST_F(UpdateWindowTest, TabGoesFromTheViewerToInstallToCancel) {
  UpdateWindow* window = UpdateWindow::instance();
  window->Init(u"2.1"_s, QString(), kInstaller, 1, QString());
  ASSERT_TRUE(Activate(window));
  // Starting on the viewer, three Tabs go to Install, then Cancel, then back to the viewer,
  // passing over the label and the hidden bar.
  Find<QWidget>(window, "web")->setFocus();
  const char* kOrder[] = {"InstallButton", "CancelButton", "web"};
  for (const char* next : kOrder) {
    Press(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Find<QWidget>(window, next)) << next;
  }
}

TEST_F(UpdateWindowTest, EditItemsActOnTheViewerWhileTheWindowIsActive) {
  MenuBar1::instance();
  // Looks an item up by name and records a failure without stopping the test when the item is
  // missing.
  auto item = [](const char* name) {
    QAction* action = MenuTree::FindItem(QLatin1String(name));
    EXPECT_NE(action, nullptr) << name;
    return action;
  };
  UpdateWindow* window = UpdateWindow::instance();
  window->Init(u"2.1"_s, QString(), kInstaller, 1, QString());
  auto* web = Find<HTMLViewer>(window, "web");
  web->setHtml(u"<p>Release notes</p>"_s);
  ASSERT_TRUE(Activate(window));

  // Select All and Copy act on the viewer of the active window.
  item("EditSelectAll")->trigger();
  EXPECT_EQ(web->textCursor().selectedText(), u"Release notes"_s);
  // The clipboard is seeded so that a copy that did nothing leaves a different text.
  QApplication::clipboard()->setText(u"before"_s);
  item("EditCopy")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), u"Release notes"_s);

  // Read-only: cut, paste and clear change neither the page nor the clipboard.
  QApplication::clipboard()->setText(u"pasted"_s);
  // Triggered while the notes are still selected, so Cut and Clear would have text to act on.
  for (const char* name : {"EditCut", "EditPaste", "EditClear"}) item(name)->trigger();
  EXPECT_EQ(web->toPlainText(), u"Release notes"_s);
  EXPECT_EQ(QApplication::clipboard()->text(), u"pasted"_s);

  // Another window active: the viewer is not the target.
  QTextCursor cursor = web->textCursor();
  cursor.clearSelection();
  web->setTextCursor(cursor);
  // A plain top-level widget becomes the active window, so the update window is no longer the one
  // the Edit items act on.
  QWidget other;
  other.show();
  ASSERT_TRUE(Activate(&other));
  item("EditSelectAll")->trigger();
  EXPECT_FALSE(web->textCursor().hasSelection());
}

}  // namespace
