// Release-notes pages of hostile shapes, loaded by the viewer from a loopback server, each in a
// fresh process: the longest time the GUI thread goes without running its event loop, from the
// request until the page is shown, laid out and scrolled to its end. Each shape runs interleaved
// with an ordinary notes page (the anchor).
//
//   cmake --build build --target notes_bench && build/bench/notes_bench [repetitions]
//
// Target: every shape's worst stall under 100 ms.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Figures.h"
#include "platform/gui/HTMLViewer.h"
#include "support/HostilePages.h"
#include "support/LoopbackHttpServer.h"

// Passed to posix_spawn, so each child inherits this process's environment, including the
// QT_QPA_PLATFORM that main may set first.
extern char** environ;

namespace {

// Most shapes are sized from the viewer's own page cap; paragraphs-8MB asks for eight times it.
constexpr std::size_t kCap = HTMLViewer::kMaxPageBytes;

// The name is the only thing passed to a child, which looks the shape up by it; the page is built
// in the child, so the parent never builds the large strings.
struct Shape {
  const char* name;
  const char* contentType;
  std::function<std::string()> page;
};

// Built once per process; the first entry is the anchor, which main takes with front(), so it must
// stay first.
const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"ordinary", "text/html",
       [] {
         std::string page =
             "<html><head><title>Notes</title><style>p{margin:4px}</style></head><body>"
             "<h1>Version 2.0</h1><p>What is <b>new</b> in <i>this</i> release:</p><ul>";
         for (int i = 0; i < 40; ++i)
           page += "<li>Fixed <a href=\"https://example.org/" + std::to_string(i) +
                   "\">issue</a> with <code>code</code></li>";
         page += "</ul><table border=1>";
         for (int i = 0; i < 10; ++i) page += "<tr><td>a</td><td>b</td><td>c</td></tr>";
         return page + "</table><pre>line 1\nline 2</pre></body></html>";
       }},
      {"tables-nested-3000", "text/html",
       [] { return Nested("<table><tr><td>", "</td></tr></table>", 3000); }},
      {"tables-nested-24", "text/html",
       [] { return Nested("<table><tr><td>", "</td></tr></table>", 24); }},
      {"lists-nested-400KB", "text/html", [] { return Repeat("<ul><li>item", 400 * 1024); }},
      {"divs-nested-1MB", "text/html", [] { return Repeat("<div>x", kCap); }},
      {"elements-1MB", "text/html", [] { return Repeat("<b>x</b> ", kCap); }},
      {"table-flat-1MB", "text/html",
       [] { return "<table>" + Repeat("<tr><td>cell</td><td>cell</td></tr>", kCap - 7); }},
      {"paragraphs-1MB", "text/html",
       [] {
         return Repeat("<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n", kCap);
       }},
      {"paragraphs-8MB", "text/html",
       [] {
         return Repeat("<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n",
                       8 * kCap);
       }},
      {"svg-sprite-then-notes", "text/html",
       [] {
         return "<svg>" + Repeat("<symbol id=i><path d=\"M0 0\"/></symbol>", 200 * 1024) +
                "</svg><h1>Notes</h1><p>fixed</p>";
       }},
      {"svg-nested-1MB", "text/html",
       [] { return "<svg>" + Repeat("<g>", kCap / 2) + Repeat("</q>", kCap / 2); }},
      {"bang-comment-divs-1MB", "text/html", [] { return "<!-- --!>" + Repeat("<div>x", kCap); }},
      {"one-paragraph-1MB", "text/html", [] { return Repeat("word ", kCap); }},
      {"breaks-1MB", "text/html", [] { return Repeat("x<br>", kCap); }},
      {"plain-one-line-1MB", "text/plain", [] { return Repeat("word ", kCap); }},
      {"plain-lines-1MB", "text/plain", [] { return Repeat("x\n", kCap); }},
  };
  return shapes;
}

