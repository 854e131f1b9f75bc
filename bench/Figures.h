#pragma once

// Median, minimum and maximum of a benchmark's repetitions, its closing summary lines, and the
// clock its times come from.

#include <algorithm>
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

// "SUMMARY <case>: <figure> (target <text>) [min .. max]"
inline void PrintSummary(const std::string& name, double figure, const std::string& target,
                         const Figures& spread, const char* format = "%.2f") {
  const std::string line =
      std::string("SUMMARY %s: ") + format + " (target %s) [" + format + " .. " + format + "]\n";
  std::printf(line.c_str(), name.c_str(), figure, target.c_str(), spread.Min(), spread.Max());
}

// Seconds on the steady clock.
inline double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
