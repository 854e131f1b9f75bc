/*
 * Shows an empty 600 by 400 "Test Suite" window and runs the event loop.
 */
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationVersion(QStringLiteral(APP_SHORT_VERSION));
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Test Suite"));
  window.resize(600, 400);
  window.show();
  return QApplication::exec();
}
