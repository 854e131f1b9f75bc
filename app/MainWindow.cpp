/*
 * Builds the test window from fixed designs: one window design, five button designs each paired
 * with a member handler, and two text designs, all placed on the central widget. instance() hands
 * out the one open window and builds another once it has been closed and deleted. Each handler
 * makes one UpdaterEngine call; the internet and proxy checks report in a message box.
 */
#include "app/MainWindow.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "app/MenuBar1.h"
#include "platform/gui/MenuTree.h"
#include "platform/gui/MessageBox.h"
#include "platform/gui/WindowDesign.h"
#include "platform/network/HTTPSocket.h"
#include "updater/ProxyLookup.h"
#include "updater/UpdaterEngine.h"

namespace {

// Built once by an immediately called lambda; its width and height also set the content size in
// CreateControls.
const WindowDesign kWindowDesign = [] {
  WindowDesign d;
  d.width = 600;
  d.height = 400;
  d.composite = false;
  d.title = "Test Suite";
  d.visible = true;
  d.maximizeButton = false;
  return d;
}();

// Every button gets height 20 and a tab stop, and none is the default or cancel button.
ControlDesign Button(const char* name, int left, int top, int width, int tabIndex,
                     const char* caption) {
  ControlDesign d;
  d.name = name;
  d.left = left;
  d.top = top;
  d.width = width;
  d.height = 20;
  d.tabIndex = tabIndex;
  d.tabStop = true;
  d.text = caption;
  d.isDefault = false;
  d.isCancel = false;
  return d;
}

// All texts share left 228 and width 352, a column right of the buttons, which start at 20 and are
// at most 196 wide.
ControlDesign Text(const char* name, int top, int height, int tabIndex, const char* text) {
  ControlDesign d;
  d.name = name;
  d.left = 228;
  d.top = top;
  d.width = 352;
  d.height = height;
  d.tabIndex = tabIndex;
  d.text = text;
  d.textAlign = 0;
  d.textColor = 0x000000u;
  d.multiline = true;
  return d;
}

// A QPointer turns null when the window is deleted, which WA_DeleteOnClose does on close, so
// instance() then builds a new one.
QPointer<MainWindow>& OpenWindow() {
  static QPointer<MainWindow> window;
  return window;
}

}  // namespace

MainWindow* MainWindow::instance() {
  if (!OpenWindow()) OpenWindow() = new MainWindow;
  return OpenWindow();
}

MainWindow::MainWindow() {
  setAttribute(Qt::WA_DeleteOnClose);
  // The shared menu bar is built first, since the window's own bar shows its menus.
  MenuBar1::instance();
  SetWindowMenuBar(*this, MenuTree::NewWindowMenuBar(this));
  setCentralWidget(new QWidget(this));
  CreateControls();
  ApplyWindowDesign(*this, kWindowDesign);
}

void MainWindow::CreateControls() {
  QWidget& content = *centralWidget();
  SetDesignedContentSize(content, QSize(kWindowDesign.width, kWindowDesign.height));

  using Handler = void (MainWindow::*)();
  struct ButtonRow {
    ControlDesign design;
    Handler action;
  };
  // Each row pairs a design with the member function its click calls; tab indices 0 to 4 here and
  // 5 and 6 on the texts set the tab order.
  const ButtonRow buttons[] = {
      {Button("PushButton1", 20, 14, 196, 0, "Check manual for updates"),
       &MainWindow::PushButton1_Action},
      {Button("PushButton2", 20, 94, 135, 1, "Testcases"), &MainWindow::PushButton2_Action},
      {Button("PushButton3", 20, 126, 135, 2, "Check Internet"), &MainWindow::PushButton3_Action},
      {Button("PushButton4", 20, 158, 135, 3, "Check Proxy"), &MainWindow::PushButton4_Action},
      {Button("PushButton5", 20, 190, 135, 4, "Reset Preferences"),
       &MainWindow::PushButton5_Action},
  };
  for (const ButtonRow& row : buttons) {
    auto* button = new QPushButton(&content);
    ApplyControlDesign(*button, row.design);
    connect(button, &QPushButton::clicked, this, row.action);
  }
  const ControlDesign texts[] = {
      Text("StaticText1", 14, 53, 5,
           "This is a button you add to your app so the user can search for updates manually."),
      Text("StaticText2", 94, 116, 6, "This are a few internal tests"),
  };
  for (const ControlDesign& design : texts) ApplyControlDesign(*new QLabel(&content), design);
}

void MainWindow::PushButton1_Action() {
  UpdaterEngine::CheckForUpdates();
}

void MainWindow::PushButton2_Action() {
  UpdaterEngine::TestCases();
}

void MainWindow::PushButton3_Action() {
  UpdaterEngine::HasInternetConnection([](bool connected) {
    MsgBox(connected ? QStringLiteral("Internet connection found.")
                     : QStringLiteral("No Internet connection found."));
  });
}

void MainWindow::PushButton4_Action() {
  // The socket only carries the two proxy values: nothing is sent on it.
  HTTPSocket socket;
  UpdaterEngine::SetSocketProxy(socket);
  // An empty address counts as no proxy; otherwise the text reads address, colon, port.
  if (socket.HTTPProxyAddress.isEmpty())
    MsgBox(QStringLiteral("No proxy"));
  else
    MsgBox(QStringLiteral("Proxy: ") + socket.HTTPProxyAddress + u':' +
           QString::number(socket.HTTPProxyPort));
}

void MainWindow::PushButton5_Action() {
  UpdaterEngine::Reset();
}
