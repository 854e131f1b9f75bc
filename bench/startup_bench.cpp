// Exec to the first frame of "Test Suite" against a bare Qt window with the same menus, buttons
// and texts (bare_qt_window), under an Xvfb of the benchmark's own, a fresh process per launch,
// pairs interleaved with their order alternating. The first frame is the first damage the X
// server reports for a window-sized area after the exec (the windows have no background of their
// own, so mapping one draws nothing).
//
// Three cases: a first launch (no preferences); a second launch, whose silent search asks the
// built-in feed host, served here on loopback; and a second launch of the application built with
// a feed host under a reserved domain, whose name server never answers.
//
// The benchmark runs in a network and mount namespace of its own: loopback only, the built-in
// feed port is free there whatever runs on this machine, and /etc/resolv.conf is replaced (in
// this namespace only) by one naming 127.0.0.1, where a UDP socket takes queries and never
// answers them.
//
//   build/bench/startup_bench [pairs]      (default 7)

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "Figures.h"
#include "support/Appcast.h"
#include "support/LoopbackHttpServer.h"
#include "support/XvfbDisplay.h"

// Last: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace {

constexpr int kPatienceMs = 30000;
// The smallest damage that counts as the window's frame: the window is 600 by 400 and more.
constexpr int kFrameWidth = 300;
constexpr int kFrameHeight = 200;

// Takes DNS queries on 127.0.0.1:53 and never answers; the descriptor stays open to the end.
bool StartSilentNameServer() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// An Xvfb of our own, and a connection that hears of every drawing on its screen. The connection
// stays open throughout, so the server never resets between launches.
class DrawingWatch {
 public:
  bool Start(std::string& why) {
    if (!server_.Running()) return why = server_.Failure(), false;
    display_ = XOpenDisplay(server_.Name().c_str());
    int error = 0;
    if (display_ == nullptr || !XDamageQueryExtension(display_, &damageEvent_, &error))
      return why = "no X display with the DAMAGE extension", false;
    XDamageCreate(display_, DefaultRootWindow(display_), XDamageReportRawRectangles);
    XSync(display_, False);
    return true;
  }

  ~DrawingWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  const std::string& Name() const { return server_.Name(); }

  // Forgets what was drawn so far, after a short calm.
  void Settle() {
    for (int quiet = 0; quiet < 5;) {
      XSync(display_, False);
      bool any = false;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        any = true;
      }
      quiet = any ? 0 : quiet + 1;
      ::usleep(10000);
    }
  }

  // The moment a window-sized area is first drawn; 0 when none is by the deadline.
  double WaitForFrame(double deadline) {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != damageEvent_ + XDamageNotify) continue;
        const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
        if (damage.area.width >= kFrameWidth && damage.area.height >= kFrameHeight)
          return NowSeconds();
      }
      const double left = deadline - NowSeconds();
      if (left <= 0) return 0;
      pollfd ready{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&ready, 1, int(left * 1000) + 1);
    }
  }

 private:
  XvfbDisplay server_;
  Display* display_ = nullptr;
  int damageEvent_ = 0;
};

// Seconds from the exec to the first frame; 0 when there was none.
double FirstFrame(DrawingWatch& screen, const std::string& program,
                  const std::string& configFolder) {
  screen.Settle();
  const std::vector<std::string> env = Environment(
      {{"DISPLAY", screen.Name()}, {"QT_QPA_PLATFORM", "xcb"}, {"XDG_CONFIG_HOME", configFolder}});
  const double start = NowSeconds();
  const pid_t child = Spawn({program}, env);
  if (child < 0) return 0;
  const double frame = screen.WaitForFrame(start + kPatienceMs / 1000.0);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return frame > 0 ? frame - start : 0;
}

struct Case {
  const char* name;
  const char* title;
  std::string program;
  bool secondLaunch;
  Figures app, bare, ratios;
  double firstRatio = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  char folderTemplate[] = "/tmp/startup_bench-XXXXXX";
  if (::mkdtemp(folderTemplate) == nullptr) return std::perror("mkdtemp"), 1;
  const std::string work = folderTemplate;
  const std::string resolvConf = work + "/resolv.conf";
  if (!WriteText(resolvConf, "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n")) return 1;

