/*
 * Exercises HTMLViewer: which URLs it fetches, which replies it shows and how it decodes them, how
 * it follows redirects, that it reads no local file, how clicked links leave through
 * QDesktopServices, in-page anchors, and the proxy source. Fetches go to a loopback QTcpServer
 * that never replies; the tests instead emit the signals of the viewer's HTTPSocket child
 * directly. LoadingViewer gathers every LoadFinished outcome, and waits on the event loop for 2xx
 * replies, which are shown asynchronously. BrowserRecorder takes over the URL handlers so clicked
 * links are recorded instead of opened.
 */
#include <gtest/gtest.h>

#include <QtCore/qtestsupport_core.h>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextDocument>

#include "platform/gui/HTMLViewer.h"
#include "platform/network/HTTPSocket.h"
#include "platform/network/InternetHeaders.h"

using namespace Qt::StringLiterals;

// Records the URLs handed to the system browser.
class BrowserRecorder : public QObject {
  Q_OBJECT

 public:
  // Registers this object's open slot for each scheme, so QDesktopServices hands clicked links
  // here instead of to a browser; the slot is found by name, hence Q_OBJECT and the moc include at
  // the end.
  BrowserRecorder() {
    for (const char* scheme : {"http", "https", "file", "javascript", "mailto"})
      QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
  }
  // Unregisters every scheme so the next case's recorder, or the real handlers, take over.
  ~BrowserRecorder() override {
    for (const char* scheme : {"http", "https", "file", "javascript", "mailto"})
      QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
  }
  QList<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened << url; }
};

namespace {

constexpr int kPatienceMs = 20000;  // a hang guard, not a timing assertion

// The viewer fetching a page; answers arrive as its socket's events.
class LoadingViewer {
 public:
  explicit LoadingViewer(const QString& url) {
    QObject::connect(&viewer, &HTMLViewer::LoadFinished, [this](bool shown) { finished << shown; });
    // A page shown beforehand lets the tests see that a load, accepted or rejected, clears it.
    viewer.setHtml(u"<p>the page before</p>"_s);
    viewer.LoadURL(url);
  }
  // The viewer's socket is found among its children; the tests emit its signals instead of waiting
  // for the server.
  HTTPSocket* socket() const { return viewer.findChild<HTTPSocket*>(); }
  void Answer(qint32 status, const QByteArray& contentType, QByteArray body,
              const QByteArray& location = {}) {
    InternetHeaders headers;
    if (!contentType.isEmpty()) headers.Append("Content-Type", contentType);
    if (!location.isEmpty()) headers.Append("Location", location);
    // Emitted with the viewer's current URL, as a reply to the fetch under way.
    emit socket()->PageReceived(viewer.URL().toString(), status, headers, body);
    // A page is rewritten off the GUI thread and shown from the event loop.
    if (status >= 200 && status <= 299) WaitUntilFinished();
  }
  // EXPECT rather than ASSERT, so a hang is reported and the case goes on.
  void WaitUntilFinished() {
    EXPECT_TRUE(QTest::qWaitFor([this] { return !finished.isEmpty(); }, kPatienceMs));
  }

  HTMLViewer viewer;
  QList<bool> finished;
};

// A left click on the first occurrence of `word`, as the user makes it.
void ClickOn(QTextBrowser& viewer, const QString& word) {
  QTextCursor at(viewer.document()->find(word));
  ASSERT_FALSE(at.isNull()) << word.toStdString();
  // Moving one character into the word puts the click point on the link text itself rather than at
  // its left edge.
  at.setPosition(at.selectionStart() + 1);
  const QPoint point = viewer.cursorRect(at).center();
  // A press with the left button held, then a release with no button held, both sent to the
  // viewport, where QTextBrowser takes its mouse input.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent click(type, point, viewer.viewport()->mapToGlobal(point), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(viewer.viewport(), &click);
  }
}

