#pragma once

#include <QApplication>

// The application object. It starts the updater from its open event and is the one place where
// an exception that escapes an event handler is caught: reported in a message box, after which
// the application ends with a non-zero exit code.
class App : public QApplication {
  Q_OBJECT

 public:
  App(int& argc, char** argv);

  // The application object, or null before it exists.
  static App* instance();

  // Builds the menu bar and the main window and runs the event loop; returns the exit code. The
  // open event comes once, when the window's first frame is out, or before the user's first input
  // if that comes sooner, so that the updater's start-up never delays that frame and has always
  // run before a click reaches a handler.
  int Run();

  bool notify(QObject* receiver, QEvent* event) override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void DeliverOpen();
  void Event_Open();
  void ReportUnhandledException(const char* className, const char* what);

  bool failed_ = false;
  bool opened_ = false;
};
