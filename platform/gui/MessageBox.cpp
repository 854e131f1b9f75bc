/*
 * Shows a text in a modal box titled with the application's display name, unless a presenter has
 * been installed, in which case the presenter gets the text instead.
 */
#include "platform/gui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace {
MessageBoxPresenter& Presenter() {
  static MessageBoxPresenter presenter;
  return presenter;
}
}  // namespace

void MsgBox(const QString& text) {
  if (Presenter()) {
    Presenter()(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text,
                  QMessageBox::Ok);
  box.exec();
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  Presenter() = std::move(presenter);
}
