#pragma once

#include <QStringList>

#include "platform/gui/MessageBox.h"

// While it lives, MsgBox records its texts here, in order, instead of showing a modal box.
class MessageBoxRecorder {
 public:
  MessageBoxRecorder() {
    SetMessageBoxPresenter([this](const QString& text) { texts_ << text; });
  }
  ~MessageBoxRecorder() { SetMessageBoxPresenter({}); }
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  const QStringList& texts() const { return texts_; }
  void clear() { texts_.clear(); }

 private:
  QStringList texts_;
};
