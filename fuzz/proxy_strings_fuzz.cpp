// The proxy strings of the environment and of the Windows setting: whatever they hold, the
// lookup ends, and no part of an environment value's user information becomes the host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "platform/network/HTTPSocket.h"
#include "platform/network/SystemProxySource.h"
#include "updater/ProxyLookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  HTTPSocket environment;
  UpdaterEngine::SetSocketProxyLinux(environment, text);
  // The host lies after the last "@" of the value, so nothing before it can be shown.
  const qsizetype at = text.lastIndexOf(u'@');
  if (!environment.HTTPProxyAddress.isEmpty() && at >= 0 &&
      !QStringView(text).mid(at + 1).contains(environment.HTTPProxyAddress))
    std::abort();
  if (environment.HTTPProxyAddress.contains(u'@')) std::abort();

  HTTPSocket entry;
  UpdaterEngine::SetSocketProxyWindows(entry, text);

  SystemProxySource::SetWindowsSourceForTesting([&text] {
    return SystemProxySource::WindowsSetting{true, text};
  });
  HTTPSocket windows;
  UpdaterEngine::SetSocketProxyWindows(windows);
  SystemProxySource::SetWindowsSourceForTesting({});
  return 0;
}
