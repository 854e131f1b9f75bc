/*
 * Drives the static UpdaterEngine end to end: Init chooses between a loadable Sparkle framework, a
 * quiet first launch and a silent automatic search, and each search of its own looks up the feed's
 * host, fetches the page through an UpdateHTTPSocket, parses it on a worker and walks it from the
 * event loop into a message box or the update window. The fixture serves feeds from a loopback
 * HTTP server, records message-box texts, and can hold host look-ups and parses to force an order
 * of events. The engine's state is static, so SetUp and TearDown reset every part a test changes,
 * and waits poll the socket and FeedCheckUnderWay.
 */
#include <gtest/gtest.h>

#include <QtCore/qtestsupport_core.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "platform/network/HostResolver.h"
#include "platform/system/ApplicationInfo.h"
#include "platform/system/SparkleFramework.h"
#include "support/Appcast.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessageBoxRecorder.h"
#include "support/QtPrinters.h"
#include "updater/FeedWalk.h"
#include "updater/Preferences.h"
#include "updater/UpdateHTTPSocket.h"
#include "updater/UpdateWindow.h"
#include "updater/UpdaterEngine.h"

namespace {

// Also the loop count of the before-parse hook in OverlapTest, which sleeps 1 ms per turn, so a
// held parse gives up after about this many milliseconds.
constexpr int kPatienceMs = 20000;  // a hang guard, not a timing assertion
// The request line a search sends carries only this path, as the first test checks.
const std::string kFeedPath = "/Vantorel/appcast.xml";

class UpdaterEngineTest : public testing::Test {
 protected:
  // Version 1.0 makes any feed item of 1.0 the current version, so a test's appcast decides
  // whether anything is newer.
  void SetUp() override {
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    UpdaterEngine::Manually = false;
    // Deleting through the QPointer destroys any socket a previous test left, and the pointer then
    // reads null; deleting null does nothing.
    delete UpdaterEngine::updatesocket.data();
    UpdaterEngine::SetSecondLaunchFlag(false);  // each test starts as a first launch
  }
  // Closing a still-visible update window keeps the next test's OpenUpdateWindow from finding it.
  void TearDown() override {
    UpdaterEngine::updater.reset();
    SetHostResolverForTesting({});
    ApplicationInfo::SetExecutableFileForTesting({});
    if (UpdateWindow* window = OpenUpdateWindow()) window->Close();
  }

  // Only a visible UpdateWindow counts, so a window that has been closed but not yet destroyed
  // reads as nullptr.
  static UpdateWindow* OpenUpdateWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* window = qobject_cast<UpdateWindow*>(widget); window && window->isVisible())
        return window;
    return nullptr;
  }

  QString FeedURL() const { return server.Url(kFeedPath); }

  // The status defaults to 200; error-page cases pass 404 or 500 with the same RSS content type.
  void ServeFeed(const std::string& body, int status = 200) {
    server.Script(kFeedPath, HttpReply::Text(status, body, "application/rss+xml"));
  }

  // Runs `search` and waits until the page of the request it started has been handled.
  static void SearchAndWait(const std::function<void()>& search) {
    // A new socket object differs from this snapshot even while the earlier one is still alive,
    // which is how a started request is detected.
    const QPointer<UpdateHTTPSocket> before = UpdaterEngine::updatesocket;
    search();
    ASSERT_TRUE(QTest::qWaitFor([&] { return UpdaterEngine::updatesocket != before; }, kPatienceMs))
        << "no request was started";
    WaitForPage();
  }

  // The socket ends its transfer just before it raises its last event; the page's walk follows
  // its parse.
  static void WaitForPage() {
    // Needs a socket, so this wait cannot end for a search whose look-up found no connection.
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
          return UpdaterEngine::updatesocket && !UpdaterEngine::updatesocket->TransferUnderWay() &&
                 !UpdaterEngine::FeedCheckUnderWay();
        },
        kPatienceMs));
  }

  // A fresh server for each test, so RequestCount and FinishedCount start at zero.
  LoopbackHttpServer server;
  // Collects the text of each message box the engine raises; clear() empties it between rounds.
  MessageBoxRecorder boxes;
};

