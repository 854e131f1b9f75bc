#pragma once

#include <QString>

class HTTPSocket;
class NetworkPreferences;
class SCValue;
struct SCKeyNames;

// Copies the system's HTTP proxy into a socket's two proxy fields. The fields are written only
// with a host that is not empty and a port above 0, each on its own, and never cleared.
namespace UpdaterEngine {

// The lookup of this build: System Configuration on macOS, the proxy string on Windows, the
// environment's http_proxy elsewhere.
void SetSocketProxy(HTTPSocket& socket);

// System Configuration: the HTTP proxies of the current network set's services, in the order of
// its "Service" dictionary. Any RuntimeException ends it silently.
void SetSocketProxyMac(HTTPSocket& socket);
// One value of the "Service" dictionary. Throws NilObjectException for a link to no definition,
// which ends the whole lookup.
void FindProxyInNetworkService(HTTPSocket& socket, const SCValue& service, const SCKeyNames& sc,
                               const NetworkPreferences& prefs);

// The Windows proxy string: one "host:port" entry, or blank-separated "key=host:port" entries of
// which those keyed "http" apply in turn.
void SetSocketProxyWindows(HTTPSocket& socket);
// One entry: the host before the first ":", the port the number in the field after it.
void SetSocketProxyWindows(HTTPSocket& socket, const QString& proxy);

// The environment's proxy (http_proxy, else HTTP_PROXY), applied by the entry rule above.
void SetSocketProxyLinux(HTTPSocket& socket);
// One environment value: its "host:port" entry without scheme, user information and path. A
// bracketed IPv6 host keeps its brackets and its colons.
void SetSocketProxyLinux(HTTPSocket& socket, const QString& value);

}  // namespace UpdaterEngine