// Pages are asked of a loopback server that accepts and never answers, so that no transfer ends
// by itself; the tests give the answers.
class HTMLViewerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Any free local port; the server accepts connections but never replies.
    ASSERT_TRUE(silent_.listen(QHostAddress::LocalHost));
    // A page inside /notes/, so relative links and redirects can be checked: "changes.html"
    // becomes /notes/changes.html and "../v2/notes.html" becomes /v2/notes.html.
    kNotes = Url(u"/notes/index.html"_s);
  }
  QString Url(const QString& path) const {
    return u"http://127.0.0.1:%1%2"_s.arg(silent_.serverPort()).arg(path);
  }

  QTcpServer silent_;
  QString kNotes;
};

// Each rejected URL reports false during LoadURL itself, clears the page and leaves no URL; a web
// URL is kept and reports nothing while the silent server holds it.
TEST_F(HTMLViewerTest, OnlyWebURLsAreFetched) {
  for (const QString& url :
       {QString(), u"file:///etc/hostname"_s, u"ftp://127.0.0.1/notes.html"_s,
        u"javascript:alert(1)"_s, u"http://"_s, u"notes.html"_s, u"not a url at all"_s}) {
    SCOPED_TRACE(url.toStdString());
    LoadingViewer load(url);
    EXPECT_TRUE(load.viewer.toPlainText().isEmpty());
    EXPECT_TRUE(load.viewer.URL().isEmpty());
    EXPECT_EQ(load.finished, QList<bool>{false});
  }
  LoadingViewer web(kNotes);
  EXPECT_EQ(web.viewer.URL(), QUrl(kNotes));
  EXPECT_TRUE(web.viewer.toPlainText().isEmpty());  // empty while it loads
  EXPECT_TRUE(web.finished.isEmpty());
}

// Only 2xx replies with a text content type are shown. A charset comes from the header, quoted or
// not, or from a meta tag, and Latin-1 labels decode as windows-1252, so 0x93 and 0x94 give curly
// quotes and 0x80 the euro sign.
TEST_F(HTMLViewerTest, ShowsTextPagesOnly) {
  const struct {
    qint32 status;
    QByteArray contentType;
    QByteArray body;
    QString shown;  // empty: the page stays empty
  } kCases[] = {
      {200, "text/html; charset=utf-8",
       "<h1>Notes</h1><script>document.write('x')</script><p>Gr\xC3\xBC\xC3\x9F</p>",
       u"Notes\nGr\u00fc\u00df"_s},
      {200, "text/html; charset=\"ISO-8859-1\"", "<p>Gr\xFC\xDF</p>", u"Gr\u00fc\u00df"_s},
      {200, "", "<meta charset=\"iso-8859-1\"><p>Gr\xFC\xDF</p>", u"Gr\u00fc\u00df"_s},
      // Read as windows-1252, as browsers do.
      {200, "text/html; charset=iso-8859-1", "<p>\x93Q\x94 \x80 \x96 \xE9</p>",
       u"\u201cQ\u201d \u20ac \u2013 \u00e9"_s},
      {200, "text/html; charset=Latin1", "<p>\x85</p>", u"\u2026"_s},
      {200, "text/plain; charset=us-ascii", "\x91q\x92", u"\u2018q\u2019"_s},
      {200, "", "<meta charset=\"ISO-8859-1\"><p>\x80\x99</p>", u"\u20ac\u2122"_s},
      {200, "text/html", "<meta http-equiv=content-type content=\"text/html; charset=ascii\">\x9c",
       u"\u0153"_s},
      {200, "text/plain", "<b>not bold</b>", u"<b>not bold</b>"_s},
      {203, "application/xhtml+xml", "<p>xhtml</p>", u"xhtml"_s},
      {404, "text/html", "<h1>Not Found</h1>", QString()},
      {500, "text/html", "<h1>Server Error</h1>", QString()},
      {200, "application/octet-stream", "MZ\x90", QString()},
      {200, "image/png", "\x89PNG", QString()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.contentType.toStdString());
    LoadingViewer load(kNotes);
    load.Answer(c.status, c.contentType, c.body);
    EXPECT_EQ(load.viewer.toPlainText(), c.shown);
    // A shown page reports true, every other reply false.
    EXPECT_EQ(load.finished, QList<bool>{!c.shown.isEmpty()});
  }
}

