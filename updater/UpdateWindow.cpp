#include "updater/UpdateWindow.h"

// Placeholder until the window's design and controls land.
UpdateWindow* UpdateWindow::instance() {
  static UpdateWindow* window = new UpdateWindow;
  return window;
}

void UpdateWindow::Init(const QString&, const QString&, const QString& installerURL,
                        qint32 expectedLength, const QString& expectedCheckSum) {
  downloadURL_ = installerURL;
  downloadLength_ = expectedLength;
  downloadCheckSum_ = expectedCheckSum;
  show();
}
