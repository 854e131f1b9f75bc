/*
 * Builds the update-offer window from fixed design tables and keeps at most one open window,
 * reached through instance(). Controls are child objects found by their object names. Closing
 * marks the window closed, so every name lookup throws, then hides and schedules deletion of each
 * direct child widget. The window itself waits for its socket: it is deleted at once when no
 * transfer is under way, otherwise when the transfer's Error or PageReceived arrives. Windows
 * still alive when the application ends are deleted by a post routine registered by the first
 * instance() call.
 */
#include "updater/UpdateWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "platform/core/Exceptions.h"
#include "platform/core/Localized.h"
#include "platform/gui/HTMLViewer.h"
#include "platform/gui/MenuTree.h"
#include "platform/gui/ProgressBar.h"
#include "platform/gui/WindowDesign.h"
#include "platform/network/HTTPSocket.h"
#include "updater/ProxyLookup.h"

namespace {

// Built hidden (visible is false); Init shows it.
constexpr WindowDesign kWindowDesign{
    .placement = 0,
    .width = 600,
    .height = 400,
    .minWidth = 64,
    .minHeight = 64,
    .maxWidth = 32000,
    .maxHeight = 32000,
    .frame = 0,
    .composite = true,
    .hasBackColor = false,
    .backColor = 0xFFFFFFu,
    .visible = false,
    .fullScreen = false,
    .menuBarVisible = true,
    .closeButton = true,
    .resizeable = true,
    .liveResize = true,
    .maximizeButton = false,
    .minimizeButton = true,
    .macProcID = 0,
};

constexpr ControlDesign kStaticText1{
    .name = "StaticText1",
    .left = 20,
    .top = 14,
    .width = 560,
    .height = 20,
    .tabIndex = 0,
    .textAlign = 0,
    .textColor = 0x000000u,
    .multiline = false,
};

constexpr ControlDesign kWeb{
    .name = "web",
    .left = 20,
    .top = 46,
    .width = 560,
    .height = 302,
    .tabIndex = 0,
};

// Install is the default button and Cancel the cancel button. Both are locked right and bottom, so
// they keep to the lower right corner when the window is resized.
constexpr ControlDesign kInstallButton{
    .name = "InstallButton",
    .left = 476,
    .top = 360,
    .width = 104,
    .height = 20,
    .lockRight = true,
    .lockBottom = true,
    .tabIndex = 1,
    .tabStop = true,
    .isDefault = true,
    .isCancel = false,
};

constexpr ControlDesign kCancelButton{
    .name = "CancelButton",
    .left = 360,
    .top = 360,
    .width = 104,
    .height = 20,
    .lockRight = true,
    .lockBottom = true,
    .tabIndex = 2,
    .tabStop = true,
    .isDefault = false,
    .isCancel = true,
};

// Hidden until a download starts; its 0 to 100 range is the percentage that sock_ReceiveProgress
// sets.
constexpr ControlDesign kBar{
    .name = "bar",
    .left = 20,
    .top = 360,
    .width = 186,
    .height = 20,
    .visible = false,
    .value = 0,
    .maximum = 100,
};

// The QPointer turns null when its window is destroyed, so instance() never hands out a deleted
// window.
QPointer<UpdateWindow>& OpenWindow() {
  static QPointer<UpdateWindow> window;
  return window;
}

// Closed windows that still wait for their transfer, and the open one, go with the application.
void DeleteUpdateWindows() {
  // Found first: deleting a window deletes the popups of its menu bar, top-level widgets too.
  QList<QPointer<UpdateWindow>> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<UpdateWindow*>(widget)) windows.append(window);
  }
  // A window already destroyed by an earlier delete has a null QPointer here, and deleting null
  // does nothing.
  for (const QPointer<UpdateWindow>& window : windows) delete window.data();
}

}  // namespace