// The first Init only sets SecondLaunchFlag and the key name, the second searches automatically,
// and Reset starts the cycle over.
TEST_F(UpdaterEngineTest, FirstLaunchIsQuietAndLaterLaunchesSearchSilently) {
  // The feed's only item equals the application version, so the automatic search finds nothing and
  // shows nothing.
  ServeFeed(Appcast({{.version = "1.0"}}));

  UpdaterEngine::Init(FeedURL());
  EXPECT_TRUE(UpdaterEngine::updatesocket.isNull());
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("SecondLaunchFlag")), "true");
  EXPECT_EQ(UpdaterEngine::regkeyname, UpdaterEngine::MakeRegkeyname(FeedURL()));

  SearchAndWait([this] { UpdaterEngine::Init(FeedURL()); });
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].requestLine, "GET " + kFeedPath + " HTTP/1.0");
  EXPECT_FALSE(UpdaterEngine::Manually);
  EXPECT_TRUE(boxes.texts().isEmpty());

  // After a reset the next launch is a first launch again, and the one after it searches.
  UpdaterEngine::Reset();
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("SecondLaunchFlag")), "false");
  // Comparing with this snapshot shows the Init right after Reset started no request.
  const QPointer<UpdateHTTPSocket> last = UpdaterEngine::updatesocket;
  UpdaterEngine::Init(FeedURL());
  EXPECT_EQ(UpdaterEngine::updatesocket, last);
  SearchAndWait([this] { UpdaterEngine::Init(FeedURL()); });
  EXPECT_EQ(server.RequestCount(), 2u);
}

// Reset empties LastUpdateVersion and sets SecondLaunchFlag to "false", but leaves Manually as it
// was.
TEST_F(UpdaterEngineTest, ResetWritesBothPreferencesAndKeepsTheMode) {
  UpdaterEngine::SetLastUpdateVersion(QStringLiteral("2.0"));
  UpdaterEngine::SetSecondLaunchFlag(true);
  UpdaterEngine::Manually = true;
  UpdaterEngine::Reset();
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("LastUpdateVersion")), "");
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("SecondLaunchFlag")), "false");
  EXPECT_TRUE(UpdaterEngine::Manually);
}

// Points the executable path into a temporary folder, so the framework looked for is the one
// InstallFramework puts there. The library copied from the test build writes each call it receives
// as one line to the file this environment variable names.
class SparkleModeTest : public UpdaterEngineTest {
 protected:
  void SetUp() override {
    UpdaterEngineTest::SetUp();
    ASSERT_TRUE(folder.isValid());
    ApplicationInfo::SetExecutableFileForTesting(folder.filePath(QStringLiteral("testsuite")));
    qputenv("SPARKLE_STANDIN_LOG", log().toUtf8());
  }
  void TearDown() override {
    qunsetenv("SPARKLE_STANDIN_LOG");
    UpdaterEngineTest::TearDown();
  }

  // An empty `from` makes only the folder, giving a framework directory with no library in it.
  void InstallFramework(const QString& from) {
    const QString target = folder.filePath(QStringLiteral("Sparkle.framework"));
    ASSERT_TRUE(QDir().mkpath(target));
    if (!from.isEmpty()) {
      ASSERT_TRUE(
          QFile::copy(from + QStringLiteral("/Sparkle"), target + QStringLiteral("/Sparkle")));
    }
  }

  QString log() const { return folder.filePath(QStringLiteral("calls.log")); }
  // An absent log means no call yet and gives an empty list; skipping empty parts keeps the
  // trailing newline from adding an entry.
  QStringList Calls() const {
    QFile file(log());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }

  QTemporaryDir folder;
};

// With a loadable framework, Init creates its updater and asks it for a background check, and
// CheckForUpdates is passed on to it, so the engine's own path never opens a socket or reaches the
// server.
TEST_F(SparkleModeTest, LoadableFrameworkTakesOverAllChecking) {
  InstallFramework(QStringLiteral(TESTS_BINARY_DIR "/sparkle_standin/Sparkle.framework"));
  ServeFeed(Appcast({{.version = "2.0"}}));
  UpdaterEngine::SetSecondLaunchFlag(true);

  UpdaterEngine::Init(FeedURL());
  ASSERT_NE(UpdaterEngine::updater, nullptr);
  EXPECT_EQ(Calls(), QStringList({"create", "checkForUpdatesInBackground"}));
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("SecondLaunchFlag")), "true");

  UpdaterEngine::CheckForUpdates();
  EXPECT_EQ(Calls().last(), "checkForUpdates");
  EXPECT_TRUE(UpdaterEngine::updatesocket.isNull());
  // Gives any request of the engine's own time to reach the server before the count is checked.
  QTest::qWait(50);
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_TRUE(boxes.texts().isEmpty());
}