// One load in this process; prints "RESULT <worst stall ms> <shown>".
int Child(const Shape& shape) {
  int argc = 1;
  char name[] = "notes_bench";
  char* argv[] = {name, nullptr};
  // QApplication keeps references to argc and argv, so both are locals that outlive it.
  QApplication app(argc, argv);
  LoopbackHttpServer server;
  HttpReply reply = HttpReply::Text(200, shape.page(), shape.contentType);
  server.Script("/notes.html", reply);

  HTMLViewer viewer;
  // A fixed size keeps layout work comparable from run to run.
  viewer.resize(560, 302);
  viewer.show();
  // Showing the empty viewer happens before the clock starts, so its cost is not counted as a
  // stall.
  QApplication::processEvents();

  QElapsedTimer clock;
  qint64 last = 0;
  qint64 worst = 0;
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  // The timer fires about every 1 ms while the event loop runs; the largest gap between two
  // firings, in nanoseconds, is the worst stall, and the first gap counts from clock.start()
  // because last starts at 0.
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    worst = std::max(worst, now - last);
    last = now;
  });
  bool shown = false;
  // A failed load still ends the run normally, with shown false; the 700 ms wait lets lazy layout
  // run, and the 300 ms after the scroll keeps the heartbeat measuring its cost before quitting
  // with 0.
  QObject::connect(&viewer, &HTMLViewer::LoadFinished, [&](bool ok) {
    shown = ok;
    // The layout goes on lazily after the page is set; then the user scrolls to the end.
    QTimer::singleShot(700, [&] {
      viewer.verticalScrollBar()->setValue(viewer.verticalScrollBar()->maximum());
      QTimer::singleShot(300, [] { QCoreApplication::quit(); });
    });
  });
  // A load that never finishes ends with code 1, which RunChild turns into -1.
  QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
  clock.start();
  heartbeat.start(1);
  viewer.LoadURL(server.Url("/notes.html"));
  const int code = QApplication::exec();
  // Converted to milliseconds with one decimal, e.g. 123456789 ns prints as 123.5.
  std::printf("RESULT %.1f %d\n", double(worst) / 1e6, shown ? 1 : 0);
  return code;
}

// Runs one load in a fresh process; its worst stall in ms, or -1.
double RunChild(const char* self, const Shape& shape, bool& shown) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to the pipe and its read end is closed in the child, so the
  // parent sees end of file once the child exits.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::string shapeName = shape.name;
  char child[] = "--child";
  std::vector<char*> argv = {const_cast<char*>(self), child, shapeName.data(), nullptr};
  pid_t pid = 0;
  const int error = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without closing its own write end, the parent's read would never return 0.
  close(pipeFds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n = 0;
  while (error == 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
    output.append(buffer, std::size_t(n));
  close(pipeFds[0]);
  if (error != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // The last RESULT line counts, as other text may precede it on standard output.
  const std::size_t at = output.rfind("RESULT ");
  // A nonzero exit, a death by signal or a missing line all give -1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) return -1;
  double stall = -1;
  int ok = 0;
  if (std::sscanf(output.c_str() + at, "RESULT %lf %d", &stall, &ok) != 2) return -1;
  shown = ok != 0;
  return stall;
}

}  // namespace

int main(int argc, char** argv) {
  // Set before any child is spawned, so every child inherits the same platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Child mode needs exactly two arguments; an unknown shape name exits with 2, which the parent
  // reports as a failure.
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    for (const Shape& shape : Shapes())
      if (shape.name == std::string(argv[2])) return Child(shape);
    return 2;
  }
  // A non-numeric argument makes atoi return 0, which becomes 1.
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const Shape& anchor = Shapes().front();
  std::vector<std::pair<const Shape*, Figures>> results;
  Figures anchorFigures;
  bool failed = false;
  for (const Shape& shape : Shapes()) {
    if (&shape == &anchor) continue;
    Figures figures;
    // RunChild sets this only on success, so the printed flag reflects the last successful run of
    // the shape.
    bool shown = true;
    for (int i = 0; i < repetitions; ++i) {
      bool anchorShown = false;
      // The anchor runs right before every shape run, so drift on the machine affects both alike.
      const double a = RunChild(argv[0], anchor, anchorShown);
      const double s = RunChild(argv[0], shape, shown);
      // A failure does not stop the loop; it only makes the exit status 1 at the end.
      if (a < 0 || s < 0) failed = true;
      // The anchor's figures gather over all fifteen other shapes, e.g. 45 samples with the
      // default 3 repetitions.
      if (a >= 0) anchorFigures.Add(a);
      if (s >= 0) figures.Add(s);
    }
    std::printf("%-22s worst GUI stall %7.1f ms  [%.1f .. %.1f]%s\n", shape.name, figures.Median(),
                figures.Min(), figures.Max(), shown ? "" : "  (not shown)");
    std::fflush(stdout);
    results.emplace_back(&shape, figures);
  }
  std::printf("%-22s worst GUI stall %7.1f ms  [%.1f .. %.1f]  (anchor, every pair)\n", anchor.name,
              anchorFigures.Median(), anchorFigures.Min(), anchorFigures.Max());
  std::printf("Timings are indicative: other builds share this machine.\n");
  for (const auto& [shape, figures] : results)
    PrintSummary(std::string("notes stall ") + shape->name + " (ms)", figures.Median(), "< 100",
                 figures, "%.1f");
  PrintSummary("notes stall ordinary (anchor) (ms)", anchorFigures.Median(), "< 100", anchorFigures,
               "%.1f");
  return failed ? 1 : 0;
}
