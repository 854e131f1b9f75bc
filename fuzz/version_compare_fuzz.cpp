// The version comparison: two texts, the input split at its first line end.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/VersionIsNewer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = std::min(input.find('\n'), input.size());
  const QString current = QString::fromUtf8(input.data(), static_cast<qsizetype>(split));
  const std::string_view rest = input.substr(std::min(split + 1, input.size()));
  const QString candidate = QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size()));
  const bool newer = UpdaterEngine::VersionIsNewer(current, candidate);
  const bool older = UpdaterEngine::VersionIsNewer(candidate, current);
  // No text is newer than itself, and of two texts at most one is the newer.
  if (UpdaterEngine::VersionIsNewer(current, current) || (newer && older)) __builtin_trap();
  return 0;
}