// Both a framework that fails at create and one that cannot load leave updater null, and the next
// Init searches on its own.
TEST_F(SparkleModeTest, FrameworkThatFailsOrCannotLoadLeavesOwnMode) {
  // A framework that reports a failure while creating its updater.
  InstallFramework(QStringLiteral(TESTS_BINARY_DIR "/sparkle_standin/Sparkle.framework"));
  // Unset right after the call, so the second half loads the folder as the engine finds it.
  qputenv("SPARKLE_STANDIN_FAIL", "create");
  UpdaterEngine::CheckUpdateMac();
  qunsetenv("SPARKLE_STANDIN_FAIL");
  EXPECT_EQ(UpdaterEngine::updater, nullptr);

  // A folder of that name without a loadable library.
  QDir(folder.filePath(QStringLiteral("Sparkle.framework"))).removeRecursively();
  InstallFramework(QString());
  ServeFeed(Appcast({{.version = "1.0"}}));
  UpdaterEngine::SetSecondLaunchFlag(true);
  SearchAndWait([this] { UpdaterEngine::Init(FeedURL()); });
  EXPECT_EQ(UpdaterEngine::updater, nullptr);
  EXPECT_EQ(server.RequestCount(), 1u);
}

// `status` is the feed's HTTP status; `offer` is whether the update window opens and FoundUpdate
// is set.
struct SearchCase {
  const char* name;
  std::string body;
  int status;
  const char* message;  // of a manual search; nullptr: none
  bool offer;
};

// Prints only the name when gtest shows a parameter, instead of the whole feed body.
void PrintTo(const SearchCase& c, std::ostream* out) {
  *out << c.name;
}

class SearchOutcomeTest : public UpdaterEngineTest,
                          public testing::WithParamInterface<SearchCase> {};

// Each feed is searched once manually and once automatically; only the manual round may raise a
// message, while the window outcome is the same for both.
TEST_P(SearchOutcomeTest, ManualSearchReportsAndAutomaticStaysSilent) {
  const SearchCase& c = GetParam();
  ServeFeed(c.body, c.status);
  UpdaterEngine::Init(FeedURL());

  for (const bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual" : "automatic");
    // Cleared before each round so the manual round's offer leaves no recorded version behind for
    // the automatic one.
    UpdaterEngine::SetLastUpdateVersion(QString());
    SearchAndWait([manual] { UpdaterEngine::SearchUpdate(manual); });
    const QStringList expected =
        manual && c.message ? QStringList{QString::fromUtf8(c.message)} : QStringList{};
    EXPECT_EQ(boxes.texts(), expected);
    EXPECT_EQ(OpenUpdateWindow() != nullptr, c.offer);
    EXPECT_EQ(UpdaterEngine::FoundUpdate, c.offer);
    // Closing the window and clearing the boxes lets the automatic round be judged on its own.
    if (UpdateWindow* window = OpenUpdateWindow()) window->Close();
    boxes.clear();
  }
}

// An item equal to 1.0 gives "current version", an item only older than 1.0 gives the failure
// message, and error pages and non-XML bodies fail the same way whatever their status.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SearchOutcomeTest,
    testing::Values(
        SearchCase{"CurrentVersion", Appcast({{.version = "1.0"}, {.version = "0.9"}}), 200,
                   "You have the current version.", false},
        SearchCase{"NewerVersion",
                   Appcast({{.version = "1.0"}, {.version = "1.1", .installerURL = "http://x/"}}),
                   200, nullptr, true},
        SearchCase{"OnlyOlder", Appcast({{.version = "0.9"}}), 200, "Failed to find an update.",
                   false},
        SearchCase{"HtmlErrorPage", "<html><body><h1>Not Found</h1></body></html>", 404,
                   "Failed to find an update.", false},
        SearchCase{"NotXml", "this is not < xml", 200, "Failed to find an update.", false},
        SearchCase{"EmptyBody", "", 500, "Failed to find an update.", false}),
    [](const testing::TestParamInfo<SearchCase>& p) { return p.param.name; });

// A complete feed offering 2.0, with `from` replaced by `to` (appended when `from` is empty).
std::string Broken(const std::string& from, const std::string& to) {
  // Only the first occurrence of `from` is replaced, so each case breaks exactly one spot in an
  // otherwise complete feed.
  std::string feed = Appcast({{.version = "2.0", .installerURL = "http://x/"}});
  if (from.empty()) return feed + to;
  const std::size_t at = feed.find(from);
  return at == std::string::npos ? "fixture not found" : feed.replace(at, from.size(), to);
}

