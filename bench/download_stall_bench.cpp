// Counts the downloads through HTTPSocket that never end: N downloads of 40 to 128 MiB from a
// loopback server, half of them with a Content-Length and half without, their sizes spread over
// the range, in P worker processes at once. Each download has a watchdog: when none of its events
// comes for the patience (no progress and no end), it counts as a stall and the next one starts.
//
// With --body-bound, every download comes without a length and MaxBodyBytes falls inside its
// body, so each one must end with error 107 as the excess arrives.
//
//   build/bench/download_stall_bench [--body-bound] [downloads] [processes] [patience seconds]
//   (default 1000 downloads, 4 processes, 60 s)

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "Figures.h"
#include "platform/network/HTTPSocket.h"
#include "support/LoopbackHttpServer.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr int kSizeSteps = 89;  // 40 .. 128 MiB

// The size of download `i`: a stride coprime to the steps spreads neighbours over the range, and
// an odd tail keeps the sizes off the MiB.
std::uint64_t SizeOf(int i) {
  const int step = i * 37 % kSizeSteps;
  return (40 + std::uint64_t(step)) * kMiB + std::uint64_t(step) * 4099;
}

bool WithLength(int i, bool bodyBound) {
  return !bodyBound && i % 2 == 0;
}

std::string PathOf(int i, bool bodyBound) {
  return (WithLength(i, bodyBound) ? "/length/" : "/no-length/") + std::to_string(SizeOf(i));
}

// In the body-bound case, where the bound falls: between a third and seven eighths of the body.
qint32 BoundOf(int i) {
  const std::uint64_t size = SizeOf(i);
  return qint32(size / 3 + (size / 2) * std::uint64_t(i % 7) / 6 + 1);
}

