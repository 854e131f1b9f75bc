// Parse and walk of a 20 MB appcast whose only offer is its last item, against pugixml's bare
// in-place parse of the same bytes (with the same options, so the same tree). Prints the ratio.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <QApplication>
#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <map>
#include <pugixml.hpp>
#include <string>

#include "platform/XmlDocument.h"
#include "updater/FeedWalk.h"
#include "updater/Preferences.h"

namespace {

constexpr qsizetype kFeedSize = qsizetype{20} << 20;

QByteArray Item(const QByteArray& version) {
  return "    <item>\n"
         "      <title>Version " +
         version +
         "</title>\n"
         "      <description><![CDATA[<ul><li>Faster start-up.</li><li>Fixes.</li></ul>]]>"
         "</description>\n"
         "      <pubDate>Mon, 01 Jan 2024 10:00:00 +0000</pubDate>\n"
         "      <sparkle:releaseNotesLink>http://127.0.0.1/notes/" +
         version +
         ".html</sparkle:releaseNotesLink>\n"
         "      <sparkle:releaseNotesLink xml:lang=\"de\">http://127.0.0.1/notes/" +
         version +
         ".de.html</sparkle:releaseNotesLink>\n"
         "      <enclosure url=\"http://127.0.0.1/app-" +
         version + ".zip\" sparkle:version=\"" + version +
         "\" length=\"1234567\" type=\"application/octet-stream\" urlWin32=\"http://"
         "127.0.0.1/install-" +
         version +
         ".exe\" lengthWin32=\"1234567\" "
         "MD5Win32=\"0123456789abcdef0123456789abcdef\"/>\n"
         "    </item>\n";
}

// Running version 1.0: every item but the last is older.
QByteArray Appcast() {
  QByteArray feed;
  feed.reserve(kFeedSize + 4096);
  feed +=
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<rss version=\"2.0\" xmlns:sparkle=\"urn:example:sparkle\">\n"
      "  <channel>\n    <title>Test Suite</title>\n";
  const QByteArray last = Item("2.0");
  for (int i = 0; feed.size() + last.size() + 32 < kFeedSize; ++i)
    feed += Item("0." + QByteArray::number(i));
  feed += last;
  feed += "  </channel>\n</rss>\n";
  return feed;
}

const QByteArray& Feed() {
  static const QByteArray feed = Appcast();
  return feed;
}

// Warm: the pages freed by the last iteration are used again, so what is timed is the work of
// parsing and walking. Cold: they go back to the system first, so each iteration also pays for
// faulting its memory in, as a feed check in a running application does.
enum Pages { kWarm = 0, kCold = 1 };

// A fresh copy of the feed for one iteration, made while the clock is stopped.
QByteArray FreshCopy(const benchmark::State& state) {
  if (state.range(0) == kCold) malloc_trim(0);
  return QByteArray(Feed().constData(), Feed().size());
}

void BM_BareParse(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    QByteArray bytes = FreshCopy(state);
    state.ResumeTiming();
    {
      pugi::xml_document document;
      const pugi::xml_parse_result result =
          document.load_buffer_inplace(bytes.data(), static_cast<std::size_t>(bytes.size()),
                                       pugi::parse_default | pugi::parse_ws_pcdata);
      if (!result) state.SkipWithError("bare parse failed");
    }
    bytes = QByteArray();
  }
  state.SetBytesProcessed(state.iterations() * Feed().size());
}

void BM_ParseAndWalk(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    QByteArray bytes = FreshCopy(state);
    UpdaterEngine::SetLastUpdateVersion(QString());
    UpdaterEngine::FoundUpdate = false;
    UpdaterEngine::FoundCurrentVersion = false;
    state.ResumeTiming();
    {
      const XmlDocument document(std::move(bytes));
      if (!UpdaterEngine::WalkXML(document)) state.SkipWithError("the last item was not offered");
    }
  }
  state.SetBytesProcessed(state.iterations() * Feed().size());
}

// Only the parse of XmlDocument, to tell its cost from the walk's.
void BM_ParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    QByteArray bytes = FreshCopy(state);
    state.ResumeTiming();
    const XmlDocument document(std::move(bytes));
  }
  state.SetBytesProcessed(state.iterations() * Feed().size());
}

void Pages(benchmark::internal::Benchmark* b) {
  b->ArgName("cold")->Arg(kWarm)->Arg(kCold)->Unit(benchmark::kMillisecond)->MinTime(0.5);
  // Other work on the machine only ever slows a run down, so the fastest of several
  // repetitions is the best estimate of each side.
  b->Repetitions(5);
}

BENCHMARK(BM_BareParse)->Apply(Pages);
BENCHMARK(BM_ParseAndWalk)->Apply(Pages);
BENCHMARK(BM_ParseOnly)->Apply(Pages);

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      const auto [at, added] = times.try_emplace(name, run.GetAdjustedRealTime());
      if (!added) at->second = std::min(at->second, run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationVersion(QStringLiteral("1.0"));
  // Repetitions of the benchmarks take turns, so a burst of load elsewhere hits all of them.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // Freed memory stays in the process unless a cold iteration hands it back.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // The feed is built and the allocator set up before anything is timed.
  Feed();
  { const XmlDocument warm(QByteArray("<rss/>")); }

  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nfeed of %lld bytes, fastest of the repetitions:\n",
              static_cast<long long>(Feed().size()));
  int status = 0;
  for (const char* pages : {"cold:0", "cold:1"}) {
    const auto time = [&](const char* name) {
      const auto at = reporter.times.find(std::string(name) + "/" + pages);
      return at == reporter.times.end() ? -1.0 : at->second;
    };
    const double bare = time("BM_BareParse");
    const double walk = time("BM_ParseAndWalk");
    const double parse = time("BM_ParseOnly");
    if (bare <= 0 || walk <= 0) {
      status = 1;
      continue;
    }
    std::printf("  %s pages: parse and walk / bare parse = %.3f (target <= 1.3)",
                std::string(pages) == "cold:1" ? "cold" : "warm", walk / bare);
    if (parse > 0) std::printf("; parse alone / bare parse = %.3f", parse / bare);
    std::printf("\n");
  }
  return status;
}
