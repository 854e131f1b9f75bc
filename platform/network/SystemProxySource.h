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

// The environment's proxy setting: `http_proxy` when it is set, else `HTTP_PROXY`; nothing when
// neither is set.
std::optional<QString> EnvironmentValue();

// The "host:port" entry of such a value: without blanks around it, a scheme ("http://"), user
// information (everything up to the last "@", whatever it holds) and a path, query or fragment
// after the host. Empty for a value that is blank.
QString EnvironmentEntry(QStringView value);

}  // namespace SystemProxySource