// Each such feed would offer 2.0 if it were read, so expecting no offer shows the page is rejected
// as a whole rather than recovered.
SearchCase NotWellFormed(const char* name, const std::string& from, const std::string& to) {
  return {name, Broken(from, to), 200, "Failed to find an update.", false};
}

// Each case breaks one XML well-formedness rule: one root element, nothing but markup around it,
// no "<" in attribute values, no "--" inside a comment, no C0 control character other than tab, LF
// and CR, the declaration only at the very start, unique attribute names, matching and closed
// tags, only defined entities, and valid UTF-8; a lone 0xE9 byte followed by a space is not valid
// UTF-8.
INSTANTIATE_TEST_SUITE_P(
    NotWellFormed, SearchOutcomeTest,
    testing::Values(
        NotWellFormed("TwoRoots", "", "<rss/>\n"),
        NotWellFormed("TextBeforeRoot", "<rss ", "feed\n<rss "),
        NotWellFormed("TextAfterRoot", "", "end\n"),
        NotWellFormed("LessThanInAttribute", "http://x/", "http://x/<"),
        NotWellFormed("DoubleHyphenInComment", "<channel>", "<channel><!-- 1.0 -- 2.0 -->"),
        NotWellFormed("ControlCharacter01", "Suite 2.0", "Suite\x01 2.0"),
        NotWellFormed("ControlCharacter08", "Suite 2.0", "Suite\x08 2.0"),
        NotWellFormed("ControlCharacter0B", "Suite 2.0", "Suite\x0b 2.0"),
        NotWellFormed("ControlCharacter0C", "Suite 2.0", "Suite\x0c 2.0"),
        NotWellFormed("ControlCharacter0E", "Suite 2.0", "Suite\x0e 2.0"),
        NotWellFormed("ControlCharacter1F", "Suite 2.0", "Suite\x1f 2.0"),
        NotWellFormed("DeclarationAfterBlank", "<?xml", "\n<?xml"),
        NotWellFormed("DeclarationInside", "<channel>", "<channel><?xml version=\"1.0\"?>"),
        NotWellFormed("AttributeTwice", "sparkle:version=\"2.0\"",
                      "sparkle:version=\"2.0\" sparkle:version=\"0.1\""),
        NotWellFormed("MismatchedTag", "</channel>", "</channels>"),
        NotWellFormed("UnclosedTag", "</rss>", ""),
        NotWellFormed("UndefinedEntity", "Suite 2.0", "Suite&nbsp;2.0"),
        NotWellFormed("NotUtf8", "Suite 2.0", "Suite\xe9 2.0")),
    [](const testing::TestParamInfo<SearchCase>& p) { return p.param.name; });

// A resolver whose answers the test gives, when it likes.
class HeldLookups {
 public:
  // Records each asked name and its answer callback and never answers by itself; the test calls
  // answers[i] later, with an address or with an empty string for no connection.
  HeldLookups() {
    SetHostResolverForTesting([this](const QString& name, const HostAnswer& answer) {
      names << name;
      answers.push_back(answer);
    });
  }
  ~HeldLookups() { SetHostResolverForTesting({}); }
  // Not copyable because the resolver lambda captures `this`.
  HeldLookups(const HeldLookups&) = delete;
  HeldLookups& operator=(const HeldLookups&) = delete;

  QStringList names;
  std::vector<HostAnswer> answers;
};

// The automatic and the manual search each start a look-up that is held, so the test can show what
// happens before and after the answers come.
TEST_F(UpdaterEngineTest, ManualSearchClearsVersionOfferedLastAtOnceAndReportsNoConnectionLater) {
  HeldLookups lookups;
  UpdaterEngine::Init(QStringLiteral("http://feeds.example.com:8080/Vantorel/appcast.xml"));
  UpdaterEngine::SetLastUpdateVersion(QStringLiteral("1.5"));

  UpdaterEngine::SearchUpdate(false);
  UpdaterEngine::CheckForUpdates();
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), "");
  EXPECT_TRUE(boxes.texts().isEmpty()) << "the message must wait for the look-up";
  // A short wait shows that no message arrives by itself while the look-ups are still unanswered.
  QTest::qWait(20);
  EXPECT_TRUE(boxes.texts().isEmpty());

  // The Internet test looks up the host as the URL gives it, port included.
  EXPECT_EQ(lookups.names, QStringList({"feeds.example.com:8080", "feeds.example.com:8080"}));
  ASSERT_EQ(lookups.answers.size(), 2u);
  // Answering the manual search first and the automatic one second shows each answer goes to its
  // own search.
  lookups.answers[1](QString());
  lookups.answers[0](QString());
  QTest::qWait(20);
  // The automatic search stays silent; the manual one reports once.
  EXPECT_EQ(boxes.texts(), QStringList{"No Internet connection available."});
  EXPECT_TRUE(UpdaterEngine::updatesocket.isNull());
}

