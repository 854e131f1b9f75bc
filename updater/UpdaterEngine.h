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
// True while `socket` carries the request of the latest search started: no later search has
// started since, even one still waiting on its look-up.
bool IsLatestSearch(const UpdateHTTPSocket* socket);
// Looks the feed's host up off the GUI thread; `answer` runs from the event loop with true when
// it resolved.
void HasInternetConnection(std::function<void(bool connected)> answer);
QString findDomainName(const QString& url);
void Reset();
// Takes the body over and parses it off the GUI thread; the walk and the message of a manual
// search follow from the event loop, unless a later search has started by then.
void GotXML(QByteArray& content);
// True while a page handed to GotXML waits for its walk.
bool FeedCheckUnderWay();

// The built-in self-tests; shows "OK" or the failures in one message box.
void TestCases();

QString kNoInternetConnection();
QString kYouhavethecurrentversion();
QString kFailedToFindUpdate();

}  // namespace UpdaterEngine