// One worker: downloads first, first + step, ... below `count`, one after the other, and writes
// one line per stall or failure, then "done <ended> stalls <stalls> failures <failures>".
int Worker(const std::string& base, int first, int step, int count, int patienceSeconds,
           bool bodyBound) {
  int argc = 1;
  char name[] = "download_stall_bench";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  HTTPSocket socket;
  int current = first - step;
  int ended = 0, stalls = 0, failures = 0;
  qint64 received = 0;
  QElapsedTimer sinceEvent;
  QTimer watchdog;
  watchdog.setInterval(1000);

  const auto next = [&] {
    current += step;
    if (current >= count) {
      QCoreApplication::exit(0);
      return;
    }
    received = 0;
    socket.MaxBodyBytes = bodyBound ? BoundOf(current) : std::numeric_limits<qint32>::max();
    sinceEvent.start();
    socket.Get(QString::fromStdString(base + PathOf(current, bodyBound)));
  };
  const auto failed = [&](const char* what, long long detail) {
    std::printf("download %d (%llu bytes, %s): %s %lld\n", current,
                static_cast<unsigned long long>(SizeOf(current)),
                WithLength(current, bodyBound) ? "with length" : "no length", what, detail);
    std::fflush(stdout);
  };
  QObject::connect(&socket, &HTTPSocket::ReceiveProgress, [&](qint32 bytes, qint32, auto&) {
    received = bytes;
    sinceEvent.start();
  });
  QObject::connect(
      &socket, &HTTPSocket::PageReceived,
      [&](const QString&, qint32 status, const InternetHeaders&, QByteArray& body) {
        ++ended;
        if (bodyBound || status != 200 || std::uint64_t(body.size()) != SizeOf(current)) {
          ++failures;
          failed("page of the wrong size or status; bytes", body.size());
        }
        QTimer::singleShot(0, next);
      });
  QObject::connect(&socket, &HTTPSocket::Error, [&](qint32 code) {
    ++ended;
    if (!bodyBound || code != HTTPSocket::kErrorTooLarge) {
      ++failures;
      failed("error", code);
    }
    QTimer::singleShot(0, next);
  });
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    if (sinceEvent.elapsed() < qint64(patienceSeconds) * 1000) return;
    ++stalls;
    failed("stalled after bytes", received);
    socket.Close();
    next();
  });
  watchdog.start();
  QTimer::singleShot(0, next);
  const int code = QCoreApplication::exec();
  std::printf("done %d stalls %d failures %d\n", ended, stalls, failures);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::strcmp(argv[1], "--worker") == 0)
    return Worker(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                  std::atoi(argv[6]), std::strcmp(argv[7], "1") == 0);
  const bool bodyBound = argc > 1 && std::strcmp(argv[1], "--body-bound") == 0;
  char** args = argv + (bodyBound ? 1 : 0);
  const int rest = argc - (bodyBound ? 1 : 0);
  const int downloads = rest > 1 ? std::max(1, std::atoi(args[1])) : 1000;
  const int processes = rest > 2 ? std::max(1, std::atoi(args[2])) : 4;
  const int patience = rest > 3 ? std::max(1, std::atoi(args[3])) : 60;

  // Small repeated bodies, so a script per size costs little.
  LoopbackHttpServer server;
  std::string pattern(64 * 1024, '\0');
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = char(i * 131 % 251);
  for (int i = 0; i < downloads; ++i) {
    HttpReply reply;
    reply.body = pattern;
    reply.bodySize = SizeOf(i);
    reply.announceLength = WithLength(i, bodyBound);
    server.Script(PathOf(i, bodyBound), reply);
  }

  char folderTemplate[] = "/tmp/download_stall_bench-XXXXXX";
  if (::mkdtemp(folderTemplate) == nullptr) return std::perror("mkdtemp"), 1;
  const std::string work = folderTemplate;
  const std::string runtime = NewFolder(work, "runtime");
  const std::vector<std::string> env = Environment({{"XDG_RUNTIME_DIR", runtime}});
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string base = server.Url().toStdString();
  std::printf("%d downloads of 40 to 128 MiB (%s), %d processes, %d s of patience\n", downloads,
              bodyBound ? "no length, bound inside the body" : "half with a length", processes,
              patience);
  std::fflush(stdout);

  const double start = NowSeconds();
  std::vector<pid_t> workers;
  std::vector<std::string> outputs;
  for (int p = 0; p < processes; ++p) {
    outputs.push_back(work + "/worker-" + std::to_string(p));
    const int out = ::open(outputs.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    workers.push_back(Spawn({self, "--worker", base.substr(0, base.size() - 1), std::to_string(p),
                             std::to_string(processes), std::to_string(downloads),
                             std::to_string(patience), bodyBound ? "1" : "0"},
                            env, out, work + "/workers.log"));
    if (out >= 0) ::close(out);
  }
  int ended = 0, stalls = 0, failures = 0;
  bool allExited = true;
  for (std::size_t p = 0; p < workers.size(); ++p) {
    int status = 0;
    allExited = workers[p] > 0 && ::waitpid(workers[p], &status, 0) == workers[p] &&
                WIFEXITED(status) && WEXITSTATUS(status) == 0 && allExited;
    std::ifstream in(outputs[p]);
    std::string line;
    while (std::getline(in, line)) {
      int e = 0, s = 0, f = 0;
      if (std::sscanf(line.c_str(), "done %d stalls %d failures %d", &e, &s, &f) == 3) {
        ended += e;
        stalls += s;
        failures += f;
      } else {
        std::printf("%s\n", line.c_str());
      }
    }
  }
  std::printf("%d ended with their page or error, %d failed their checks, in %.0f s%s\n", ended,
              failures, NowSeconds() - start, allExited ? "" : "; a worker did not exit cleanly");
  WriteWhole("SUMMARY stalls " + std::to_string(stalls) + " of " + std::to_string(downloads) +
             "\n");
  std::filesystem::remove_all(work);
  return stalls == 0 && failures == 0 && allExited ? 0 : 1;
}