// With SecondLaunchFlag set, Init starts an automatic look-up but returns without waiting for it.
TEST_F(UpdaterEngineTest, AutomaticSearchWithALookupThatNeverAnswersLeavesStartUpFree) {
  ServeFeed(Appcast({{.version = "1.0"}}));
  HeldLookups lookups;
  UpdaterEngine::SetSecondLaunchFlag(true);
  UpdaterEngine::Init(FeedURL());
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("SecondLaunchFlag")), "true");
  ASSERT_EQ(lookups.answers.size(), 1u);

  // The user searches meanwhile; that look-up answers, the start-up's never does.
  UpdaterEngine::CheckForUpdates();
  ASSERT_EQ(lookups.answers.size(), 2u);
  // Only the user's look-up is answered; the single request on the server is that search's.
  lookups.answers[1](QStringLiteral("127.0.0.1"));
  ASSERT_TRUE(QTest::qWaitFor([] { return !UpdaterEngine::updatesocket.isNull(); }, kPatienceMs));
  WaitForPage();
  EXPECT_EQ(boxes.texts(), QStringList{"You have the current version."});
  EXPECT_EQ(server.RequestCount(), 1u);
}

// Four manual searches whose look-ups are answered in the order 1, 0, 3, 2.
TEST_F(UpdaterEngineTest, LateAnswersNeverReplaceALaterSearchsSocketAndNoneIsLost) {
  ServeFeed(Appcast({{.version = "1.0"}}));
  HeldLookups lookups;
  UpdaterEngine::Init(FeedURL());
  for (int i = 0; i < 4; ++i) UpdaterEngine::CheckForUpdates();
  ASSERT_EQ(lookups.answers.size(), 4u);

  // The second search answers first and sends its request; the first answers after it.
  lookups.answers[1](QStringLiteral("127.0.0.1"));
  ASSERT_TRUE(QTest::qWaitFor([] { return !UpdaterEngine::updatesocket.isNull(); }, kPatienceMs));
  const QPointer<UpdateHTTPSocket> second = UpdaterEngine::updatesocket;
  // The first search's answer comes after the second's socket exists; the final count of two
  // requests shows it adds none.
  lookups.answers[0](QStringLiteral("127.0.0.1"));
  // The fourth finds no connection; the third then sends its own request, after the second's.
  lookups.answers[3](QString());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !second->TransferUnderWay() && !UpdaterEngine::FeedCheckUnderWay(); },
      kPatienceMs));
  // Leaves time for any socket the late answer might start, before checking that the second's
  // socket is still the current one.
  QTest::qWait(20);
  EXPECT_EQ(UpdaterEngine::updatesocket, second);
  lookups.answers[2](QStringLiteral("127.0.0.1"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return UpdaterEngine::updatesocket != second; }, kPatienceMs));
  WaitForPage();
  // Waits until the server has finished both replies, so the request count below is final.
  ASSERT_TRUE(QTest::qWaitFor([this] { return server.FinishedCount() >= 2; }, kPatienceMs));
  QTest::qWait(20);
  EXPECT_EQ(server.RequestCount(), 2u);
  // The fourth search found no connection; the second's page, which arrived after that, and the
  // third's are each walked as a manual search's.
  EXPECT_EQ(boxes.texts(),
            QStringList({"No Internet connection available.", "You have the current version.",
                         "You have the current version."}));
}

// A second manual search starts its own socket, and the first socket object is destroyed once its
// request is over.
TEST_F(UpdaterEngineTest, SecondSearchReplacesTheFirstSocket) {
  ServeFeed(Appcast({{.version = "1.0"}}));
  UpdaterEngine::Init(FeedURL());
  UpdaterEngine::CheckForUpdates();
  ASSERT_TRUE(QTest::qWaitFor([] { return !UpdaterEngine::updatesocket.isNull(); }, kPatienceMs));
  const QPointer<UpdateHTTPSocket> first = UpdaterEngine::updatesocket;
  SearchAndWait([] { UpdaterEngine::CheckForUpdates(); });
  EXPECT_NE(UpdaterEngine::updatesocket, first);
  ASSERT_TRUE(QTest::qWaitFor([this] { return server.FinishedCount() >= 2; }, kPatienceMs));
  EXPECT_EQ(server.RequestCount(), 2u);
  EXPECT_TRUE(QTest::qWaitFor([&first] { return first.isNull(); }, kPatienceMs))
      << "the earlier socket is let go once its request has ended";
}

