// The feed check (strict parse and walk, offer included) against two anchors over the same
// bytes: pugixml's parse with its default options, and expat's plain parse. Each repetition runs
// in a fresh process (the bench runs itself again), the three in turn, starting from a different
// one each time; then all three run again in one warm process. The 20 MB appcast runs in five
// series of such rounds in fresh processes, each series with its own median, min and max; the
// other cases once. Prints medians with min and max, and SUMMARY lines.
//
//   feed_walk_bench [rounds per series] [series]      (default 5 and 5)
#include <expat.h>
#include <malloc.h>

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "Figures.h"
#include "platform/network/CurlLibrary.h"
#include "platform/xml/XmlDocument.h"
#include "support/ProcessMemory.h"
#include "updater/FeedWalk.h"
#include "updater/Preferences.h"
#include "updater/UpdateWindow.h"

namespace {

constexpr qsizetype kMB = qsizetype{1} << 20;

QByteArray Item(const QByteArray& version, const QByteArray& description) {
  return "    <item>\n      <title>Version " + version + "</title>\n      <description><![CDATA[" +
         description +
         "]]></description>\n"
         "      <pubDate>Mon, 01 Jan 2024 10:00:00 +0000</pubDate>\n"
         "      <sparkle:releaseNotesLink>http://127.0.0.1:9/notes/" +
         version +
         ".html</sparkle:releaseNotesLink>\n"
         "      <sparkle:releaseNotesLink xml:lang=\"de\">http://127.0.0.1:9/notes/" +
         version +
         ".de.html</sparkle:releaseNotesLink>\n"
         "      <enclosure url=\"http://127.0.0.1:9/app-" +
         version + ".zip\" sparkle:version=\"" + version +
         "\" length=\"1234567\" type=\"application/octet-stream\" urlWin32=\"http://"
         "127.0.0.1:9/install-" +
         version +
         ".exe\" lengthWin32=\"1234567\" "
         "MD5Win32=\"0123456789abcdef0123456789abcdef\"/>\n"
         "    </item>\n";
}

// About `size` bytes of items with `prefix` versions, then the one offer, 2.0.
QByteArray Feed(qsizetype size, const QByteArray& prefix, const QByteArray& description) {
  QByteArray feed;
  feed.reserve(size + 4096);
  feed +=
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<rss version=\"2.0\" xmlns:sparkle=\"urn:example:sparkle\">\n"
      "  <channel>\n    <title>Test Suite</title>\n";
  const QByteArray last = Item("2.0", "<ul><li>The one to offer.</li></ul>");
  for (int i = 0; feed.size() + last.size() + 32 < size; ++i)
    feed += Item(prefix + QByteArray::number(i), description);
  feed += last;
  feed += "  </channel>\n</rss>\n";
  return feed;
}

const QByteArray kShortNotes = "<ul><li>Faster start-up.</li><li>Fixes.</li></ul>";

struct Case {
  const char* name;
  qsizetype size;
  QByteArray prefix;       // of the versions before the offer; the running version is 1.0
  QByteArray offeredLast;  // LastUpdateVersion before the walk
  QByteArray description;
};

// The declined case: every item before the offer is newer than the running version but not
// than the version offered last, so each one reaches the preference.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"appcast-20MB", 20 * kMB, "0.", "", kShortNotes},
      {"declined-20MB", 20 * kMB, "1.5.", "1.9", kShortNotes},
      {"small-items-1MB", 1 * kMB, "0.", "", "Fixes."},
      {"small-items-10MB", 10 * kMB, "0.", "", "Fixes."},
      {"small-items-100MB", 100 * kMB, "0.", "", "Fixes."},
      {"large-items-100MB", 100 * kMB, "0.", "", QByteArray(1 << 20, 'n')},
  };
  return cases;
}

const char* const kVariants[] = {"ours", "pugixml", "expat"};

// The preferences as the case has them when its feed arrives; not part of the check.
void PrepareOurs(const Case& c) {
  UpdaterEngine::SetLastUpdateVersion(QString::fromUtf8(c.offeredLast));
  UpdaterEngine::FoundUpdate = false;
  UpdaterEngine::FoundCurrentVersion = false;
}

