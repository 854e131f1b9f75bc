#pragma once

#include <QProgressBar>

// A progress bar whose value may lie outside its range: the value is kept as given and the bar
// shows it clamped (QProgressBar itself ignores a value beyond its maximum).
class ProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  explicit ProgressBar(QWidget* parent = nullptr);

  qint32 Value() const { return value_; }
  void SetValue(qint32 value);

  qint32 Maximum() const { return maximum(); }
  void SetMaximum(qint32 maximum);

 private:
  qint32 value_ = 0;
};
