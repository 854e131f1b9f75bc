#include "platform/network/HostResolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <QUrl>

#include "platform/threads/CrossThreadReply.h"
#include "platform/threads/DetachedThread.h"

namespace {

// Read and written on the thread that starts look-ups only.
HostResolverFunction& TestResolver() {
  static HostResolverFunction resolver;
  return resolver;
}

// The host of "user@host:port", "host:port", "[v6]:port" or a bare IPv6 address.
QString HostPart(const QString& name) {
  QString host = name.mid(name.lastIndexOf(u'@') + 1);
  if (host.startsWith(u'[')) {
    const qsizetype close = host.indexOf(u']');
    return close < 0 ? QString() : host.mid(1, close - 1);
  }
  // More than one colon is an IPv6 address without brackets, which has no port.
  if (host.count(u':') == 1) host.truncate(host.indexOf(u':'));
  return host;
}

bool IsNumericAddress(const QByteArray& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* result = nullptr;
  const bool numeric = ::getaddrinfo(host.constData(), nullptr, &hints, &result) == 0;
  if (result) ::freeaddrinfo(result);
  return numeric;
}

// Only a name that could be in the DNS or a hosts file goes to the resolver, so that no text
// from outside becomes a query the network sees.
bool IsPlausibleHostName(const QByteArray& host) {
  QByteArray name = host;
  if (name.endsWith('.')) name.chop(1);
  if (name.isEmpty() || name.size() > 253) return false;
  for (const QByteArray& label : name.split('.')) {
    if (label.isEmpty() || label.size() > 63) return false;
    for (const char c : label) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!allowed) return false;
    }
  }
  // The reserved top-level domain: resolvers must answer at once that it does not exist.
  const qsizetype dot = name.lastIndexOf('.');
  return name.mid(dot + 1).toLower() != "invalid";
}

QString FirstAddress(const QByteArray& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.constData(), nullptr, &hints, &result) != 0 || !result) return {};
  char text[NI_MAXHOST] = {};
  const int status = ::getnameinfo(result->ai_addr, result->ai_addrlen, text, sizeof text, nullptr,
                                   0, NI_NUMERICHOST);
  ::freeaddrinfo(result);
  return status == 0 ? QString::fromLatin1(text) : QString();
}

}  // namespace

QString ResolveHostName(const QString& name) {
  const QString host = HostPart(name);
  if (host.isEmpty() || host.contains(QChar(0))) return {};
  const QByteArray ascii = host.toLatin1();
  if (QString::fromLatin1(ascii) == host && IsNumericAddress(ascii)) return FirstAddress(ascii);

  // A name with letters beyond ASCII is looked up in its ASCII-compatible (punycode) form.
  const QByteArray ace = QUrl::toAce(host);
  if (!IsPlausibleHostName(ace)) return {};
  return FirstAddress(ace);
}

void LookupHostName(const QString& name, QObject* receiver,
                    std::function<void(const QString& address)> answer) {
  const CrossThreadReply reply(receiver);
  HostAnswer deliver = [reply, answer = std::move(answer)](const QString& address) {
    reply.Post([answer, address] { answer(address); });
  };
  if (TestResolver()) {
    TestResolver()(name, std::move(deliver));
    return;
  }
  // Detached: a name server that never answers holds this thread, not the application's end.
  if (!StartDetachedThread([name, deliver] { deliver(ResolveHostName(name)); }))
    deliver(QString());  // no thread to spare: as if the name did not resolve
}

void SetHostResolverForTesting(HostResolverFunction resolver) {
  TestResolver() = std::move(resolver);
}
