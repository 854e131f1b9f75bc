#include "platform/network/SystemProxySource.h"

namespace SystemProxySource {

namespace {

std::function<WindowsSetting()>& WindowsSource() {
  static std::function<WindowsSetting()> source;
  return source;
}

bool IsSchemeChar(QChar c, bool first) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
  return !first && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.');
}

// The length of a leading "scheme://", or 0 when the value does not begin with one.
qsizetype SchemeLength(QStringView value) {
  const qsizetype end = value.indexOf(u"://");
  if (end <= 0) return 0;
  for (qsizetype i = 0; i < end; ++i)
    if (!IsSchemeChar(value[i], i == 0)) return 0;
  return end + 3;
}

}  // namespace

WindowsSetting Windows() {
  if (WindowsSource()) return WindowsSource()();
  return {};
}

void SetWindowsSourceForTesting(std::function<WindowsSetting()> source) {
  WindowsSource() = std::move(source);
}

std::optional<QString> EnvironmentValue() {
  if (qEnvironmentVariableIsSet("http_proxy")) return qEnvironmentVariable("http_proxy");
  if (qEnvironmentVariableIsSet("HTTP_PROXY")) return qEnvironmentVariable("HTTP_PROXY");
  return std::nullopt;
}

QString EnvironmentEntry(QStringView value) {
  QStringView rest = value.trimmed();
  rest = rest.mid(SchemeLength(rest));
  // A password may hold "/", "?", "#" and "@" itself: only the last "@" ends the user
  // information, so none of it is ever taken for the host.
  const qsizetype at = rest.lastIndexOf(u'@');
  if (at >= 0) rest = rest.mid(at + 1);
  for (qsizetype i = 0; i < rest.size(); ++i) {
    if (rest[i] == u'/' || rest[i] == u'?' || rest[i] == u'#') {
      rest = rest.left(i);
      break;
    }
  }
  return rest.toString();
}

}  // namespace SystemProxySource
