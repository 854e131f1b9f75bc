#pragma once

#include <functional>

#include <QString>

// Shows `text` in a modal message box and returns when the user has dismissed it.
void MsgBox(const QString& text);

// Replaces how MsgBox presents its text (tests record the texts instead of waiting on a modal
// box). An empty function restores the real box.
using MessageBoxPresenter = std::function<void(const QString&)>;
void SetMessageBoxPresenter(MessageBoxPresenter presenter);