TEST_F(HTMLViewerTest, FailuresLeaveAnEmptyPage) {
  LoadingViewer error(kNotes);
  // A socket error ends the load as not shown.
  emit error.socket()->Error(102);
  EXPECT_TRUE(error.viewer.toPlainText().isEmpty());
  EXPECT_EQ(error.finished, QList<bool>{false});

  LoadingViewer huge(kNotes);
  // Progress past the size cap ends the transfer at once, before any reply arrives.
  emit huge.socket()->ReceiveProgress(HTMLViewer::kMaxPageBytes + 1, 0, QByteArray());
  EXPECT_EQ(huge.finished, QList<bool>{false});
  huge.Answer(200, "text/html", "<p>late</p>");  // the transfer was ended; nothing more shows
  EXPECT_TRUE(huge.viewer.toPlainText().isEmpty());

  // A page asked for earlier does not replace a newer load.
  LoadingViewer replaced(kNotes);
  // Loading an empty URL reports its own false first, so the Answer below waits for nothing and
  // the stale reply must be dropped.
  replaced.viewer.LoadURL(QString());
  replaced.Answer(200, "text/html", "<p>stale</p>");
  EXPECT_TRUE(replaced.viewer.toPlainText().isEmpty());
}

TEST_F(HTMLViewerTest, FollowsAFewRedirectsToWebURLs) {
  LoadingViewer load(kNotes);
  // A relative Location resolves against the page URL.
  load.Answer(301, "text/html", "<p>moved</p>", "../v2/notes.html");
  // Posted events are delivered so the follow-up request is under way before the URL is checked.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(load.viewer.URL(), QUrl(Url(u"/v2/notes.html"_s)));
  EXPECT_TRUE(load.finished.isEmpty());
  load.Answer(200, "text/html", "<p>moved notes</p>");
  EXPECT_EQ(load.viewer.toPlainText(), u"moved notes"_s);

  LoadingViewer toFile(kNotes);
  // A redirect to a non-web URL ends the load as not shown.
  toFile.Answer(302, "", "", "file:///etc/hostname");
  EXPECT_EQ(toFile.finished, QList<bool>{false});

  LoadingViewer loop(kNotes);
  // The loop stops on the first outcome; the viewer must give up within ten hops to /again.
  for (int i = 0; i < 10 && loop.finished.isEmpty(); ++i) {
    loop.Answer(307, "", "", "/again");
    QCoreApplication::sendPostedEvents();
  }
  EXPECT_EQ(loop.finished, QList<bool>{false});
}

TEST_F(HTMLViewerTest, APageReadsNoLocalFile) {
  QTemporaryDir dir;
  const QString secret = dir.filePath(u"secret.txt"_s);
  QFile file(secret);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("secret");
  file.close();

  LoadingViewer load(kNotes);
  const QUrl fileUrl = QUrl::fromLocalFile(secret);
  // The file is referred to both as an image and as a stylesheet; the page is still shown, but
  // neither the document's resources nor loadResource yield anything for that URL.
  load.Answer(200, "text/html",
              "<img src=\"" + fileUrl.toEncoded() + "\"><link rel=stylesheet href=\"" +
                  fileUrl.toEncoded() + "\"><p>notes</p>");
  EXPECT_EQ(load.finished, QList<bool>{true});
  for (int type : {QTextDocument::ImageResource, QTextDocument::StyleSheetResource}) {
    EXPECT_TRUE(load.viewer.document()->resource(type, fileUrl).isNull());
    EXPECT_TRUE(load.viewer.loadResource(type, fileUrl).isNull());
  }
}

