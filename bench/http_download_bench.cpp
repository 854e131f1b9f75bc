// Install press to installer running, for a 256 MiB installer from a loopback server: the real
// application (build/testsuite) against the shell pipeline
// `curl -s -o F URL && md5sum -c && chmod +x F && exec F` of the same URL.
//
// The application runs under an Xvfb of the benchmark's own, a fresh process per repetition, with
// preferences that make it search at start-up; the loopback server plays its built-in feed host
// (in a network namespace of the benchmark's own, so that port is free) and offers the installer
// with its length and MD5. Once the "Update found" window is up and idle, Return is pressed
// through XTest (Install is the default button) and the time runs to the moment the installer
// writes to a FIFO. The pipeline's time runs from its exec to the same FIFO write. Both write to
// a temporary folder on the disk's own file system (next to this executable), never to tmpfs.
//
// Five series of pairs, interleaved with their order alternating; each series' median with its
// minimum and maximum. Memory: the application's peak resident size after the press (its
// rusage maxrss at exit, the peak having been reset at the press) less its resident size while
// idle just before it, as a share of the installer's size.
//
//   build/bench/http_download_bench [pairs per series] [series]      (default 5 and 5)

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "Figures.h"
#include "platform/system/Md5.h"
#include "support/Appcast.h"
#include "support/LoopbackHttpServer.h"
#include "support/XvfbDisplay.h"

// Last: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr std::uint64_t kBodySize = 256ull * 1024 * 1024;
constexpr double kPatienceSeconds = 120;
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = 0x858458f6;

// The window of the offer is idle once it has been up this long: nothing of it is loading.
constexpr useconds_t kSettleMicroseconds = 300000;

// A field of /proc/<pid>/status in KiB; -1 when it cannot be read.
long long StatusKiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
  return -1;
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
    return fd_ >= 0 && ::poll(&ready, 1, int(kPatienceSeconds * 1000)) == 1 ? NowSeconds() : 0;
  }

 private:
  int fd_;
};

// Windows come and go while the tree is read; the errors that follow are expected.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

// An Xvfb of our own and a connection to it that finds windows by title and types on them.
class Desktop {
 public:
  bool Start(std::string& why) {
    if (!server_.Running()) return why = server_.Failure(), false;
    display_ = XOpenDisplay(server_.Name().c_str());
    int event = 0, error = 0, major = 0, minor = 0;
    if (display_ == nullptr || !XTestQueryExtension(display_, &event, &error, &major, &minor))
      return why = "no X display with the XTEST extension", false;
    XSetErrorHandler(IgnoreXError);
    return true;
  }
  ~Desktop() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  const std::string& Name() const { return server_.Name(); }

  // The viewable top-level window titled `title`; 0 when none is by the deadline.
  Window WaitForWindow(const char* title, double deadline) {
    while (NowSeconds() < deadline) {
      if (const Window found = Find(title)) return found;
      ::usleep(10000);
    }
    return 0;
  }

  // Gives `window` the keyboard focus, as a click on it would.
  void Focus(Window window) {
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }

  // A press and release of Return; the moment the press was sent.
  double PressReturn() {
    const KeyCode key = XKeysymToKeycode(display_, XK_Return);
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XFlush(display_);
    const double pressedAt = NowSeconds();
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
    XFlush(display_);
    return pressedAt;
  }

 private:
  Window Find(const char* title) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
      return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, children[i], &attributes) ||
          attributes.map_state != IsViewable)
        continue;
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name != nullptr) {
        if (std::strcmp(name, title) == 0) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  XvfbDisplay server_;
  Display* display_ = nullptr;
};

std::string FileSystemOf(const std::string& path, bool& memoryBacked) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return memoryBacked = true, "unknown";
  memoryBacked = long(info.f_type) == kTmpfsMagic || long(info.f_type) == kRamfsMagic;
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(info.f_type));
  return memoryBacked ? "tmpfs" : long(info.f_type) == 0xef53 ? "ext2/3/4" : text;
}

struct Bench {
  std::string work;      // on the disk
  std::string fifo;      // the installer writes to it
  std::string errorLog;  // every child's standard error
  std::string runtime;   // XDG_RUNTIME_DIR of the children
  std::string url;       // of the installer
  std::string md5;
  int launch = 0;
};

struct AppRun {
  double seconds = 0;
  double memoryRatio = 0;
};

