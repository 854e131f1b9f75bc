#pragma once

// Median, minimum and maximum of a benchmark's repetitions, its closing summary lines, and the
// clock its times come from.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

struct Figures {
  std::vector<double> values;

  void Add(double value) { values.push_back(value); }
  bool Empty() const { return values.empty(); }
  double Median() const {
    if (values.empty()) return 0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
  double Min() const {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
  }
  double Max() const {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  }
};

// Writes `line` to standard output in one piece, after whatever is buffered there, so that no
// other output lands inside it.
inline void WriteWhole(const std::string& line) {
  std::fflush(stdout);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += std::size_t(n);
  }
}

// "SUMMARY <case>: <figure> (target <text>) [min .. max]", written whole.
inline void PrintSummary(const std::string& name, double figure, const std::string& target,
                         const Figures& spread, const char* format = "%.2f") {
  const std::string pattern =
      std::string("SUMMARY %s: ") + format + " (target %s) [" + format + " .. " + format + "]\n";
  char line[512];
  std::snprintf(line, sizeof line, pattern.c_str(), name.c_str(), figure, target.c_str(),
                spread.Min(), spread.Max());
  WriteWhole(line);
}

// Seconds on the steady clock.
inline double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