// An automatic search still waiting on a slow server, then "Check manual for updates": only
// the manual search's page decides what the user sees.
TEST_F(UpdaterEngineTest, OnlyTheLatestSearchDecides) {
  HttpReply slow = HttpReply::Text(200, Appcast({{.version = "2.0", .installerURL = "http://x/"}}));
  slow.delay = std::chrono::milliseconds(300);
  server.Script("/slow.xml", slow);
  ServeFeed(Appcast({{.version = "1.0"}}));
  UpdaterEngine::Init(FeedURL());
  // URL is switched between the two searches so each fetches its own path.
  UpdaterEngine::URL = server.Url("/slow.xml");
  UpdaterEngine::SearchUpdate(false);
  ASSERT_TRUE(QTest::qWaitFor([] { return !UpdaterEngine::updatesocket.isNull(); }, kPatienceMs));
  const QPointer<UpdateHTTPSocket> automatic = UpdaterEngine::updatesocket;

  UpdaterEngine::URL = FeedURL();
  SearchAndWait([] { UpdaterEngine::CheckForUpdates(); });
  // The automatic socket going null marks that its slow reply has been handled.
  ASSERT_TRUE(QTest::qWaitFor([&automatic] { return automatic.isNull(); }, kPatienceMs))
      << "the automatic search's page never arrived";
  // Runs any walk still queued, so the checks below see every outcome.
  QCoreApplication::processEvents();

  EXPECT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(boxes.texts(), QStringList{"You have the current version."});
  EXPECT_EQ(OpenUpdateWindow(), nullptr);
  // The slow page's 2.0 offer left no trace: no window and no recorded version.
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), "");
}

// Megabytes of older items, then the one offer.
QByteArray LargeAppcastOffering20() {
  // 40000 items of 0.9 make the page large enough that a parse and walk done before GotXML returns
  // would show in the checks below.
  std::vector<AppcastItem> items(40000, AppcastItem{.version = "0.9"});
  items.push_back({.version = "2.0", .installerURL = "http://x/"});
  return QByteArray::fromStdString(Appcast(items));
}

TEST_F(UpdaterEngineTest, GotXmlReturnsBeforeTheWalkWhichFollowsFromTheEventLoop) {
  UpdaterEngine::Manually = true;
  QByteArray page = LargeAppcastOffering20();
  UpdaterEngine::GotXML(page);
  EXPECT_TRUE(UpdaterEngine::FeedCheckUnderWay());
  EXPECT_EQ(OpenUpdateWindow(), nullptr) << "walked on the GUI thread before GotXML returned";
  EXPECT_FALSE(UpdaterEngine::FoundUpdate);

  ASSERT_TRUE(QTest::qWaitFor([] { return OpenUpdateWindow() != nullptr; }, kPatienceMs));
  EXPECT_FALSE(UpdaterEngine::FeedCheckUnderWay());
  EXPECT_TRUE(UpdaterEngine::FoundUpdate);
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), "2.0");
  EXPECT_TRUE(boxes.texts().isEmpty());
}

// An earlier search's page, arriving or being parsed while "Check manual for updates" runs its
// Internet test, counts until the manual search has sent its own request; until then it is
// walked with the flags as they stand, so the manual search's look-up failing reports twice.
enum class Overlap { kArrives, kParsed };
// kPending leaves the manual search's look-up unanswered, kFails answers it with no address,
// kSendsRequest answers with the loopback address.
enum class Lookup { kPending, kFails, kSendsRequest };

// `boxes` are the message texts expected in order; `offer` is whether the update window opens with
// 2.0 recorded.
struct OverlapCase {
  const char* name;
  Overlap overlap;
  Lookup lookup;
  std::string page;  // the earlier search's
  QStringList boxes;
  bool offer;
};

void PrintTo(const OverlapCase& c, std::ostream* out) {
  *out << c.name;
}

class OverlapTest : public UpdaterEngineTest, public testing::WithParamInterface<OverlapCase> {};

