#pragma once

#include <QMenuBar>

// The application's menu bar: a File menu with the quit item and an Edit menu, captioned in
// German. One shared instance serves the application and the main window; its items are known
// by their names (see MenuTree).
class MenuBar1 : public QMenuBar {
  Q_OBJECT

 public:
  // The shared menu bar, built on the first call. A window that shows it (QMainWindow::setMenuBar)
  // owns it; once that window has deleted it, the next call builds a new one.
  static MenuBar1* instance();

 private:
  MenuBar1();
  void Untitled0();
  void Untitled1();
};
