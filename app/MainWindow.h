#pragma once

#include <QMainWindow>

// The test window "Test Suite": five buttons that exercise the updater by hand and two texts that
// explain them. It keeps no state of its own.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The open window, or a new one, built and shown.
  static MainWindow* instance();

  void PushButton1_Action();
  void PushButton2_Action();
  void PushButton3_Action();
  void PushButton4_Action();
  void PushButton5_Action();

 private:
  MainWindow();
  void CreateControls();
};