// For example, a current feed arriving after the manual look-up failed gives "No Internet
// connection available." and then "You have the current version.", while any page that arrives
// after the manual search has sent its request is dropped.
TEST_P(OverlapTest, APageCountsUntilALaterSearchSendsItsRequest) {
  const OverlapCase& c = GetParam();
  HttpReply earlier = HttpReply::Text(200, c.page);
  earlier.delay = std::chrono::milliseconds(400);  // the manual search's look-up answers first
  server.Script("/earlier.xml", earlier);
  ServeFeed(Appcast({{.version = "1.0"}}));
  HeldLookups lookups;
  // A parse is held on the worker until the manual search's look-up has been answered.
  std::atomic<bool> parseMayGo = c.overlap != Overlap::kParsed;
  // Polls once per millisecond for up to kPatienceMs turns, so a parse that is never released
  // still ends the test.
  UpdaterEngine::SetBeforeParseForTesting([&parseMayGo] {
    for (int i = 0; i < kPatienceMs && !parseMayGo; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  UpdaterEngine::Init(FeedURL());
  UpdaterEngine::URL = server.Url("/earlier.xml");
  QPointer<UpdateHTTPSocket> first;
  // The automatic search's look-up is answered at once, so its request goes out and its delayed
  // reply is still on the way when the manual search starts.
  if (c.overlap == Overlap::kArrives) {
    UpdaterEngine::SearchUpdate(false);
    ASSERT_EQ(lookups.answers.size(), 1u);
    lookups.answers[0](QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(QTest::qWaitFor([] { return !UpdaterEngine::updatesocket.isNull(); }, kPatienceMs));
    first = UpdaterEngine::updatesocket;
  } else {
    QByteArray page = QByteArray::fromStdString(c.page);
    UpdaterEngine::GotXML(page);
  }

  UpdaterEngine::URL = FeedURL();
  UpdaterEngine::CheckForUpdates();
  // With kArrives the automatic search made the first look-up, so the manual search's look-up is
  // always the last.
  ASSERT_EQ(lookups.answers.size(), c.overlap == Overlap::kArrives ? 2u : 1u);
  if (c.lookup == Lookup::kFails) {
    lookups.answers.back()(QString());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !boxes.texts().isEmpty(); }, kPatienceMs));
  }
  if (c.lookup == Lookup::kSendsRequest) {
    lookups.answers.back()(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return UpdaterEngine::updatesocket != first; }, kPatienceMs));
  }
  // Released only after the manual look-up's outcome, so the held parse finishes after it.
  parseMayGo = true;
  // A null socket counts as finished, so this wait serves both overlap kinds.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return (!first || !first->TransferUnderWay()) &&
               (!UpdaterEngine::updatesocket || !UpdaterEngine::updatesocket->TransferUnderWay()) &&
               !UpdaterEngine::FeedCheckUnderWay();
      },
      kPatienceMs));
  // Runs a walk that may still be queued on the event loop.
  QCoreApplication::processEvents();
  // Cleared here because TearDown does not reset this hook.
  UpdaterEngine::SetBeforeParseForTesting({});

  EXPECT_EQ(boxes.texts(), c.boxes);
  EXPECT_EQ(OpenUpdateWindow() != nullptr, c.offer);
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), c.offer ? "2.0" : "");
}

// kOffer offers 2.0 with an installer URL; kCurrent offers only the application's own 1.0.
const std::string kOffer = Appcast({{.version = "2.0", .installerURL = "http://x/"}});
const std::string kCurrent = Appcast({{.version = "1.0"}});
const QString kNoConnection = QStringLiteral("No Internet connection available.");
const QString kCurrentVersion = QStringLiteral("You have the current version.");
const QString kFailed = QStringLiteral("Failed to find an update.");

