// Install press to installer running, for a 256 MiB installer from a loopback server: the update
// window (download, length and MD5 tests, write, start) against the shell pipeline
// `curl -s -o F URL && md5sum -c && chmod +x F && exec F` of the same URL. Each repetition is a
// fresh process on both sides, as an update is something the application does once; the pairs
// are interleaved, their order alternating. The installer tells that it runs by writing to a FIFO.
// Also measured in the application's process: peak memory above the idle window, and the longest
// stretch for which the GUI thread did not get to a 10 ms timer, during the transfer and from its
// last byte to the start.
//
//   build/bench/http_download_bench [pairs]      (default 7)

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Figures.h"
#include "platform/HTTPSocket.h"
#include "platform/Md5.h"
#include "platform/MessageBox.h"
#include "support/LoopbackHttpServer.h"
#include "support/ProcessMemory.h"
#include "updater/UpdateWindow.h"

extern char** environ;

namespace {

constexpr std::uint64_t kBodySize = 256ull * 1024 * 1024;
constexpr int kPatienceMs = 120000;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long long StatusKiB(const char* field) {
  const qint64 bytes = StatusBytes(field);
  return bytes < 0 ? -1 : bytes / 1024;
}

// The application's side, in a process of its own: the update window with the offer, a press
// on Install once it is idle, and the figures on standard output once the event loop has ended.
int InstallInChild(const QString& url, const QString& md5) {
  int argc = 1;
  char name[] = "http_download_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  SetMessageBoxPresenter([](const QString& text) {
    std::fprintf(stderr, "message box: %s\n", text.toUtf8().constData());
    QCoreApplication::exit(2);
  });
  UpdateWindow* window = UpdateWindow::instance();
  window->Init(QStringLiteral("2.0"), QString(), url, qint32(kBodySize), md5);

  double pressedAt = 0;
  long long idleKiB = 0;
  // The transfer's share and the share from the last byte on (tests, write, start) apart.
  double worstLateness[2] = {0, 0};
  int phase = 0;
  int phaseAtTick = 0;
  double lastByteAt = 0;
  QObject::connect(window->sock(), &HTTPSocket::PageReceived, [&phase, &lastByteAt] {
    phase = 1;
    lastByteAt = NowSeconds();
  });
  QElapsedTimer sinceTick;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const double late = double(sinceTick.nsecsElapsed()) / 1e6 - 10.0;
    // A stretch counts for the phase it began in.
    worstLateness[phaseAtTick] = std::max(worstLateness[phaseAtTick], late);
    phaseAtTick = phase;
    sinceTick.restart();
  });
  QTimer::singleShot(200, [&] {
    ResetPeakMemory();
    idleKiB = StatusKiB("VmRSS");
    ticker.start();
    sinceTick.start();
    pressedAt = NowSeconds();
    window->findChild<QPushButton*>(QStringLiteral("InstallButton"))->click();
  });
  QTimer::singleShot(kPatienceMs, [] { QCoreApplication::exit(3); });
  const int code = QApplication::exec();
  std::printf("pressed %.9f last %.9f idle %lld peak %lld late %.3f %.3f\n", pressedAt, lastByteAt,
              idleKiB, StatusKiB("VmHWM"), worstLateness[0], worstLateness[1]);
  return code;
}

pid_t Spawn(const std::vector<std::string>& args, int outFd) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The FIFO is opened before the side starts, so the installer's write finds a reader; the
// moment it writes, or 0 when it does not within the patience.
class InstallerSignal {
 public:
  explicit InstallerSignal(const std::string& fifo)
      : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~InstallerSignal() {
    if (fd_ >= 0) ::close(fd_);
  }
  InstallerSignal(const InstallerSignal&) = delete;
  InstallerSignal& operator=(const InstallerSignal&) = delete;

  double Wait() const {
    pollfd ready{fd_, POLLIN, 0};
    return fd_ >= 0 && ::poll(&ready, 1, kPatienceMs) == 1 ? NowSeconds() : 0;
  }

 private:
  int fd_;
};

bool Exited(pid_t pid, int expected) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == expected;
}

struct AppRun {
  double seconds = 0;
  double memoryRatio = 0;
  double lateInTransferMs = 0;
  double lateAfterMs = 0;  // from the last byte to the start
  double transferSeconds = 0;
};

bool RunApplication(const std::string& self, const QString& url, const QString& md5,
                    const std::string& fifo, AppRun& run) {
  QTemporaryDir temp;  // a fresh temporary folder, so the installer is install.exe every time
  qputenv("TMPDIR", temp.path().toUtf8());
  QFile out(temp.filePath(QStringLiteral("figures")));
  if (!out.open(QIODevice::ReadWrite)) return false;
  const InstallerSignal installer(fifo);
  const pid_t child =
      Spawn({self, "--install", url.toStdString(), md5.toStdString()}, out.handle());
  const double ranAt = installer.Wait();
  const bool ok = Exited(child, 0) && ranAt > 0;
  out.seek(0);
  double pressedAt = 0;
  long long idle = 0, peak = 0;
  double lastByteAt = 0;
  if (std::sscanf(out.readAll().constData(),
                  "pressed %lf last %lf idle %lld peak %lld late %lf %lf", &pressedAt, &lastByteAt,
                  &idle, &peak, &run.lateInTransferMs, &run.lateAfterMs) != 6 ||
      !ok)
    return false;
  run.seconds = ranAt - pressedAt;
  run.transferSeconds = lastByteAt - pressedAt;
  run.memoryRatio = double(peak - idle) * 1024.0 / double(kBodySize);
  return true;
}