  const std::string isolated = EnterPrivateNetwork(resolvConf);
  if (!isolated.empty()) {
    std::fprintf(stderr, "cannot set up a private network (%s); no figures\n", isolated.c_str());
    return 1;
  }
  if (!StartSilentNameServer()) return std::perror("name server"), 1;

  const std::string feedHost = FEED_HOST;
  const std::size_t colon = feedHost.rfind(':');
  std::optional<LoopbackHttpServer> feed;
  if (colon != std::string::npos && feedHost.substr(0, colon) == "127.0.0.1") {
    feed.emplace("127.0.0.1", std::uint16_t(std::stoi(feedHost.substr(colon + 1))));
    // The running version only: the silent search finds nothing to offer.
    feed->Script(
        "/Vantorel/appcast.xml",
        HttpReply::Text(200, Appcast({{.version = APP_SHORT_VERSION}}), "application/rss+xml"));
  }
  if (!feed || !feed->Listening())
    std::fprintf(stderr, "the built-in feed host %s is not served here\n", FEED_HOST);

  DrawingWatch screen;
  std::string why;
  if (!screen.Start(why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }

  const std::string second = NewFolder(work, "second");
  const std::string secondNamed = NewFolder(work, "second-named");
  for (const std::string& folder : {second, secondNamed}) {
    if (NewFolder(folder, "Vantorel").empty() ||
        !WriteText(folder + "/Vantorel/TestSuite.ini", "[General]\nSecondLaunchFlag=true\n"))
      return 1;
  }
  Case cases[] = {
      {"startup_first_launch_vs_bare_qt", "first launch", TESTSUITE_PATH, false, {}, {}, {}},
      {"startup_second_launch_vs_bare_qt",
       "second launch, loopback feed",
       TESTSUITE_PATH,
       true,
       {},
       {},
       {}},
      {"startup_unanswered_name_server_vs_bare_qt",
       "second launch, name server never answers",
       TESTSUITE_NAMED_FEED_PATH,
       true,
       {},
       {},
       {}},
  };

  int launch = 0;
  for (int i = 0; i < pairs; ++i) {
    for (Case& c : cases) {
      const std::string config = c.secondLaunch
                                     ? (&c == &cases[1] ? second : secondNamed)
                                     : NewFolder(work, "first-" + std::to_string(launch++));
      double app = 0, bare = 0;
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == (i % 2 == 0))
          app = FirstFrame(screen, c.program, config);
        else
          bare = FirstFrame(screen, BARE_WINDOW_PATH,
                            NewFolder(work, "bare-" + std::to_string(launch++)));
      }
      if (app == 0 || bare == 0) {
        std::fprintf(stderr, "%s: no first frame (application %.0f ms, bare %.0f ms)\n", c.title,
                     app * 1000, bare * 1000);
        return 1;
      }
      c.app.Add(app);
      c.bare.Add(bare);
      c.ratios.Add(app / bare);
      if (i == 0) c.firstRatio = app / bare;
      std::printf("pair %d, %s: Test Suite %.0f ms, bare %.0f ms, ratio %.2f\n", i + 1, c.title,
                  app * 1000, bare * 1000, app / bare);
      std::fflush(stdout);
    }
  }

  std::printf(
      "\nexec to first frame under Xvfb, %d fresh-process pairs per case, interleaved;\n"
      "medians [min .. max]; the first pair is the coldest this run had\n",
      pairs);
  for (const Case& c : cases)
    std::printf(
        "%s: Test Suite %.0f ms [%.0f .. %.0f], bare %.0f ms [%.0f .. %.0f], first pair "
        "%.2f\n",
        c.title, c.app.Median() * 1000, c.app.Min() * 1000, c.app.Max() * 1000,
        c.bare.Median() * 1000, c.bare.Min() * 1000, c.bare.Max() * 1000, c.firstRatio);
  std::printf("(figures are indicative: other builds share this machine)\n");
  for (const Case& c : cases)
    PrintSummary(c.name, c.app.Median() / c.bare.Median(), "<= 1.2", c.ratios);
  return 0;
}