// Offers arriving or parsed while the look-up is pending or after it failed are still shown, while
// any page after the manual search's request leaves only that search's "current version" message.
INSTANTIATE_TEST_SUITE_P(
    Table, OverlapTest,
    testing::Values(
        OverlapCase{
            "OfferArrivesWhileLookingUp", Overlap::kArrives, Lookup::kPending, kOffer, {}, true},
        OverlapCase{"OfferArrivesAfterLookupFailed",
                    Overlap::kArrives,
                    Lookup::kFails,
                    kOffer,
                    {kNoConnection},
                    true},
        OverlapCase{"CurrentArrivesAfterLookupFailed",
                    Overlap::kArrives,
                    Lookup::kFails,
                    kCurrent,
                    {kNoConnection, kCurrentVersion},
                    false},
        OverlapCase{"OfferArrivesAfterLaterRequestSent",
                    Overlap::kArrives,
                    Lookup::kSendsRequest,
                    kOffer,
                    {kCurrentVersion},
                    false},
        OverlapCase{
            "OfferParsedWhileLookingUp", Overlap::kParsed, Lookup::kPending, kOffer, {}, true},
        OverlapCase{"CurrentParsedAfterLookupFailed",
                    Overlap::kParsed,
                    Lookup::kFails,
                    kCurrent,
                    {kNoConnection, kCurrentVersion},
                    false},
        OverlapCase{"NotXmlParsedAfterLookupFailed",
                    Overlap::kParsed,
                    Lookup::kFails,
                    "not < xml",
                    {kNoConnection, kFailed},
                    false},
        OverlapCase{"OfferParsedAfterLaterRequestSent",
                    Overlap::kParsed,
                    Lookup::kSendsRequest,
                    kOffer,
                    {kCurrentVersion},
                    false}),
    [](const testing::TestParamInfo<OverlapCase>& p) { return p.param.name; });

// A feed that cannot be read at all, too large to hold or failing on the worker in any way, has
// the outcome of one that does not parse: nothing for the automatic search.
TEST_F(UpdaterEngineTest, AFeedThatCannotBeReadGivesTheParseErrorOutcome) {
  // 129 << 20 is 135,266,304 bytes, sent either with its length announced or streamed without it.
  const struct {
    const char* name;
    std::uint64_t size;
    bool announced;
    std::function<void()> beforeParse;
  } kCases[] = {
      {"announced beyond the bound", 129ull << 20, true, {}},
      {"streamed beyond the bound", 129ull << 20, false, {}},
      {"no memory for the parse", 0, true, [] { throw std::bad_alloc(); }},
      {"any other failure", 0, true, [] { throw std::logic_error("not a runtime exception"); }},
  };
  UpdaterEngine::Init(FeedURL());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpReply reply = HttpReply::Text(200, kOffer, "application/rss+xml");
    // Cases of size 0 keep the kOffer body, so without the thrown failure an offer would appear;
    // expecting none shows the failure decides.
    if (c.size > 0) {
      reply.body = std::string(64 * 1024, ' ');
      reply.bodySize = c.size;
    }
    reply.announceLength = c.announced;
    server.Script(kFeedPath, reply);
    // The hook throws on the worker before the parse; it is set per case and cleared after both
    // rounds.
    UpdaterEngine::SetBeforeParseForTesting(c.beforeParse);
    for (const bool manual : {true, false}) {
      SearchAndWait([manual] { UpdaterEngine::SearchUpdate(manual); });
      // Runs any walk still queued before the outcome is checked.
      QCoreApplication::processEvents();
      EXPECT_EQ(boxes.texts(), manual ? QStringList{kFailed} : QStringList{});
      EXPECT_EQ(OpenUpdateWindow(), nullptr);
      boxes.clear();
    }
    UpdaterEngine::SetBeforeParseForTesting({});
  }
}

struct DomainCase {
  const char* url;
  const char* domain;
};

class FindDomainNameTest : public testing::TestWithParam<DomainCase> {};

// Takes the text after the first "//" up to the next "/", or the whole rest when no slash follows;
// with no "//" the result is empty.
TEST_P(FindDomainNameTest, TakesTheTextBetweenDoubleSlashAndNextSlash) {
  EXPECT_EQ(UpdaterEngine::findDomainName(QString::fromUtf8(GetParam().url)),
            QString::fromUtf8(GetParam().domain));
}

// Port, user part and a query without a slash stay in the result; "a//b//c/d" gives "b", showing
// only the first "//" counts.
INSTANTIATE_TEST_SUITE_P(
    Table, FindDomainNameTest,
    testing::Values(DomainCase{"http://www.example.com/Vantorel/appcast.xml", "www.example.com"},
                    DomainCase{"http://www.example.com", "www.example.com"},
                    DomainCase{"http://www.example.com:8080/feed", "www.example.com:8080"},
                    DomainCase{"http://user:pw@host/feed", "user:pw@host"},
                    DomainCase{"http://host?x=1", "host?x=1"}, DomainCase{"http:///path", ""},
                    DomainCase{"no slashes here", ""}, DomainCase{"", ""},
                    DomainCase{"file://", ""}, DomainCase{"//host/x", "host"},
                    DomainCase{"a//b//c/d", "b"}));

}  // namespace
