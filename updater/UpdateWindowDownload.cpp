#include "updater/UpdateWindow.h"

void UpdateWindow::InstallButton_Action() {}

void UpdateWindow::CancelButton_Action() {}

void UpdateWindow::sock_Error(qint32) {}

void UpdateWindow::sock_PageReceived(const QString&, qint32, const InternetHeaders&, QByteArray&) {}

void UpdateWindow::sock_ReceiveProgress(qint32, qint32, const QByteArray&) {}

void UpdateWindow::SockError(qint32) {}

void UpdateWindow::SockPageReceived(QByteArray&) {}

QString UpdateWindow::FindTempFile() {
  return {};
}
