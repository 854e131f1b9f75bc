#include "updater/UpdaterEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/Localized.h"
#include "platform/gui/MessageBox.h"
#include "platform/network/HostResolver.h"
#include "platform/system/ApplicationInfo.h"
#include "platform/system/SparkleFramework.h"
#include "platform/threads/CrossThreadReply.h"
#include "platform/xml/XmlDocument.h"
#include "updater/FeedWalk.h"
#include "updater/Preferences.h"
#include "updater/ProxyLookup.h"
#include "updater/UpdateHTTPSocket.h"

namespace {

// The module lets an earlier feed socket go without closing it: a request still in flight
// completes, and the socket goes once its last event has been handled. Deleted from the event
// loop, since this may run inside one of that socket's own events.
void LetGo(UpdateHTTPSocket* socket) {
  if (!socket) return;
  if (!socket->TransferUnderWay()) {
    socket->deleteLater();
    return;
  }
  QObject::connect(socket, &HTTPSocket::PageReceived, socket, &QObject::deleteLater);
  QObject::connect(socket, &HTTPSocket::Error, socket, &QObject::deleteLater);
}

// Searches are numbered as they start. Look-ups may answer out of order: a search's request goes
// out only while no later search has sent one, so that `updatesocket` stays the latest search's.
// A page counts until a later search has sent its own request.
quint64 searchesStarted = 0;
quint64 searchOfSocket = 0;

std::function<void()> beforeParseForTesting;

int feedChecksUnderWay = 0;

// A page parsed off the GUI thread, with the items its walk must visit.
struct ParsedFeed {
  explicit ParsedFeed(QByteArray&& body) : document(std::move(body)) {}
  XmlDocument document;
  UpdaterEngine::ChosenItems items;
};

// Freeing a large tree takes a while too.
void ReleaseOffTheGuiThread(std::shared_ptr<ParsedFeed> feed) {
  if (feed)
    QThreadPool::globalInstance()->start([feed = std::move(feed)]() mutable { feed.reset(); });
}

void ReportNoOffer() {
  using namespace UpdaterEngine;
  if (Manually && !FoundUpdate)
    MsgBox(FoundCurrentVersion ? kYouhavethecurrentversion() : kFailedToFindUpdate());
}

// The walk and the outcome of a page parsed off the GUI thread, unless a later search has sent
// its request since the page arrived. No feed: its parse failed in some way, out of memory
// included, which counts as a page that does not parse.
void WalkParsedFeed(const ParsedFeed* feed, quint64 search, const QByteArray& running) {
  --feedChecksUnderWay;
  if (search != searchOfSocket) return;
  using namespace UpdaterEngine;
  if (feed != nullptr) {
    try {
      // The items were chosen for the running version as it was when the page arrived.
      const bool walked = ApplicationInfo::ShortVersion().toUtf8() == running
                              ? WalkItems(feed->items)
                              : WalkXML(feed->document);
      if (walked) return;
    } catch (const RuntimeException&) {
    }
  }
  ReportNoOffer();
}

}  // namespace

namespace UpdaterEngine {

QString URL;
QString domainName;
std::unique_ptr<SparkleUpdater> updater;
QPointer<UpdateHTTPSocket> updatesocket;
bool Manually = false;

QString kNoInternetConnection() {
  return Localized("UpdaterEngine.kNoInternetConnection", "No Internet connection available.");
}
QString kYouhavethecurrentversion() {
  return Localized("UpdaterEngine.kYouhavethecurrentversion", "You have the current version.");
}
QString kFailedToFindUpdate() {
  return Localized("UpdaterEngine.kFailedToFindUpdate", "Failed to find an update.");
}

void Init(const QString& url) {
  URL = url;
  regkeyname = MakeRegkeyname(url);
  domainName = findDomainName(url);
  CheckUpdateMac();
  if (SecondLaunchFlag() && !updater) SearchUpdate(false);
  SetSecondLaunchFlag(true);
}

void CheckUpdateMac() {
  try {
    const QFileInfo executable(ApplicationInfo::ExecutableFile());
    const QString folder = executable.absolutePath();
    if (folder.isEmpty()) throw NilObjectException();
    const QFileInfo framework(QDir(folder).filePath(QStringLiteral("Sparkle.framework")));
    if (!framework.exists()) return;
    SparkleFramework library;
    if (!library.Load(framework.filePath())) return;
    updater = library.CreateUpdater();
    updater->checkForUpdatesInBackground();
  } catch (const NilObjectException&) {
  } catch (const PluginException&) {
  }
}

void CheckForUpdates() {
  if (updater) {
    updater->checkForUpdates();
    return;
  }
  SearchUpdate(true);
}

void SearchUpdate(bool manual) {
  Manually = manual;
  if (manual) SetLastUpdateVersion(QString());
  const quint64 search = ++searchesStarted;
  HasInternetConnection([manual, search](bool connected) {
    if (!connected) {
      if (manual) MsgBox(kNoInternetConnection());
      return;
    }
    if (search < searchOfSocket) return;
    searchOfSocket = search;
    LetGo(updatesocket);
    updatesocket = new UpdateHTTPSocket(QCoreApplication::instance());
    SetSocketProxy(*updatesocket);
    updatesocket->Get(URL);
  });
}

bool IsLatestSearch(const UpdateHTTPSocket* socket) {
  return socket == updatesocket;
}

void HasInternetConnection(std::function<void(bool connected)> answer) {
  LookupHostName(
      domainName, QCoreApplication::instance(),
      [answer = std::move(answer)](const QString& address) { answer(!address.isEmpty()); });
}

QString findDomainName(const QString& url) {
  const qsizetype p = url.indexOf(QStringLiteral("//"));
  if (p < 0) return QString();
  const qsizetype start = p + 2;
  const qsizetype q = url.indexOf(u'/', start);
  if (q < 0) return url.mid(start);
  return url.mid(start, q - start);
}

void Reset() {
  SetLastUpdateVersion(QString());
  SetSecondLaunchFlag(false);
}

void GotXML(QByteArray& content) {
  FoundUpdate = false;
  FoundCurrentVersion = false;
  ++feedChecksUnderWay;
  // The parse of a large feed, and the search for the few items that matter in it, take too long
  // for the GUI thread; the walk over those items, which reads and writes the preferences, stays
  // here. The pool is waited for when the application ends, so no worker outlives what it uses.
  const CrossThreadReply reply(QCoreApplication::instance());
  QThreadPool::globalInstance()->start([body = std::move(content), reply, search = searchOfSocket,
                                        running = ApplicationInfo::ShortVersion().toUtf8(),
                                        beforeParse = beforeParseForTesting]() mutable {
    std::shared_ptr<ParsedFeed> feed;
    try {
      if (beforeParse) beforeParse();
      feed = std::make_shared<ParsedFeed>(std::move(body));
      feed->items = ItemsThatMatter(feed->document, std::string_view(running));
    } catch (...) {
      feed.reset();
    }
    reply.Post([feed = std::move(feed), search, running = std::move(running)]() mutable {
      WalkParsedFeed(feed.get(), search, running);
      ReleaseOffTheGuiThread(std::move(feed));
    });
  });
}

void GotUnreadableFeed() {
  FoundUpdate = false;
  FoundCurrentVersion = false;
  ReportNoOffer();
}

void SetBeforeParseForTesting(std::function<void()> hook) {
  beforeParseForTesting = std::move(hook);
}

bool FeedCheckUnderWay() {
  return feedChecksUnderWay > 0;
}

}  // namespace UpdaterEngine
