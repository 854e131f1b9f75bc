/*
 * Provides the proxy sources other than System Configuration: a Windows setting that stays empty
 * unless a test installs a source, and the environment's HTTP proxy reduced to host and port
 * through QUrl.
 */
#include "platform/SystemProxySource.h"

#include <QUrl>

namespace SystemProxySource {

namespace {
std::function<WindowsSetting()>& WindowsSource() {
  static std::function<WindowsSetting()> source;
  return source;
}
}  // namespace

WindowsSetting Windows() {
  if (WindowsSource()) return WindowsSource()();
  return {};
}

void SetWindowsSourceForTesting(std::function<WindowsSetting()> source) {
  WindowsSource() = std::move(source);
}

std::optional<Endpoint> Environment() {
  QString value = qEnvironmentVariableIsSet("http_proxy") ? qEnvironmentVariable("http_proxy")
                                                          : qEnvironmentVariable("HTTP_PROXY");
  value = value.trimmed();
  if (value.isEmpty()) return std::nullopt;
  // The usual forms are "host:port" and "http://[user:password@]host:port/".
  if (!value.contains(u"://")) value.prepend(u"http://");
  const QUrl url(value);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  QString host = url.host(QUrl::FullyEncoded);
  // QUrl returns an IPv6 host without its brackets, so they are put back: "[::1]:8080" gives the
  // host "[::1]".
  if (host.contains(u':')) host = u'[' + host + u']';
  // port(0) yields 0 when the value names no port.
  return Endpoint{host, url.port(0)};
}

}  // namespace SystemProxySource
