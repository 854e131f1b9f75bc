/*
 * Copies the system's HTTP proxy host and port into a socket, with the source chosen by the
 * build's platform. SetSocketProxy dispatches to one lookup. On macOS it walks System
 * Configuration's current set down to each network service's proxy dictionary; on Windows it
 * splits the proxy string into entries; elsewhere it reads the environment's value. Every path
 * ends in ApplyProxy, which writes host and port each on its own, so a later service or entry
 * overwrites only the fields it supplies. The Linux path reuses the Windows entry parser unless
 * the host is bracketed.
 */
#include "updater/ProxyLookup.h"

#include <QList>
#include <optional>

#include "platform/core/Exceptions.h"
#include "platform/core/TextEquals.h"
#include "platform/core/TextToNumber.h"
#include "platform/network/HTTPSocket.h"
#include "platform/network/SystemProxySource.h"
#include "platform/system/SystemConfiguration.h"

namespace UpdaterEngine {

namespace {

void ApplyProxy(HTTPSocket& socket, const QString& host, qint32 port) {
  if (!host.isEmpty()) socket.HTTPProxyAddress = host;
  if (port > 0) socket.HTTPProxyPort = port;
}

// The port of an entry, from what follows its host: after a colon, up to the next one; 0 when
// no colon follows the host.
qint32 PortAfterHost(QStringView afterHost) {
  // Example: ":8080" gives the field "8080", and ":8080:extra" is cut at the next colon to "8080";
  // TextToInt32 parses the result.
  if (!afterHost.startsWith(u':')) return 0;
  QStringView field = afterHost.mid(1);
  const qsizetype next = field.indexOf(u':');
  return TextToInt32(next < 0 ? field : field.left(next));
}

}  // namespace

void SetSocketProxy(HTTPSocket& socket) {
#if defined(Q_OS_MACOS)
  SetSocketProxyMac(socket);
#elif defined(Q_OS_WIN)
  SetSocketProxyWindows(socket);
#else
  SetSocketProxyLinux(socket);
#endif
}

void SetSocketProxyMac(HTTPSocket& socket) {
  try {
    const SCKeyNames sc = SCKeyNames::System();
    const std::unique_ptr<NetworkPreferences> prefs = NewNetworkPreferences();
    // No preferences object, or a failed open, ends the lookup with the socket untouched.
    if (!prefs || !prefs->Open(QStringLiteral("VadoRA"))) return;
    // Taken as a string outright: anything else throws and ends the lookup.
    const QString currentSet = prefs->ValueAtKey(sc.PrefCurrentSet).StringValue();
    const SCValue set = prefs->DictionaryAtPath(currentSet);
    if (!set.IsDictionary()) return;
    const SCValue network = set.ValueForKey(QStringLiteral("Network"));
    if (!network.IsDictionary()) return;
    const SCValue services = network.ValueForKey(QStringLiteral("Service"));
    if (!services.IsDictionary()) return;
    const QList<SCValue> values = services.Values();
    const qsizetype count = values.size();
    // Every service with an enabled proxy writes the fields it supplies, so for each field the
    // last such service in the dictionary's order wins.
    for (qsizetype i = 0; i < count; ++i) FindProxyInNetworkService(socket, values[i], sc, *prefs);
  } catch (const RuntimeException&) {
    // Whatever the services before the failure wrote stays.
  }
}

void FindProxyInNetworkService(HTTPSocket& socket, const SCValue& service, const SCKeyNames& sc,
                               const NetworkPreferences& prefs) {
  if (!service.IsDictionary()) return;
  const SCValue link = service.ValueForKey(sc.ResvLink);
  if (!link.IsString()) return;
  const SCValue definition = prefs.DictionaryAtPath(link.StringValue());
  // A missing or odd value elsewhere only skips this service. A link to no definition throws
  // instead, so the services after it are never visited.
  if (!definition.IsDictionary()) throw NilObjectException();
  const SCValue proxies = definition.ValueForKey(sc.EntNetProxies);
  if (!proxies.IsDictionary()) return;

  bool enabled = false;
  const SCValue enable = proxies.ValueForKey(sc.PropNetProxiesHTTPEnable);
  // The flag may be stored as a boolean or as a number, where any nonzero number counts. A missing
  // or other-typed flag leaves the proxy off.
  if (enable.IsBoolean())
    enabled = enable.BooleanValue();
  else if (enable.IsNumber())
    enabled = enable.Int32Value() != 0;
  if (!enabled) return;

  qint32 port = 0;
  QString host;
  const SCValue portValue = proxies.ValueForKey(sc.PropNetProxiesHTTPPort);
  // A port that is not a number stays 0, which ApplyProxy ignores, so the host can still be
  // applied alone.
  if (portValue.IsNumber()) port = portValue.Int32Value();
  const SCValue hostValue = proxies.ValueForKey(sc.PropNetProxiesHTTPProxy);
  if (hostValue.IsString()) host = hostValue.StringValue();
  ApplyProxy(socket, host, port);
}

void SetSocketProxyWindows(HTTPSocket& socket) {
  const SystemProxySource::WindowsSetting setting = SystemProxySource::Windows();
  // A proxy that is not in use, or is blank, leaves the socket as it was.
  if (!setting.inUse || setting.proxy.isEmpty()) return;
  // A string with no blank is one entry for every protocol, such as "proxy:8080".
  if (!setting.proxy.contains(u' ')) {
    SetSocketProxyWindows(socket, setting.proxy);
    return;
  }
  // Example: "http=h1:80 https=h2:443" applies only "h1:80". Several "http" entries apply in turn,
  // each overwriting the last.
  for (const QString& piece : setting.proxy.split(u' ')) {
    // A piece without "=" has no key, so it is no "http" entry.
    const qsizetype equals = piece.indexOf(u'=');
    if (equals >= 0 && TextEquals(QStringView(piece).left(equals), u"http"))
      SetSocketProxyWindows(socket, piece.mid(equals + 1));
  }
}

void SetSocketProxyWindows(HTTPSocket& socket, const QString& proxy) {
  const qsizetype colon = proxy.indexOf(u':');
  if (colon < 0) {
    // With no colon the whole entry is the host, and the port field is not touched.
    ApplyProxy(socket, proxy, 0);
    return;
  }
  // Example: "host:8080" gives the host "host", and PortAfterHost(":8080") gives 8080.
  ApplyProxy(socket, proxy.left(colon), PortAfterHost(QStringView(proxy).mid(colon)));
}

void SetSocketProxyLinux(HTTPSocket& socket) {
  if (const std::optional<QString> value = SystemProxySource::EnvironmentValue())
    SetSocketProxyLinux(socket, *value);
}

void SetSocketProxyLinux(HTTPSocket& socket, const QString& value) {
  const QString entry = SystemProxySource::EnvironmentEntry(value);
  // close is the index of "]" only for an entry that starts with "["; otherwise it is -1. Example:
  // "[::1]:3128" gives close 4, the host "[::1]" and the port 3128. An opening bracket with no
  // closing one falls back to the entry rule.
  const qsizetype close = entry.startsWith(u'[') ? entry.indexOf(u']') : -1;
  if (close < 0) {
    SetSocketProxyWindows(socket, entry);
    return;
  }
  // The entry rule would end the host at the first colon of the address.
  ApplyProxy(socket, entry.left(close + 1), PortAfterHost(QStringView(entry).mid(close + 1)));
}

}  // namespace UpdaterEngine