UpdateWindow* UpdateWindow::instance() {
  // A second offer refills the open window rather than opening another.
  if (UpdateWindow* open = OpenWindow()) return open;
  // The static's initializer runs once per process, however many windows are made.
  static const bool setUpOnce = [] {
    qAddPostRoutine(DeleteUpdateWindows);
    // Release notes go through the same system proxy as the updater's own requests.
    HTMLViewer::SetProxySource(&UpdaterEngine::SetSocketProxy);
    return true;
  }();
  (void)setUpOnce;
  // Returned hidden; Init is what shows it.
  auto* window = new UpdateWindow;
  OpenWindow() = window;
  return window;
}

UpdateWindow::UpdateWindow() {
  setWindowTitle(kUpdateWindowTitle());
  // The application's menus: its Edit items reach the viewer and its quit item works from here.
  SetWindowMenuBar(*this, MenuTree::NewWindowMenuBar(this));
  ApplyWindowDesign(*this, kWindowDesign);
  CreateControls();
}

void UpdateWindow::CreateControls() {
  auto* label = new QLabel(this);
  // Control() looks controls up by these names and ControlCount counts them, so renaming one
  // breaks its accessor.
  label->setObjectName(QString::fromUtf8(kStaticText1.name));
  label->setText(kNewUpdateFound());
  ApplyControlDesign(*label, kStaticText1);

  auto* viewer = new HTMLViewer(this);
  viewer->setObjectName(QString::fromUtf8(kWeb.name));
  ApplyControlDesign(*viewer, kWeb);
  // The menu bar's Edit items are routed to the viewer under these command names.
  MenuTree::AddHandler(*viewer, QStringLiteral("EditCopy"),
                       [viewer] { return viewer->EditCopy_Action(); });
  MenuTree::AddHandler(*viewer, QStringLiteral("EditPaste"),
                       [viewer] { return viewer->EditPaste_Action(); });
  MenuTree::AddHandler(*viewer, QStringLiteral("EditSelectAll"),
                       [viewer] { return viewer->EditSelectAll_Action(); });
  MenuTree::AddHandler(*viewer, QStringLiteral("EditCut"),
                       [viewer] { return viewer->EditCut_Action(); });
  MenuTree::AddHandler(*viewer, QStringLiteral("EditClear"),
                       [viewer] { return viewer->EditClear_Action(); });

  auto* install = new QPushButton(this);
  install->setObjectName(QString::fromUtf8(kInstallButton.name));
  install->setText(kInstall());
  ApplyControlDesign(*install, kInstallButton);
  connect(install, &QPushButton::clicked, this, &UpdateWindow::InstallButton_Action);

  auto* cancel = new QPushButton(this);
  cancel->setObjectName(QString::fromUtf8(kCancelButton.name));
  cancel->setText(kCancel());
  ApplyControlDesign(*cancel, kCancelButton);
  connect(cancel, &QPushButton::clicked, this, &UpdateWindow::CancelButton_Action);

  // Kept by pointer as well as by name because ReleaseWhenIdle needs it after close, when sock()
  // would throw. Since it is not a QWidget, closing does not delete it.
  socket_ = new HTTPSocket(this);
  socket_->setObjectName(QStringLiteral("sock"));
  connect(socket_, &HTTPSocket::Error, this, &UpdateWindow::sock_Error);
  connect(socket_, &HTTPSocket::PageReceived, this, &UpdateWindow::sock_PageReceived);
  connect(socket_, &HTTPSocket::ReceiveProgress, this, &UpdateWindow::sock_ReceiveProgress);
  // A closed window lives on until its transfer's last event has reached the handlers above.
  const auto releaseIfClosed = [this] {
    if (closed_) deleteLater();
  };
  connect(socket_, &HTTPSocket::Error, this, releaseIfClosed);
  connect(socket_, &HTTPSocket::PageReceived, this, releaseIfClosed);

  auto* progress = new ProgressBar(this);
  progress->setObjectName(QString::fromUtf8(kBar.name));
  ApplyControlDesign(*progress, kBar);
}

