#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/network/HTTPSocket.h"
#include "platform/network/SystemProxySource.h"
#include "platform/system/SystemConfiguration.h"
#include "updater/ProxyLookup.h"

namespace {

using Entry = SCValue::Entry;

// The socket's two fields, before and after a lookup.
struct Fields {
  const char16_t* address;
  qint32 port;
};

HTTPSocket& Prepared(HTTPSocket& socket, const Fields& before) {
  socket.HTTPProxyAddress = QString::fromUtf16(before.address);
  socket.HTTPProxyPort = before.port;
  return socket;
}

void ExpectFields(const HTTPSocket& socket, const Fields& after) {
  EXPECT_EQ(socket.HTTPProxyAddress, QString::fromUtf16(after.address));
  EXPECT_EQ(socket.HTTPProxyPort, after.port);
}

// ---- System Configuration ----

const SCKeyNames kKeys = SCKeyNames::System();

SCValue Str(const char16_t* text) {
  return SCValue::String(QString::fromUtf16(text));
}

// Proxy settings; a property given as none is left out.
SCValue Proxies(SCValue enable, SCValue port, SCValue host) {
  std::vector<Entry> entries{{QStringLiteral("HTTPSEnable"), SCValue::Number(1)},
                             {QStringLiteral("HTTPSProxy"), Str(u"https.example")},
                             {QStringLiteral("HTTPSPort"), SCValue::Number(443)}};
  if (!enable.IsNone()) entries.push_back({kKeys.PropNetProxiesHTTPEnable, enable});
  if (!port.IsNone()) entries.push_back({kKeys.PropNetProxiesHTTPPort, port});
  if (!host.IsNone()) entries.push_back({kKeys.PropNetProxiesHTTPProxy, host});
  return SCValue::Dictionary(std::move(entries));
}

SCValue Enabled(double port, const char16_t* host) {
  return Proxies(SCValue::Number(1), SCValue::Number(port), Str(host));
}

// One value of the set's "Service" dictionary, and the definition its link leads to, if any.
struct Service {
  SCValue reference;
  SCValue definition;
};

Service Linked(SCValue proxies) {
  return {SCValue(), SCValue::Dictionary({{QStringLiteral("UserDefinedName"), Str(u"Ethernet")},
                                          {kKeys.EntNetProxies, std::move(proxies)}})};
}
Service Reference(SCValue reference) {
  return {std::move(reference), SCValue()};
}
Service Dangling() {
  return Reference(SCValue::Dictionary({{kKeys.ResvLink, Str(u"/NetworkServices/gone")}}));
}

// The current set "/Sets/1" with the services in this order; the set's "Network" dictionary
// and the root are replaced where a case says so.
SCValue Tree(const std::vector<Service>& services) {
  std::vector<Entry> references;
  std::vector<Entry> definitions;
  for (std::size_t i = 0; i < services.size(); ++i) {
    const QString id = QStringLiteral("S%1").arg(i);
    if (services[i].definition.IsNone()) {
      references.push_back({id, services[i].reference});
      continue;
    }
    references.push_back(
        {id, SCValue::Dictionary({{kKeys.ResvLink, SCValue::String("/NetworkServices/" + id)}})});
    definitions.push_back({id, services[i].definition});
  }
  const SCValue network =
      SCValue::Dictionary({{QStringLiteral("Service"), SCValue::Dictionary(references)}});
  return SCValue::Dictionary(
      {{kKeys.PrefCurrentSet, Str(u"/Sets/1")},
       {QStringLiteral("Sets"),
        SCValue::Dictionary(
            {{QStringLiteral("1"), SCValue::Dictionary({{QStringLiteral("Network"), network}})}})},
       {QStringLiteral("NetworkServices"), SCValue::Dictionary(definitions)}});
}

SCValue RootWithSet(SCValue currentSet, SCValue set) {
  return SCValue::Dictionary(
      {{kKeys.PrefCurrentSet, std::move(currentSet)},
       {QStringLiteral("Sets"), SCValue::Dictionary({{QStringLiteral("1"), std::move(set)}})}});
}

struct MacCase {
  const char* name;
  SCValue tree;
  Fields before;
  Fields after;
  bool opens = true;
};

std::ostream& operator<<(std::ostream& out, const MacCase& c) {
  return out << c.name;
}

class RecordingPreferences : public TreeNetworkPreferences {
 public:
  RecordingPreferences(SCValue root, bool opens, QString* clientName)
      : TreeNetworkPreferences(std::move(root), opens), clientName_(clientName) {}
  bool Open(const QString& clientName) override {
    *clientName_ = clientName;
    return TreeNetworkPreferences::Open(clientName);
  }

