#include "updater/VersionIsNewer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

std::vector<qint32> Components(QStringView text) {
  std::vector<qint32> list;
  std::uint32_t value = 0;  // unsigned, so a long run wraps modulo 2^32 without overflow
  bool inRun = false;
  for (const QChar c : text) {
    const char16_t code = c.unicode();
    if (code >= u'0' && code <= u'9') {
      value = value * 10u + static_cast<std::uint32_t>(code - u'0');
      inRun = true;
    } else {
      if (inRun) list.push_back(static_cast<qint32>(value));
      value = 0;
      inRun = false;
    }
  }
  if (inRun) list.push_back(static_cast<qint32>(value));
  return list;
}

}  // namespace

namespace UpdaterEngine {

bool VersionIsNewer(QStringView current, QStringView candidate) {
  const std::vector<qint32> a = Components(current);
  const std::vector<qint32> b = Components(candidate);
  const std::size_t count = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < count; ++i) {
    const qint32 x = i < a.size() ? a[i] : 0;
    const qint32 y = i < b.size() ? b[i] : 0;
    if (x < y) return true;
    if (y < x) return false;
  }
  return a.size() < b.size();
}

}  // namespace UpdaterEngine
