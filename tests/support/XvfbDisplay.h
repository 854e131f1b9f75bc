#pragma once

#include <sys/types.h>

#include <string>

// An X server of the test's own (Xvfb on a display it picks itself), for the tests where a real
// X server matters: menus, focus, shortcuts and window sizes. Start it before the QApplication;
// it points DISPLAY at itself and makes Qt use it.
class XvfbDisplay {
 public:
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool Running() const { return !display_.empty(); }
  // Its display name (":<number>"), empty when it is not running.
  const std::string& Name() const { return display_; }
  // Why it is not running.
  const std::string& Failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
};
