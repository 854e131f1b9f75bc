#pragma once

#include <QString>
#include <functional>
#include <optional>

// Where the system's HTTP proxy setting comes from, apart from System Configuration.
namespace SystemProxySource {

// The Windows setting: whether a proxy is in use, and its proxy string. This build has none
// (never in use); tests put their own source in (an empty function restores it).
struct WindowsSetting {
  bool inUse = false;
  QString proxy;
};
WindowsSetting Windows();
void SetWindowsSourceForTesting(std::function<WindowsSetting()> source);

// The proxy of the environment: `http_proxy` when it is set (empty meaning none), else
// `HTTP_PROXY`. Only its host and port are kept: the scheme, any user information and any path
// are dropped. An IPv6 host keeps its brackets. Nothing when no proxy is set or the value names
// no host.
struct Endpoint {
  QString host;
  qint32 port = 0;  // 0 when the value gives none
};
std::optional<Endpoint> Environment();

}  // namespace SystemProxySource