bool RunPipeline(const QString& url, const QString& md5, const std::string& fifo, double& seconds) {
  QTemporaryDir temp;
  const std::string file = temp.filePath(QStringLiteral("install.exe")).toStdString();
  const std::string sums = temp.filePath(QStringLiteral("install.md5")).toStdString();
  QFile list(QString::fromStdString(sums));
  if (!list.open(QIODevice::WriteOnly)) return false;
  list.write(md5.toUtf8() + "  " + QByteArray::fromStdString(file) + "\n");
  list.close();
  const std::string script = "curl -s -o '" + file + "' '" + url.toStdString() +
                             "' && md5sum -c --quiet '" + sums + "' && chmod +x '" + file +
                             "' && exec '" + file + "'";
  const InstallerSignal installer(fifo);
  const double start = NowSeconds();
  const pid_t shell = Spawn({"/bin/sh", "-c", script}, -1);
  const double ranAt = installer.Wait();
  if (!Exited(shell, 0) || ranAt == 0) return false;
  seconds = ranAt - start;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--install") == 0)
    return InstallInChild(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]));
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

  QTemporaryDir work;
  const std::string fifo = work.filePath(QStringLiteral("installer-ran")).toStdString();
  if (::mkfifo(fifo.c_str(), 0600) != 0) {
    std::perror("mkfifo");
    return 1;
  }
  qputenv("INSTALLER_FIFO", QByteArray::fromStdString(fifo));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("XDG_CONFIG_HOME", work.path().toUtf8());
  qunsetenv("http_proxy");
  qunsetenv("HTTP_PROXY");

  // An installer that signals and ends at once, padded with bytes that vary.
  HttpReply reply;
  reply.body = "#!/bin/sh\necho ran > \"$INSTALLER_FIFO\"\nexit 0\n";
  const std::size_t script = reply.body.size();
  reply.body.resize(1024 * 1024);
  for (std::size_t i = script; i < reply.body.size(); ++i) reply.body[i] = char(i * 131 % 251);
  reply.bodySize = kBodySize;
  Md5Digest digest;
  for (std::uint64_t sent = 0; sent < kBodySize; sent += reply.body.size())
    digest.Add(QByteArrayView(reply.body.data(), qsizetype(reply.body.size())));
  const QString md5 = digest.Hex();
  LoopbackHttpServer server;
  server.Script("/install.exe", reply);
  const QString url = server.Url("/install.exe");
  const std::string self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe")).toStdString();

  Figures appSeconds, curlSeconds, ratios, memory, lateInTransfer, lateAfter, transfer;
  for (int i = 0; i < pairs; ++i) {
    AppRun app;
    double curl = 0;
    bool appOk = false, curlOk = false;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (i % 2 == 0))
        appOk = RunApplication(self, url, md5, fifo, app);
      else
        curlOk = RunPipeline(url, md5, fifo, curl);
    }
    if (!appOk || !curlOk) {
      std::fprintf(stderr, "pair %d failed (application %s, pipeline %s)\n", i + 1,
                   appOk ? "ok" : "failed", curlOk ? "ok" : "failed");
      return 1;
    }
    appSeconds.Add(app.seconds);
    curlSeconds.Add(curl);
    ratios.Add(app.seconds / curl);
    memory.Add(app.memoryRatio);
    lateInTransfer.Add(app.lateInTransferMs);
    lateAfter.Add(app.lateAfterMs);
    transfer.Add(app.transferSeconds);
    std::printf(
        "pair %d: application %.0f ms (last byte at %.0f ms), pipeline %.0f ms, ratio %.2f; "
        "peak %.3f x body; GUI thread blocked up to %.0f ms in the transfer, %.0f ms after it\n",
        i + 1, app.seconds * 1000, app.transferSeconds * 1000, curl * 1000, app.seconds / curl,
        app.memoryRatio, app.lateInTransferMs, app.lateAfterMs);
    std::fflush(stdout);
  }

  std::printf("\n256 MiB installer, %d fresh-process pairs, interleaved; medians [min .. max]\n",
              pairs);
  std::printf("application: %.0f ms [%.0f .. %.0f]; pipeline: %.0f ms [%.0f .. %.0f]\n",
              appSeconds.Median() * 1000, appSeconds.Min() * 1000, appSeconds.Max() * 1000,
              curlSeconds.Median() * 1000, curlSeconds.Min() * 1000, curlSeconds.Max() * 1000);
  std::printf("application's last byte: %.0f ms [%.0f .. %.0f] after the press\n",
              transfer.Median() * 1000, transfer.Min() * 1000, transfer.Max() * 1000);
  std::printf("(figures are indicative: other builds share this machine)\n");
  PrintSummary("install_256MiB_time_vs_curl_md5sum_exec",
               appSeconds.Median() / curlSeconds.Median(), "<= 1.2", ratios);
  PrintSummary("install_256MiB_peak_memory_over_size", memory.Median(), "<= 1.15", memory, "%.3f");
  PrintSummary("install_gui_thread_longest_block_tests_and_write_ms", lateAfter.Median(), "<= 100",
               lateAfter, "%.0f");
  PrintSummary("install_gui_thread_longest_block_transfer_ms", lateInTransfer.Median(), "<= 100",
               lateInTransfer, "%.0f");
  return 0;
}
