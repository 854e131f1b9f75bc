/*
 * Starts Xvfb as a child process, waits on a pipe for the display number Xvfb writes once it is
 * ready, and then points DISPLAY and Qt's platform at that server. The destructor terminates the
 * child and reaps it. Failures leave the display name empty and put the reason in failure_.
 */
#include "support/XvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <QByteArray>

XvfbDisplay::XvfbDisplay() {
  int fds[2];
  if (::pipe(fds) != 0) {
    failure_ = "no pipe";
    return;
  }
  // Formatted before fork, so the child only passes the write end's descriptor number to
  // -displayfd.
  const std::string writeEnd = std::to_string(fds[1]);
  pid_ = ::fork();
  if (pid_ == 0) {
    // It goes with the test process, however that ends, and keeps none of its output open.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(fds[0]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", writeEnd.c_str(), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    failure_ = "no fork";
    return;
  }
  // Xvfb writes its display number once it accepts clients.
  std::string number;
  pollfd readable{fds[0], POLLIN, 0};
  // Each wait allows 10 seconds for the next byte; a timeout, end of file or newline ends the
  // number.
  while (::poll(&readable, 1, 10000) > 0) {
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    failure_ = "Xvfb did not start (is it installed? scripts/install-deps.sh installs it)";
    return;
  }
  display_ = ":" + number;
  qputenv("DISPLAY", QByteArray::fromStdString(display_));
  qputenv("QT_QPA_PLATFORM", "xcb");
  qunsetenv("XAUTHORITY");
}

XvfbDisplay::~XvfbDisplay() {
  // Nothing to stop when the pipe or fork failed.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}
