// A 256 MiB body from a loopback server, fetched into memory by HTTPSocket and, for comparison,
// by `curl -s -o /dev/null` of the same URL. Prints the wall-time ratio (socket / curl, medians)
// and the peak memory above the idle process as a ratio to the body's size.
//
//   cmake --build build --target http_download_bench && build/bench/http_download_bench
//
// Targets: memory ratio at most 1.15, time ratio at most 1.5.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/HTTPSocket.h"
#include "support/LoopbackHttpServer.h"

extern char** environ;

namespace {

constexpr std::uint64_t kBodySize = 256ull * 1024 * 1024;
const char* const kPath = "/installer.bin";

LoopbackHttpServer* server = nullptr;
std::vector<double> socketSeconds;
std::vector<double> curlSeconds;
double worstMemoryRatio = 0;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long long StatusKiB(const char* field) {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field) && line.size() > qsizetype(strlen(field)) &&
        line[qsizetype(strlen(field))] == ':')
      return line.mid(qsizetype(strlen(field)) + 1).trimmed().split(' ').first().toLongLong();
  }
  return -1;
}

// Starts a new peak: the kernel resets VmHWM to the current resident size.
void ResetPeak() {
  QFile clear("/proc/self/clear_refs");
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_HTTPSocketIntoMemory(benchmark::State& state) {
  const QString url = server->Url(kPath);
  for (auto _ : state) {
    HTTPSocket socket;
    QEventLoop loop;
    qint64 received = -1;
    qint32 lastProgress = 0;
    // A progress handler as the update window has one, so the per-chunk work is counted.
    QObject::connect(&socket, &HTTPSocket::ReceiveProgress,
                     [&](qint32 bytes, qint32, const QByteArray&) { lastProgress = bytes; });
    QObject::connect(&socket, &HTTPSocket::PageReceived,
                     [&](const QString&, qint32, const InternetHeaders&, QByteArray& content) {
                       received = content.size();
                       loop.quit();
                     });
    QObject::connect(&socket, &HTTPSocket::Error, [&](qint32 code) {
      state.SkipWithError(("socket error " + std::to_string(code)).c_str());
      loop.quit();
    });

    ResetPeak();
    const long long idle = StatusKiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    socket.Get(url);
    loop.exec();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const long long peak = StatusKiB("VmHWM");

    if (received != qint64(kBodySize)) {
      state.SkipWithError("body incomplete");
      break;
    }
    state.SetIterationTime(elapsed.count());
    socketSeconds.push_back(elapsed.count());
    const double ratio = double(peak - idle) * 1024.0 / double(kBodySize);
    worstMemoryRatio = std::max(worstMemoryRatio, ratio);
    std::fprintf(stderr, "HTTPSocket run: %.0f ms, peak %lld KiB above idle\n",
                 elapsed.count() * 1000, peak - idle);
    state.counters["peak_over_body"] = ratio;
    benchmark::DoNotOptimize(lastProgress);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(kBodySize));
}

void BM_CurlToolToDevNull(benchmark::State& state) {
  const std::string url = server->Url(kPath).toStdString();
  for (auto _ : state) {
    const char* argv[] = {"curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    int status = -1;
    if (posix_spawnp(&child, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
        waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    curlSeconds.push_back(elapsed.count());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(kBodySize));
}

BENCHMARK(BM_CurlToolToDevNull)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTTPSocketIntoMemory)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  LoopbackHttpServer loopback;
  HttpReply reply;
  reply.body.resize(1024 * 1024);
  for (std::size_t i = 0; i < reply.body.size(); ++i) reply.body[i] = char(i * 131 % 251);
  reply.bodySize = kBodySize;
  loopback.Script(kPath, reply);
  server = &loopback;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double socketTime = Median(socketSeconds);
  const double curlTime = Median(curlSeconds);
  std::printf("\nbody %llu MiB: HTTPSocket %.0f ms, curl %.0f ms (medians)\n",
              static_cast<unsigned long long>(kBodySize >> 20), socketTime * 1000, curlTime * 1000);
  std::printf("time ratio (HTTPSocket / curl):          %.2f  (target <= 1.5)\n",
              curlTime > 0 ? socketTime / curlTime : 0.0);
  std::printf("memory ratio (peak above idle / body):   %.3f (target <= 1.15, worst run)\n",
              worstMemoryRatio);
  return 0;
}
