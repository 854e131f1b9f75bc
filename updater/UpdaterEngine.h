#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QPointer>
#include <QString>

class SparkleUpdater;
class UpdateHTTPSocket;

// Start-up of the updater, automatic and manual searches of the update feed, the Internet test
// and the reset of the stored state. Module state lives for the whole process.
namespace UpdaterEngine {

extern QString URL;         // the feed URL given at start-up
extern QString domainName;  // its host part, which the Internet test looks up
// Not null: the external update framework does all checking for the rest of the process.
extern std::unique_ptr<SparkleUpdater> updater;
// The socket of the latest feed request; an earlier one is let go when a new search starts.
extern QPointer<UpdateHTTPSocket> updatesocket;
extern bool Manually;  // the latest search was started by the user

void Init(const QString& url);
void CheckUpdateMac();
void CheckForUpdates();
// Clears the version offered last (manual) at once; the request, or the message that there is
// no connection, follows the look-up's answer.
void SearchUpdate(bool manual);
// True while `socket` carries the latest request sent: a later search that is still looking its
// host up, or that found no connection, has not replaced it.
bool IsLatestSearch(const UpdateHTTPSocket* socket);
// Looks the feed's host up off the GUI thread; `answer` runs from the event loop with true when
// it resolved.
void HasInternetConnection(std::function<void(bool connected)> answer);
QString findDomainName(const QString& url);
void Reset();
// Takes the body over and parses it off the GUI thread; the walk and the message of a manual
// search follow from the event loop, unless a later search has sent its request by then.
void GotXML(QByteArray& content);
// The outcome of a feed that could not be read at all (beyond the feed's bound, or no memory
// for it): that of a page that does not parse.
void GotUnreadableFeed();
// For tests: runs on the worker before each parse, and may hold it up or make it fail by
// throwing; an empty function removes it.
void SetBeforeParseForTesting(std::function<void()> hook);
// True while a page handed to GotXML waits for its walk.
bool FeedCheckUnderWay();

// The built-in self-tests; shows "OK" or the failures in one message box.
void TestCases();

QString kNoInternetConnection();
QString kYouhavethecurrentversion();
QString kFailedToFindUpdate();

}  // namespace UpdaterEngine