void UpdateWindow::Init(const QString& newVersion, const QString& notesURL,
                        const QString& installerURL, qint32 expectedLength,
                        const QString& expectedCheckSum) {
  setWindowTitle(kUpdateWindowTitle());
  downloadURL_ = installerURL;
  downloadLength_ = expectedLength;
  downloadCheckSum_ = expectedCheckSum;
  // The new version goes into the label through ReplaceFirstPercent.
  StaticText1()->setText(ReplaceFirstPercent(kNewUpdateFound(), newVersion));
  // The label lookup above throws for a closed window before the page load or show is reached.
  web()->LoadURL(notesURL);
  show();
  activateWindow();
}

int UpdateWindow::ControlCount() const {
  if (closed_) return 0;
  int count = 0;
  for (const QObject* child : children()) {
    // Only named children count: the label, the viewer, two buttons, the socket and the bar, which
    // makes six. Any unnamed child is left out.
    if (!child->objectName().isEmpty()) ++count;
  }
  return count;
}

void UpdateWindow::Close() {
  close();
}

void UpdateWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // Later close events are accepted but change nothing.
  if (closed_) return;
  closed_ = true;
  // The registry is cleared only if it still points at this window, so a newer open window stays
  // reachable.
  if (OpenWindow() == this) OpenWindow() = nullptr;
  // The controls may be the sender of the event that closes the window: they go later.
  for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Hidden at once so the closed window shows nothing before the deferred deletion runs.
    control->hide();
    control->deleteLater();
  }
  ReleaseWhenIdle();
}

void UpdateWindow::ReleaseWhenIdle() {
  // If a transfer is under way, releaseIfClosed deletes the window when that transfer's Error or
  // PageReceived arrives.
  if (!socket_->TransferUnderWay()) deleteLater();
}

template <class T>
T* UpdateWindow::Control(const char* name) const {
  // A closed window answers none for every name, even while its children still exist before
  // deleteLater runs.
  T* control = closed_ ? nullptr : findChild<T*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
  if (!control) throw NilObjectException();
  return control;
}

HTTPSocket* UpdateWindow::sock() const {
  return Control<HTTPSocket>("sock");
}
QLabel* UpdateWindow::StaticText1() const {
  return Control<QLabel>("StaticText1");
}
HTMLViewer* UpdateWindow::web() const {
  return Control<HTMLViewer>("web");
}
QPushButton* UpdateWindow::InstallButton() const {
  return Control<QPushButton>("InstallButton");
}
QPushButton* UpdateWindow::CancelButton() const {
  return Control<QPushButton>("CancelButton");
}
ProgressBar* UpdateWindow::bar() const {
  return Control<ProgressBar>("bar");
}

QString UpdateWindow::kUpdateWindowTitle() {
  return Localized("UpdateWindow.kUpdateWindowTitle", "Update found");
}
QString UpdateWindow::kInstall() {
  return Localized("UpdateWindow.kInstall", "Install");
}
QString UpdateWindow::kCancel() {
  return Localized("UpdateWindow.kCancel", "Cancel");
}
QString UpdateWindow::kNewUpdateFound() {
  // The % marks where Init puts the new version.
  return Localized("UpdateWindow.kNewUpdateFound", "An Update was found: %");
}
QString UpdateWindow::kDownloadingDots() {
  return Localized("UpdateWindow.kDownloadingDots", "Downloading...");
}
QString UpdateWindow::kNetworkError() {
  // The % is filled with the socket's error code.
  return Localized("UpdateWindow.kNetworkError", "Download failed with a network error: %");
}
QString UpdateWindow::kFailedToDownloadFile() {
  return Localized("UpdateWindow.kFailedToDownloadFile",
                   "Failed to download file. We got less bytes than we should.");
}
QString UpdateWindow::kFailedToDownloadFile2() {
  return Localized("UpdateWindow.kFailedToDownloadFile2",
                   "Failed to download file. The file does not match the checksum.");
}
QString UpdateWindow::kFailedToWriteUpdater() {
  return Localized("UpdateWindow.kFailedToWriteUpdater",
                   "Failed to write the updater to disc. No update was installed. ");
}
QString UpdateWindow::kFailedToLaunchUpdater() {
  return Localized("UpdateWindow.kFailedToLaunchUpdater", "Failed to launch the updater. Error %");
}