TEST_F(HTMLViewerTest, LinksOpenInTheSystemBrowser) {
  const struct {
    QByteArray href;
    QList<QUrl> opened;
  } kCases[] = {
      {"changes.html", {QUrl(Url(u"/notes/changes.html"_s))}},
      {"https://example.org/download", {QUrl(u"https://example.org/download"_s)}},
      {"mailto:support@example.org", {QUrl(u"mailto:support@example.org"_s)}},
      // Only the address, a subject, copies and a body reach the mail client.
      {"mailto:support@example.org?subject=Crash%20report&amp;attach=/etc/passwd&amp;body=Hi",
       {QUrl(u"mailto:support@example.org?subject=Crash%20report&body=Hi"_s)}},
      {"mailto:a@example.org?ATTACH=/etc/passwd&amp;Cc=b@example.org&amp;bcc=c@example.org"
       "&amp;to=d@example.org&amp;%61ttach=x&amp;X-Header=1",
       {QUrl(u"mailto:a@example.org?Cc=b@example.org"_s)}},
      {"file:///etc/passwd", {}},
      {"javascript:alert(1)", {}},
      {"#section", {}},
  };
  // "&amp;" in an href reaches the viewer as "&"; in the second mailto case only Cc survives of
  // its six parameters, with ATTACH and %61ttach dropped like attach.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.href.toStdString());
    BrowserRecorder browser;
    LoadingViewer load(kNotes);
    load.Answer(200, "text/html", "<p><a href=\"" + c.href + "\">more</a></p>");
    // Shown at a fixed size and given its events so the document is laid out and cursorRect points
    // at real positions.
    load.viewer.resize(300, 200);
    load.viewer.show();
    QApplication::processEvents();

    ClickOn(load.viewer, u"more"_s);
    EXPECT_EQ(browser.opened, c.opened);
    EXPECT_EQ(load.viewer.toPlainText(), u"more"_s);  // the viewer itself goes nowhere
    EXPECT_EQ(load.viewer.URL(), QUrl(kNotes));
  }
}

TEST_F(HTMLViewerTest, InPageLinksScrollToTheirTarget) {
  QByteArray filler;
  // Sixty filler paragraphs on each side keep the target out of the 300 by 200 view until the link
  // is followed.
  for (int i = 0; i < 60; ++i) filler += "<p>filler</p>";
  // The target is named by an id on block, list, table and inline elements, or by an a name.
  for (const QByteArray& target :
       {QByteArray("<h2 id=\"fixed\">Target</h2>"),
        QByteArray("<p><a name=\"fixed\">Target</a></p>"),
        QByteArray("<section id=\"fixed\"><p>Target</p></section>"),
        QByteArray("<ul><li id=\"fixed\">Target</li></ul>"),
        QByteArray("<table><tr><td id=\"fixed\">Target</td></tr></table>"),
        QByteArray("<p>a <span id=\"fixed\">Target</span></p>"),
        QByteArray("<p>a <mark id=\"fixed\">Target</mark></p>")}) {
    SCOPED_TRACE(target.toStdString());
    BrowserRecorder browser;
    LoadingViewer load(kNotes);
    load.Answer(200, "text/html",
                "<p><a href=\"#fixed\">contents</a></p>" + filler + target + filler);
    load.viewer.resize(300, 200);
    load.viewer.show();
    QApplication::processEvents();

    ClickOn(load.viewer, u"contents"_s);
    // An in-page link opens nothing outside and must scroll the view until Target lies within the
    // viewport.
    EXPECT_TRUE(browser.opened.isEmpty());
    const QRect shown = load.viewer.cursorRect(load.viewer.document()->find(u"Target"_s));
    EXPECT_GT(load.viewer.verticalScrollBar()->value(), 0);
    EXPECT_TRUE(load.viewer.viewport()->rect().contains(shown)) << shown.y();
  }
}

TEST_F(HTMLViewerTest, EveryFetchAsksTheProxySourceAfresh) {
  // Static so the captureless callback can count its calls.
  static int asked = 0;
  HTMLViewer::SetProxySource([](HTTPSocket& socket) {
    ++asked;
    socket.HTTPProxyAddress = u"127.0.0.1"_s;
    socket.HTTPProxyPort = 3128;
  });
  HTMLViewer viewer;
  auto* socket = viewer.findChild<HTTPSocket*>();
  viewer.LoadURL(kNotes);
  // Each fetch asks the source once and copies its proxy onto the socket.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(socket->HTTPProxyAddress, u"127.0.0.1"_s);
  EXPECT_EQ(socket->HTTPProxyPort, 3128);
  viewer.LoadURL(QString());
  // A rejected URL fetches nothing, so the source is not asked again.
  EXPECT_EQ(asked, 1);

  // Without a proxy now, the one of the last fetch is not used again.
  HTMLViewer::SetProxySource(nullptr);
  viewer.LoadURL(kNotes);
  EXPECT_TRUE(socket->HTTPProxyAddress.isEmpty());
  EXPECT_EQ(socket->HTTPProxyPort, 0);
}

}  // namespace

#include "html_viewer_test.moc"