// One run of one variant on the feed's bytes, as received; the time in seconds. Ours runs
// after PrepareOurs.
double RunOnce(const Case& c, QByteArray bytes, const std::string& variant) {
  bool ok = false;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point stop;
  if (variant == "ours") {
    start = std::chrono::steady_clock::now();
    {
      // As the feed page's check runs it: the parse and the choice of items on a worker, then
      // the walk over those items.
      const XmlDocument document(std::move(bytes));
      const QByteArray running = QCoreApplication::applicationVersion().toUtf8();
      ok = UpdaterEngine::WalkItems(
          UpdaterEngine::ItemsThatMatter(document, std::string_view(running)));
    }
    stop = std::chrono::steady_clock::now();
    UpdateWindow::instance()->Close();
  } else if (variant == "pugixml") {
    start = std::chrono::steady_clock::now();
    {
      pugi::xml_document document;
      ok = document.load_buffer_inplace(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
    stop = std::chrono::steady_clock::now();
  } else {
    start = std::chrono::steady_clock::now();
    XML_Parser parser = XML_ParserCreate(nullptr);
    ok = XML_Parse(parser, bytes.constData(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    stop = std::chrono::steady_clock::now();
  }
  if (!ok) {
    std::fprintf(stderr, "%s failed on %s\n", variant.c_str(), c.name);
    std::exit(2);
  }
  return std::chrono::duration<double>(stop - start).count();
}

// Built and shown once before anything is timed, so the offer's window costs what a second
// window does, not the loading of fonts and styles. libcurl is loaded as well: the feed came
// through it, so it is in memory before any feed is checked.
void WarmUpWindow() {
  if (!Curl()) {
    std::fprintf(stderr, "libcurl is not available\n");
    std::exit(2);
  }
  UpdateWindow* window = UpdateWindow::instance();
  window->show();
  window->Close();
  QCoreApplication::processEvents();
}

// Fresh-process figures: what the child process measured, and its peak memory.
struct Sample {
  double seconds;
  qint64 peak;
};

// Children's warnings go to this file, never amid the figures.
QString childErrors;

Sample RunChild(const QString& self, const Case& c, const char* variant) {
  QProcess child;
  child.setStandardErrorFile(childErrors, QIODevice::Append);
  child.start(self,
              {QStringLiteral("--child"), QString::fromUtf8(c.name), QString::fromUtf8(variant)});
  if (!child.waitForFinished(-1) || child.exitCode() != 0) {
    std::fprintf(stderr, "child %s %s failed; see %s\n", c.name, variant,
                 childErrors.toUtf8().constData());
    std::exit(2);
  }
  const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
  return {words.value(0).toDouble(), words.value(1).toLongLong()};
}

int Child(const std::string& name, const std::string& variant) {
  for (const Case& c : Cases()) {
    if (name != c.name) continue;
    if (variant == "ours") {
      WarmUpWindow();
      PrepareOurs(c);
    }
    malloc_trim(0);
    ResetPeakMemory();
    const qint64 base = StatusBytes("VmHWM");  // the received body counts
    const double seconds = RunOnce(c, Feed(c.size, c.prefix, c.description), variant);
    std::printf("%.9f %lld\n", seconds, static_cast<long long>(StatusBytes("VmHWM") - base));
    return 0;
  }
  return 2;
}

void PrintRatio(const std::string& what, const std::vector<double>& ratios, const char* target) {
  const Figures figures{ratios};
  PrintSummary(what, figures.Median(), target, figures, "%.3f");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The preferences live in memory-backed storage: the disk is not what is measured.
  QTemporaryDir config(QStringLiteral("/dev/shm/feed_walk_bench-XXXXXX"));
  if (qEnvironmentVariableIsEmpty("FEED_WALK_BENCH_CHILD")) {
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QDir(config.path())
        .mkdir(QStringLiteral("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", config.filePath(QStringLiteral("runtime")).toUtf8());
    qputenv("FEED_WALK_BENCH_CHILD", "1");
    childErrors = config.filePath(QStringLiteral("children.log"));
  }
  QApplication app(argc, argv);
  QApplication::setApplicationVersion(QStringLiteral("1.0"));
  if (argc == 4 && std::string(argv[1]) == "--child") return Child(argv[2], argv[3]);

  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int seriesCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const QString self = QCoreApplication::applicationFilePath();
  std::printf(
      "feed check against pugixml's default parse and expat's plain parse: the 20 MB appcast in\n"
      "%d series of %d fresh-process rounds, the other cases in %d; other work on this machine\n"
      "makes these figures indicative only\n\n",
      seriesCount, repetitions, repetitions);
  std::fflush(stdout);
  // Per series of the 20 MB appcast, fresh: ours/pugixml and ours/expat of each round.
  std::vector<std::vector<double>> seriesOverPugi(static_cast<std::size_t>(seriesCount));
  std::vector<std::vector<double>> seriesOverExpat(static_cast<std::size_t>(seriesCount));

  std::map<std::string, std::map<std::string, double>> freshMedian;  // case, variant: seconds
  std::map<std::string, std::map<std::string, double>> warmMedian;
  std::map<std::string, std::vector<double>> oursOverPugi;  // "case/mode"
  std::map<std::string, std::vector<double>> oursOverExpat;
  std::map<std::string, std::vector<double>> peakRatios;
  for (const Case& c : Cases()) {
    // Fresh processes, the three variants in turn, starting from a different one each time.
    std::map<std::string, std::vector<double>> times;
    std::vector<double> peaks;
    const bool inSeries = std::string(c.name) == "appcast-20MB";
    const int rounds = inSeries ? repetitions * seriesCount : repetitions;
    for (int r = 0; r < rounds; ++r) {
      std::map<std::string, double> round;
      for (int k = 0; k < 3; ++k) {
        const char* variant = kVariants[(r + k) % 3];
        const Sample sample = RunChild(self, c, variant);
        round[variant] = sample.seconds;
        times[variant].push_back(sample.seconds);
        if (std::string(variant) == "ours")
          peaks.push_back(static_cast<double>(sample.peak) / static_cast<double>(c.size));
      }
      oursOverPugi[std::string(c.name) + "/fresh"].push_back(round["ours"] / round["pugixml"]);
      oursOverExpat[std::string(c.name) + "/fresh"].push_back(round["ours"] / round["expat"]);
      if (inSeries) {
        seriesOverPugi[std::size_t(r / repetitions)].push_back(round["ours"] / round["pugixml"]);
        seriesOverExpat[std::size_t(r / repetitions)].push_back(round["ours"] / round["expat"]);
      }
    }
    // Warm: one process, the same copies, in turn.
    const QByteArray feed = Feed(c.size, c.prefix, c.description);
    WarmUpWindow();
    std::map<std::string, std::vector<double>> warm;
    for (int r = 0; r < repetitions + 1; ++r) {
      std::map<std::string, double> round;
      for (int k = 0; k < 3; ++k) {
        const char* variant = kVariants[(r + k) % 3];
        if (std::string(variant) == "ours") PrepareOurs(c);
        round[variant] = RunOnce(c, QByteArray(feed.constData(), feed.size()), variant);
      }
      if (r == 0) continue;  // the first round fills the allocator
      for (const auto& [variant, seconds] : round) warm[variant].push_back(seconds);
      oursOverPugi[std::string(c.name) + "/warm"].push_back(round["ours"] / round["pugixml"]);
      oursOverExpat[std::string(c.name) + "/warm"].push_back(round["ours"] / round["expat"]);
    }

    std::printf("%s (%lld bytes)\n", c.name, static_cast<long long>(feed.size()));
    for (const char* mode : {"fresh", "warm"}) {
      const auto& source = std::string(mode) == "fresh" ? times : warm;
      for (const char* variant : kVariants) {
        const Figures s{source.at(variant)};
        std::printf("  %-5s %-7s %8.2f ms [%.2f .. %.2f]\n", mode, variant, s.Median() * 1e3,
                    s.Min() * 1e3, s.Max() * 1e3);
        (std::string(mode) == "fresh" ? freshMedian : warmMedian)[c.name][variant] = s.Median();
      }
      const Figures p{oursOverPugi[std::string(c.name) + "/" + mode]};
      const Figures e{oursOverExpat[std::string(c.name) + "/" + mode]};
      std::printf("  %-5s ours/pugixml %.3f [%.3f .. %.3f], ours/expat %.3f [%.3f .. %.3f]\n", mode,
                  p.Median(), p.Min(), p.Max(), e.Median(), e.Min(), e.Max());
    }
    peakRatios[c.name] = peaks;
    const Figures peak{peaks};
    std::printf("  peak memory of the check, body included: %.2f times the feed [%.2f .. %.2f]\n\n",
                peak.Median(), peak.Min(), peak.Max());
    std::fflush(stdout);
  }

  for (int k = 0; k < seriesCount; ++k) {
    const std::string series = " series " + std::to_string(k + 1);
    PrintRatio("appcast-20MB fresh ours/expat-plain" + series, seriesOverExpat[std::size_t(k)],
               "< 1.0");
    PrintRatio("appcast-20MB fresh ours/pugixml-default" + series, seriesOverPugi[std::size_t(k)],
               "reported");
  }
  PrintRatio("appcast-20MB warm ours/expat-plain", oursOverExpat["appcast-20MB/warm"], "< 1.0");
  PrintRatio("appcast-20MB warm ours/pugixml-default", oursOverPugi["appcast-20MB/warm"],
             "reported");
  for (const Case& c : Cases())
    PrintRatio(std::string(c.name) + " peak memory / feed size", peakRatios[c.name], "<= 4");
  // Declined against plain: the two cases pair by pair, in fresh processes and warm.
  const Case& plain = Cases()[0];
  const Case& declinedCase = Cases()[1];
  std::vector<double> declinedFresh;
  std::vector<double> declinedWarm;
  const QByteArray plainFeed = Feed(plain.size, plain.prefix, plain.description);
  const QByteArray declinedFeed =
      Feed(declinedCase.size, declinedCase.prefix, declinedCase.description);
  for (int r = 0; r < repetitions; ++r) {
    const bool plainFirst = r % 2 == 0;
    double a = 0;
    double b = 0;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == plainFirst) {
        a = RunChild(self, plain, "ours").seconds;
      } else {
        b = RunChild(self, declinedCase, "ours").seconds;
      }
    }
    declinedFresh.push_back(b / a);
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == plainFirst) {
        PrepareOurs(plain);
        a = RunOnce(plain, QByteArray(plainFeed.constData(), plainFeed.size()), "ours");
      } else {
        PrepareOurs(declinedCase);
        b = RunOnce(declinedCase, QByteArray(declinedFeed.constData(), declinedFeed.size()),
                    "ours");
      }
    }
    declinedWarm.push_back(b / a);
  }
  PrintRatio("declined-20MB/appcast-20MB fresh", declinedFresh, "<= 1.1");
  PrintRatio("declined-20MB/appcast-20MB warm", declinedWarm, "<= 1.1");

  // Linearity: time per byte at 10 and 100 MB against 1 MB (medians), with the same figure of
  // the pugixml anchor, whose cost per byte grows too once a feed and its tree outgrow the caches
  // and the memory the allocator keeps.
  for (const char* mode : {"fresh", "warm"}) {
    const auto& medians = std::string(mode) == "fresh" ? freshMedian : warmMedian;
    const auto perByte = [&](const char* name, qsizetype size, const char* variant) {
      return medians.at(name).at(variant) / static_cast<double>(size);
    };
    for (const auto& [name, size] :
         {std::pair{"small-items-10MB", 10 * kMB}, std::pair{"small-items-100MB", 100 * kMB}}) {
      char line[256];
      std::snprintf(line, sizeof line,
                    "SUMMARY %s per byte / small-items-1MB per byte, %s: %.3f (target ~1, linear; "
                    "pugixml %.3f) [medians]\n",
                    name, mode,
                    perByte(name, size, "ours") / perByte("small-items-1MB", kMB, "ours"),
                    perByte(name, size, "pugixml") / perByte("small-items-1MB", kMB, "pugixml"));
      WriteWhole(line);
    }
  }
  return 0;
}
