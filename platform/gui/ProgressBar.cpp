/*
 * Keeps each value as given, shows it clamped into the bar's range, and clamps it again whenever
 * the maximum changes.
 */
#include "platform/gui/ProgressBar.h"

#include <algorithm>

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
  setRange(0, 100);
  SetValue(0);
}

void ProgressBar::SetValue(qint32 value) {
  value_ = value;
  setValue(std::clamp(value, minimum(), std::max(minimum(), maximum())));
}

void ProgressBar::SetMaximum(qint32 maximum) {
  setMaximum(maximum);
  SetValue(value_);
}
