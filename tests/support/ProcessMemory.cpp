/*
 * Reads memory figures from /proc/self/status and starts a new resident peak through
 * /proc/self/clear_refs.
 */
#include "support/ProcessMemory.h"

#include <fstream>
#include <string>

qint64 StatusBytes(const char* field) {
  const std::string prefix = std::string(field) + ":";
  std::ifstream status("/proc/self/status");
  std::string line;
  // Only a line that starts with the prefix counts; the kernel gives these fields in kB, hence the
  // factor of 1024.
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size())) * 1024;
  return -1;
}

void ResetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