 private:
  QString* clientName_;
};

class SystemConfigurationTest : public testing::TestWithParam<MacCase> {
 protected:
  void TearDown() override { SetNetworkPreferencesSourceForTesting({}); }
};

TEST_P(SystemConfigurationTest, CopiesTheEnabledHttpProxies) {
  const MacCase& c = GetParam();
  QString clientName;
  SetNetworkPreferencesSourceForTesting(
      [&] { return std::make_unique<RecordingPreferences>(c.tree, c.opens, &clientName); });
  HTTPSocket socket;
  UpdaterEngine::SetSocketProxyMac(Prepared(socket, c.before));
  ExpectFields(socket, c.after);
  EXPECT_EQ(clientName, u"VadoRA");
}

const SCValue kNone;

INSTANTIATE_TEST_SUITE_P(
    Trees, SystemConfigurationTest,
    testing::Values(
        MacCase{"enabled",
                Tree({Linked(Enabled(8080, u"proxy.example"))}),
                {u"", 0},
                {u"proxy.example", 8080}},
        MacCase{"disabled-with-host-and-port",
                Tree({Linked(Proxies(SCValue::Number(0), SCValue::Number(8080), Str(u"p")))}),
                {u"", 0},
                {u"", 0}},
        MacCase{"enabled-by-true",
                Tree({Linked(Proxies(SCValue::Boolean(true), SCValue::Number(81), Str(u"p")))}),
                {u"", 0},
                {u"p", 81}},
        MacCase{"disabled-by-false",
                Tree({Linked(Proxies(SCValue::Boolean(false), SCValue::Number(81), Str(u"p")))}),
                {u"", 0},
                {u"", 0}},
        MacCase{"enable-as-string",
                Tree({Linked(Proxies(Str(u"1"), SCValue::Number(81), Str(u"p")))}),
                {u"", 0},
                {u"", 0}},
        MacCase{"enable-missing",
                Tree({Linked(Proxies(kNone, SCValue::Number(81), Str(u"p")))}),
                {u"", 0},
                {u"", 0}},
        MacCase{"enable-below-one",
                Tree({Linked(Proxies(SCValue::Number(0.5), SCValue::Number(81), Str(u"p")))}),
                {u"", 0},
                {u"", 0}},
        // Host and port are written each on its own, and never cleared.
        MacCase{"host-without-port",
                Tree({Linked(Proxies(SCValue::Number(1), kNone, Str(u"p")))}),
                {u"old", 3128},
                {u"p", 3128}},
        MacCase{"port-zero", Tree({Linked(Enabled(0, u"p"))}), {u"", 0}, {u"p", 0}},
        MacCase{"negative-port", Tree({Linked(Enabled(-8080, u"p"))}), {u"", 7}, {u"p", 7}},
        MacCase{"fractional-port", Tree({Linked(Enabled(8080.9, u"p"))}), {u"", 0}, {u"p", 8080}},
        MacCase{"port-with-empty-host",
                Tree({Linked(Enabled(8080, u""))}),
                {u"old", 0},
                {u"old", 8080}},
        MacCase{
            "host-not-a-string",
            Tree({Linked(Proxies(SCValue::Number(1), SCValue::Number(81), SCValue::Number(10)))}),
            {u"", 0},
            {u"", 81}},
        MacCase{"port-not-a-number",
                Tree({Linked(Proxies(SCValue::Number(1), Str(u"8080"), Str(u"p")))}),
                {u"", 0},
                {u"p", 0}},
        // Later enabled services win field by field.
        MacCase{"two-enabled",
                Tree({Linked(Enabled(8080, u"first")), Linked(Enabled(9090, u""))}),
                {u"", 0},
                {u"first", 9090}},
        MacCase{"disabled-after-enabled",
                Tree({Linked(Enabled(8080, u"first")),
                      Linked(Proxies(SCValue::Boolean(false), SCValue::Number(1), Str(u"x")))}),
                {u"", 0},
                {u"first", 8080}},
        // Broken references are passed over; a link to nothing ends the lookup.
        MacCase{"reference-without-link",
                Tree({Reference(SCValue::Dictionary({})), Linked(Enabled(8080, u"p"))}),
                {u"", 0},
                {u"p", 8080}},
        MacCase{"link-not-a-string",
                Tree({Reference(SCValue::Dictionary({{kKeys.ResvLink, SCValue::Number(1)}})),
                      Linked(Enabled(8080, u"p"))}),
                {u"", 0},
                {u"p", 8080}},
        MacCase{"reference-not-a-dictionary",
                Tree({Reference(Str(u"/NetworkServices/S1")), Linked(Enabled(8080, u"p"))}),
                {u"", 0},
                {u"p", 8080}},
        MacCase{"link-to-nothing",
                Tree({Linked(Enabled(8080, u"first")), Dangling(), Linked(Enabled(9090, u"last"))}),
                {u"", 0},
                {u"first", 8080}},
        MacCase{"proxies-not-a-dictionary",
                Tree({Linked(Str(u"none")), Linked(kNone)}),
                {u"", 0},
                {u"", 0}},
        // The set itself.
        MacCase{"not-opened", Tree({Linked(Enabled(8080, u"p"))}), {u"", 0}, {u"", 0}, false},
        MacCase{"current-set-missing", SCValue::Dictionary({}), {u"", 0}, {u"", 0}},
        MacCase{"current-set-not-a-string",
                RootWithSet(SCValue::Number(1), SCValue::Dictionary({})),
                {u"", 0},
                {u"", 0}},
        MacCase{"current-set-leads-nowhere",
                SCValue::Dictionary({{kKeys.PrefCurrentSet, Str(u"/Sets/9")}}),
                {u"", 0},
                {u"", 0}},
        MacCase{"no-network",
                RootWithSet(Str(u"/Sets/1"), SCValue::Dictionary({})),
                {u"", 0},
                {u"", 0}},
        MacCase{"no-service",
                RootWithSet(Str(u"/Sets/1"), SCValue::Dictionary({{QStringLiteral("Network"),
                                                                   SCValue::Dictionary({})}})),
                {u"", 0},
                {u"", 0}},
        MacCase{"service-not-a-dictionary",
                RootWithSet(Str(u"/Sets/1"),
                            SCValue::Dictionary(
                                {{QStringLiteral("Network"),
                                  SCValue::Dictionary({{QStringLiteral("Service"), Str(u"x")}})}})),
                {u"", 0},
                {u"", 0}},
        // A proxy switched off since an earlier call leaves that call's proxy in place.
        MacCase{"switched-off-later", Tree({}), {u"earlier", 3128}, {u"earlier", 3128}}));

// ---- Windows proxy string ----

struct WindowsCase {
  bool inUse;
  const char16_t* proxy;
  Fields before;
  Fields after;
};

std::ostream& operator<<(std::ostream& out, const WindowsCase& c) {
  return out << (c.inUse ? "in use, \"" : "not in use, \"")
             << QString::fromUtf16(c.proxy).toStdString() << "\"";
}

class WindowsProxyTest : public testing::TestWithParam<WindowsCase> {
 protected:
  void TearDown() override { SystemProxySource::SetWindowsSourceForTesting({}); }
};

TEST_P(WindowsProxyTest, AppliesTheHttpEntries) {
  const WindowsCase& c = GetParam();
  SystemProxySource::SetWindowsSourceForTesting([&] {
    return SystemProxySource::WindowsSetting{c.inUse, QString::fromUtf16(c.proxy)};
  });
  HTTPSocket socket;
  UpdaterEngine::SetSocketProxyWindows(Prepared(socket, c.before));
  ExpectFields(socket, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, WindowsProxyTest,
    testing::Values(WindowsCase{false, u"proxy:8080", {u"", 0}, {u"", 0}},
                    WindowsCase{true, u"", {u"", 0}, {u"", 0}},
                    WindowsCase{true, u"proxy", {u"", 3128}, {u"proxy", 3128}},
                    WindowsCase{true, u"proxy:8080", {u"", 0}, {u"proxy", 8080}},
                    WindowsCase{true, u"proxy:8080:9090", {u"", 0}, {u"proxy", 8080}},
                    WindowsCase{true, u"proxy:x", {u"", 5}, {u"proxy", 5}},
                    WindowsCase{true, u"proxy:-1", {u"", 5}, {u"proxy", 5}},
                    WindowsCase{true, u":8080", {u"old", 0}, {u"old", 8080}},
                    // A single keyed entry is applied whole.
                    WindowsCase{true, u"http=proxy:8080", {u"", 0}, {u"http=proxy", 8080}},
                    // Lists: only "http" pieces, in turn, field by field.
                    WindowsCase{true, u"ftp=f:21 http=h:80 https=s:443", {u"", 0}, {u"h", 80}},
                    WindowsCase{true, u"http=a:1 http=b", {u"", 0}, {u"b", 1}},
                    WindowsCase{true, u"http=a:1 HTTP=b:2", {u"", 0}, {u"b", 2}},
                    WindowsCase{true, u"https=s:443 socks=k:1080", {u"x", 1}, {u"x", 1}},
                    WindowsCase{true, u"http proxy:8080 =h:1", {u"", 0}, {u"", 0}},
                    WindowsCase{true, u"http=a=b:8  http=", {u"", 0}, {u"a=b", 8}}));

// ---- The environment (what this build runs) ----

struct EnvironmentValueCase {
  const char16_t* value;
  Fields before;
  Fields after;
};

std::ostream& operator<<(std::ostream& out, const EnvironmentValueCase& c) {
  return out << "\"" << QString::fromUtf16(c.value).toStdString() << "\"";
}

class EnvironmentValueTest : public testing::TestWithParam<EnvironmentValueCase> {};

TEST_P(EnvironmentValueTest, AppliesTheHostAndPortEntry) {
  const EnvironmentValueCase& c = GetParam();
  HTTPSocket socket;
  UpdaterEngine::SetSocketProxyLinux(Prepared(socket, c.before), QString::fromUtf16(c.value));
  ExpectFields(socket, c.after);
  // No part of the user information is ever kept.
  for (const char16_t* secret : {u"alice", u"4711", u"s3cr", u"et"})
    EXPECT_FALSE(socket.HTTPProxyAddress.contains(QString::fromUtf16(secret)))
        << QString::fromUtf16(secret).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Values, EnvironmentValueTest,
    testing::Values(
        // The host as written, the port by the text-to-number conversion.
        EnvironmentValueCase{u"PROXY.Example.COM:8080", {u"", 0}, {u"PROXY.Example.COM", 8080}},
        EnvironmentValueCase{u"proxy:3128x", {u"", 0}, {u"proxy", 3128}},
        EnvironmentValueCase{u"proxy:abc", {u"", 7}, {u"proxy", 7}},
        EnvironmentValueCase{u"proxy:99999", {u"", 0}, {u"proxy", 99999}},
        EnvironmentValueCase{u"proxy:0", {u"", 7}, {u"proxy", 7}},
        EnvironmentValueCase{u"proxy: 81:82", {u"", 0}, {u"proxy", 81}},
        EnvironmentValueCase{u"  proxy.example  ", {u"", 7}, {u"proxy.example", 7}},
        EnvironmentValueCase{u"", {u"old", 1}, {u"old", 1}},
        EnvironmentValueCase{u"  ", {u"old", 1}, {u"old", 1}},
        // Scheme, path, query and fragment dropped.
        EnvironmentValueCase{u"http://proxy.example:3128/", {u"", 0}, {u"proxy.example", 3128}},
        EnvironmentValueCase{u"HTTPS://Proxy.Example", {u"", 0}, {u"Proxy.Example", 0}},
        EnvironmentValueCase{u"http://proxy:3128/some/path?q=1#f", {u"", 0}, {u"proxy", 3128}},
        EnvironmentValueCase{u"http://proxy:3128?q", {u"", 0}, {u"proxy", 3128}},
        EnvironmentValueCase{u"http://proxy:3128#f", {u"", 0}, {u"proxy", 3128}},
        EnvironmentValueCase{u"http://:8080", {u"old", 1}, {u"old", 8080}},
        // User information ends at the last "@", whatever it holds.
        EnvironmentValueCase{u"http://alice:s3cr@et@proxy:3128/", {u"", 0}, {u"proxy", 3128}},
        EnvironmentValueCase{u"http://alice:4711#s3cret@proxy:3128", {u"", 0}, {u"proxy", 3128}},
        EnvironmentValueCase{u"http://alice:4711?s3cret@proxy:3128", {u"", 0}, {u"proxy", 3128}},
        EnvironmentValueCase{u"http://alice:4711/s3cret@proxy:3128", {u"", 0}, {u"proxy", 3128}},
        EnvironmentValueCase{u"alice:4711/s3cr://et@proxy:3128", {u"", 0}, {u"proxy", 3128}},
        EnvironmentValueCase{u"alice@proxy", {u"", 7}, {u"proxy", 7}},
        EnvironmentValueCase{u"http://alice:4711@", {u"old", 1}, {u"old", 1}},
        // A bracketed IPv6 address is one host.
        EnvironmentValueCase{u"http://[::1]:3128/", {u"", 0}, {u"[::1]", 3128}},
        EnvironmentValueCase{u"[fe80::1%25lo]", {u"", 7}, {u"[fe80::1%25lo]", 7}}));

// Which variable is read; the value goes through the rule above.
struct EnvironmentCase {
  const char* lower;  // nullptr: not set
  const char* upper;
  Fields after;
};

std::ostream& operator<<(std::ostream& out, const EnvironmentCase& c) {
  return out << "http_proxy=" << (c.lower ? c.lower : "(unset)")
             << " HTTP_PROXY=" << (c.upper ? c.upper : "(unset)");
}

class EnvironmentProxyTest : public testing::TestWithParam<EnvironmentCase> {
 protected:
  void SetUp() override {
    saved_lower_ = Save("http_proxy");
    saved_upper_ = Save("HTTP_PROXY");
  }
  void TearDown() override {
    Restore("http_proxy", saved_lower_);
    Restore("HTTP_PROXY", saved_upper_);
  }
  static std::optional<QByteArray> Save(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qgetenv(name);
  }
  static void Restore(const char* name, const std::optional<QByteArray>& value) {
    if (value)
      qputenv(name, *value);
    else
      qunsetenv(name);
  }

 private:
  std::optional<QByteArray> saved_lower_;
  std::optional<QByteArray> saved_upper_;
};

TEST_P(EnvironmentProxyTest, ReadsHttpProxyElseTheUpperCaseName) {
  const EnvironmentCase& c = GetParam();
  Restore("http_proxy", c.lower ? std::optional<QByteArray>(c.lower) : std::nullopt);
  Restore("HTTP_PROXY", c.upper ? std::optional<QByteArray>(c.upper) : std::nullopt);
  HTTPSocket socket;
  UpdaterEngine::SetSocketProxy(socket);
  ExpectFields(socket, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, EnvironmentProxyTest,
    testing::Values(EnvironmentCase{nullptr, nullptr, {u"", 0}},
                    EnvironmentCase{"lower:8080", "upper:9090", {u"lower", 8080}},
                    EnvironmentCase{nullptr, "upper:9090", {u"upper", 9090}},
                    // An empty http_proxy says "none", whatever HTTP_PROXY says.
                    EnvironmentCase{"", "upper:9090", {u"", 0}}));

}  // namespace