bool RunApplication(Bench& b, Desktop& screen, AppRun& run) {
  const std::string id = std::to_string(b.launch++);
  const std::string config = NewFolder(b.work, "config-" + id);
  const std::string temp = NewFolder(b.work, "tmp-" + id);
  if (config.empty() || temp.empty() || NewFolder(config, "Vantorel").empty() ||
      !WriteText(config + "/Vantorel/TestSuite.ini", "[General]\nSecondLaunchFlag=true\n"))
    return false;
  const std::vector<std::string> env = Environment({{"DISPLAY", screen.Name()},
                                                    {"QT_QPA_PLATFORM", "xcb"},
                                                    {"XDG_CONFIG_HOME", config},
                                                    {"XDG_RUNTIME_DIR", b.runtime},
                                                    {"TMPDIR", temp},
                                                    {"INSTALLER_FIFO", b.fifo}});
  const InstallerSignal installer(b.fifo);
  const pid_t child = Spawn({TESTSUITE_PATH}, env, -1, b.errorLog);
  if (child < 0) return false;
  bool ran = false;
  long long idleKiB = -1;
  const Window window = screen.WaitForWindow("Update found", NowSeconds() + kPatienceSeconds);
  if (window != 0) {
    ::usleep(kSettleMicroseconds);
    screen.Focus(window);
    ::usleep(100000);
    idleKiB = StatusKiB(child, "VmRSS");
    WriteText("/proc/" + std::to_string(child) + "/clear_refs", "5");  // the peak starts here
    const double pressedAt = screen.PressReturn();
    const double ranAt = installer.Wait();
    ran = ranAt > 0;
    run.seconds = ranAt - pressedAt;
  }
  // Once the installer runs, the application ends by itself.
  int status = 0;
  rusage usage{};
  pid_t reaped = 0;
  for (int i = 0; ran && i < 1000 && (reaped = ::wait4(child, &status, WNOHANG, &usage)) == 0; ++i)
    ::usleep(10000);
  if (reaped != child) {
    ::kill(child, SIGKILL);
    ::wait4(child, &status, 0, &usage);
  }
  const bool ok =
      ran && reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && idleKiB > 0;
  if (!ok)
    std::fprintf(stderr, "%s; see %s\n",
                 window == 0 ? "no \"Update found\" window"
                 : !ran      ? "the installer did not run"
                             : "the application did not end by itself",
                 b.errorLog.c_str());
  run.memoryRatio = double(usage.ru_maxrss - idleKiB) * 1024.0 / double(kBodySize);
  std::filesystem::remove_all(temp);
  std::filesystem::remove_all(config);
  return ok;
}

bool RunPipeline(Bench& b, double& seconds) {
  const std::string temp = NewFolder(b.work, "tmp-" + std::to_string(b.launch++));
  if (temp.empty()) return false;
  const std::string file = temp + "/install.exe";
  const std::string sums = temp + "/install.md5";
  if (!WriteText(sums, b.md5 + "  " + file + "\n")) return false;
  const std::string script = "curl -s -o '" + file + "' '" + b.url + "' && md5sum -c --quiet '" +
                             sums + "' && chmod +x '" + file + "' && exec '" + file + "'";
  const std::vector<std::string> env = Environment({{"TMPDIR", temp}, {"INSTALLER_FIFO", b.fifo}});
  const InstallerSignal installer(b.fifo);
  const double start = NowSeconds();
  const pid_t shell = Spawn({"/bin/sh", "-c", script}, env, -1, b.errorLog);
  const double ranAt = shell > 0 ? installer.Wait() : 0;
  int status = 0;
  const bool ok = shell > 0 && ::waitpid(shell, &status, 0) == shell && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0 && ranAt > 0;
  seconds = ranAt - start;
  std::filesystem::remove_all(temp);
  return ok;
}

