#pragma once

#include <QMenuBar>

// The application's menu bar: a File menu with the quit item and an Edit menu, captioned in
// German. One shared instance belongs to the application and holds the menus; every window shows
// these same menus in a bar of its own (MenuTree::NewWindowMenuBar), since a menu bar widget lies
// in one window only. Its items are known by their names (see MenuTree).
class MenuBar1 : public QMenuBar {
  Q_OBJECT

 public:
  // The shared menu bar, built on the first call; it lives until the application ends.
  static MenuBar1* instance();

 private:
  MenuBar1();
  void Untitled0();
  void Untitled1();
};