struct Series {
  Figures app, pipeline, ratios, memory;
};

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int seriesCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  const std::string isolated = EnterPrivateNetwork();
  if (!isolated.empty()) {
    std::fprintf(stderr, "cannot set up a private network (%s); no figures\n", isolated.c_str());
    return 1;
  }

  Bench b;
  const std::string folder =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().string() +
      "/http_download_bench-XXXXXX";
  std::vector<char> name(folder.begin(), folder.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return std::perror("mkdtemp"), 1;
  b.work = name.data();
  bool memoryBacked = false;
  const std::string fileSystem = FileSystemOf(b.work, memoryBacked);
  if (memoryBacked) {
    std::fprintf(stderr, "%s is memory-backed; build on a disk\n", b.work.c_str());
    return 1;
  }
  b.fifo = b.work + "/installer-ran";
  b.errorLog = b.work + "/children.log";
  b.runtime = NewFolder(b.work, "runtime");
  if (::mkfifo(b.fifo.c_str(), 0600) != 0 || b.runtime.empty()) return std::perror("setup"), 1;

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
  b.md5 = digest.Hex().toStdString();

  const std::string feedHost = FEED_HOST;
  const std::size_t colon = feedHost.rfind(':');
  std::optional<LoopbackHttpServer> server;
  if (colon != std::string::npos && feedHost.substr(0, colon) == "127.0.0.1")
    server.emplace("127.0.0.1", std::uint16_t(std::stoi(feedHost.substr(colon + 1))));
  if (!server || !server->Listening()) {
    std::fprintf(stderr, "the built-in feed host %s cannot be served here\n", FEED_HOST);
    return 1;
  }
  server->Script("/install.exe", reply);
  b.url = server->Url("/install.exe").toStdString();
  server->Script("/Vantorel/appcast.xml",
                 HttpReply::Text(200,
                                 Appcast({{.version = "999.0",
                                           .installerURL = b.url,
                                           .length = std::to_string(kBodySize),
                                           .md5 = b.md5}}),
                                 "application/rss+xml"));

  Desktop screen;
  std::string why;
  if (!screen.Start(why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }

  std::printf(
      "256 MiB installer, temporary folders in %s (%s); %d series of %d fresh-process pairs,\n"
      "interleaved, order alternating\n",
      b.work.c_str(), fileSystem.c_str(), seriesCount, pairs);
  std::fflush(stdout);
  std::vector<Series> series(static_cast<std::size_t>(seriesCount));
  int pairNumber = 0;
  for (Series& s : series) {
    for (int i = 0; i < pairs; ++i, ++pairNumber) {
      AppRun app;
      double curl = 0;
      bool appOk = false, curlOk = false;
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == (pairNumber % 2 == 0))
          appOk = RunApplication(b, screen, app);
        else
          curlOk = RunPipeline(b, curl);
      }
      if (!appOk || !curlOk) {
        std::fprintf(stderr, "pair %d failed (application %s, pipeline %s)\n", pairNumber + 1,
                     appOk ? "ok" : "failed", curlOk ? "ok" : "failed");
        return 1;
      }
      s.app.Add(app.seconds);
      s.pipeline.Add(curl);
      s.ratios.Add(app.seconds / curl);
      s.memory.Add(app.memoryRatio);
      std::printf(
          "series %zu pair %d: application %.0f ms, pipeline %.0f ms, ratio %.2f; "
          "peak above idle %.3f x installer\n",
          std::size_t(&s - series.data()) + 1, i + 1, app.seconds * 1000, curl * 1000,
          app.seconds / curl, app.memoryRatio);
      std::fflush(stdout);
    }
  }

  std::printf("\nper series: medians [min .. max]\n");
  for (std::size_t k = 0; k < series.size(); ++k) {
    const Series& s = series[k];
    std::printf("series %zu: application %.0f ms [%.0f .. %.0f], pipeline %.0f ms [%.0f .. %.0f]\n",
                k + 1, s.app.Median() * 1000, s.app.Min() * 1000, s.app.Max() * 1000,
                s.pipeline.Median() * 1000, s.pipeline.Min() * 1000, s.pipeline.Max() * 1000);
  }
  std::printf("(figures are indicative when other work shares the machine)\n");
  for (std::size_t k = 0; k < series.size(); ++k)
    PrintSummary("install_256MiB_time_vs_curl_md5sum_exec series " + std::to_string(k + 1),
                 series[k].ratios.Median(), "< 1.0", series[k].ratios);
  for (std::size_t k = 0; k < series.size(); ++k)
    PrintSummary("install_256MiB_peak_memory_above_idle_over_size series " + std::to_string(k + 1),
                 series[k].memory.Median(), "<= 1.15", series[k].memory, "%.3f");
  std::filesystem::remove_all(b.work);
  return 0;
}
