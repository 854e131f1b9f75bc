// Release notes built to crash or freeze a rich-text viewer, offered through the update window:
// each is shown within the bounds of the bounded document, and the offer stays installable.
#include <gtest/gtest.h>

#include <QtCore/qtestsupport_core.h>
#include <QCryptographicHash>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QTimer>

#include "platform/gui/BoundedHtml.h"
#include "platform/gui/HTMLViewer.h"
#include "platform/gui/MessageBox.h"
#include "support/HostilePages.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "updater/UpdateWindow.h"

namespace {

constexpr int kPatienceMs = 30000;  // a hang guard, not a timing assertion
constexpr std::size_t kCap = HTMLViewer::kMaxPageBytes;

// Counts only frames that are tables, so plain frames between them add nothing; a table inside a
// table cell, as in the ordinary notes below, gives 2.
int TableDepth(const QTextFrame* frame) {
  int deepest = 0;
  for (const QTextFrame* child : frame->childFrames())
    deepest =
        std::max(deepest, TableDepth(child) + (qobject_cast<const QTextTable*>(child) ? 1 : 0));
  return deepest;
}

// Takes each block's list indent as its nesting level; Qt gives an outer list indent 1 and a list
// nested in it indent 2, which is the 2 the ordinary notes expect.
int ListDepth(const QTextDocument& document) {
  int deepest = 0;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    if (const QTextList* list = block.textList())
      deepest = std::max(deepest, list->format().indent());
  return deepest;
}

// One hostile body, with a text it must show and, unless that text is empty, a text it must not
// show.
struct HostilePage {
  const char* name;
  std::string body;
  QString shows;       // a text that is shown
  QString neverShown;  // a text that is not
};

// A tiny shell script served as the installer; its MD5 is what Init is given, so the download
// checks out.
const std::string kInstaller = "#!/bin/sh\nexit 0\n";

class HostileNotesTest : public testing::Test {
 protected:
  // TMPDIR points into the fixture's temporary folder, where the installers are written and later
  // counted, and TearDown puts the saved value back.
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    savedTmpdir_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.path().toUtf8());
    // Any message box during a test is recorded and ends the running event loop with -1, so the
    // install loop below fails and prints the box texts.
    SetMessageBoxPresenter([this](const QString& text) {
      boxes << text;
      QCoreApplication::exit(-1);
    });
    server.Script("/install.exe", HttpReply::Text(200, kInstaller, "application/octet-stream"));
  }
  void TearDown() override {
    SetMessageBoxPresenter({});
    qputenv("TMPDIR", savedTmpdir_);
  }

  // Loads the served "/notes.html" into `viewer`; the outcomes it reported, shown or not.
  QList<bool> LoadNotes(HTMLViewer& viewer) {
    QList<bool> finished;
    // The connection is removed before returning because the lambda holds a reference to the local
    // list.
    const QMetaObject::Connection connection = QObject::connect(
        &viewer, &HTMLViewer::LoadFinished, [&finished](bool shown) { finished << shown; });
    viewer.LoadURL(server.Url("/notes.html"));
    // A hang shows as an empty list.
    static_cast<void>(QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, kPatienceMs));
    QObject::disconnect(connection);
    return finished;
  }

  QTemporaryDir temp;
  LoopbackHttpServer server;
  QStringList boxes;

 private:
  QByteArray savedTmpdir_;
};

TEST_F(HostileNotesTest, ShownWithinBoundsAndTheOfferStaysInstallable) {
  // Each body aims at one limit of the bounded document: nesting depth, element count, total size,
  // or active content that must not run or be fetched.
  const HostilePage kPages[] = {
      {"tables nested 3000 deep", Nested("<table><tr><td>level ", "</td></tr></table>", 3000),
       "level", ""},
      {"tables nested 24 deep", Nested("<table><tr><td>", "</td></tr></table>", 24), "deepest", ""},
      {"lists nested 400 KB deep", Repeat("<ul><li>item", 400 * 1024), "item", ""},
      {"divs nested to the cap", Repeat("<div>x", kCap), "x", ""},
      {"a million elements", Repeat("<b>x</b>", kCap), "x", ""},
      {"a table of the cap's size", "<table>" + Repeat("<tr><td>cell</td></tr>", kCap - 7), "cell",
       ""},
      {"paragraphs of the cap's size", Repeat("<p>Lorem ipsum dolor sit amet.</p>", kCap),
       "Lorem ipsum", ""},
      {"a script", "<p>notes</p><script>document.write('scripted')</script>", "notes", "scripted"},
      {"an iframe", "<p>notes</p><iframe src=\"file:///etc/passwd\">framed</iframe>", "notes",
       "framed"},
      {"a form and an object",
       "<form><input value=\"entered\"><button>pressed</button></form><object>embedded</object>"
       "<p>notes</p>",
       "notes", "pressed"},
      {"tags nested 512 KB deep in an svg, then notes",
       "<svg>" + Repeat("<g>", 512 * 1024) + Repeat("</q>", 256 * 1024) + "</svg><p>notes</p>",
       "notes", ""},
      {"tags nested 512 KB deep in a template, then notes",
       "<template>" + Repeat("<div>", 512 * 1024) + "</template><p>notes</p>", "notes", ""},
      {"a link to a local file", "<p><a href=\"file:///etc/passwd\">local</a></p>", "local",
       "root:"},
  };
  const QString md5 = QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromStdString(kInstaller), QCryptographicHash::Md5)
          .toHex());
  int installed = 0;
  for (const HostilePage& page : kPages) {
    SCOPED_TRACE(page.name);
    server.Script("/notes.html", HttpReply::Text(200, page.body, "text/html"));
    // QPointer because the window is closed and its deferred deletion delivered at the end of each
    // pass.
    QPointer<UpdateWindow> window = UpdateWindow::instance();
    auto* web = window->findChild<HTMLViewer*>(QStringLiteral("web"));
    QList<bool> finished;
    // Connected before Init, which starts loading the notes, so the outcome is not missed.
    const QMetaObject::Connection watch =
        QObject::connect(web, &HTMLViewer::LoadFinished, [&](bool shown) { finished << shown; });
    window->Init(QStringLiteral("2.0"), server.Url("/notes.html"), server.Url("/install.exe"),
                 static_cast<qint32>(kInstaller.size()), md5);
    // ASSERT stops the whole test on a hang instead of going on to later pages with a stuck
    // window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, kPatienceMs));
    QObject::disconnect(watch);
    // Exactly one outcome, and it must be that the page was shown.
    EXPECT_EQ(finished, QList<bool>{true});

    const QString text = web->toPlainText();
    EXPECT_TRUE(text.contains(page.shows));
    if (!page.neverShown.isEmpty()) {
      EXPECT_FALSE(text.contains(page.neverShown));
    }
    // The plain text may exceed the text budget by at most four bytes for each element the bounded
    // document may keep.
    EXPECT_LE(text.toUtf8().size(), BoundedHtml::kMaxTextBytes + 4 * BoundedHtml::kMaxElements);
    EXPECT_LE(TableDepth(web->document()->rootFrame()), BoundedHtml::kMaxTableDepth);
    EXPECT_LE(ListDepth(*web->document()), BoundedHtml::kMaxListDepth);
    // The user scrolls through the whole page, which lays it out.
    web->verticalScrollBar()->setValue(web->verticalScrollBar()->maximum());
    // Handling the pending events lets the scroll, and the layout it needs, take place before
    // Install is clicked.
    QCoreApplication::processEvents();

    window->findChild<QPushButton*>(QStringLiteral("InstallButton"))->click();
    // The guard ends the loop with -2 if the install does not finish in time; -1 means a message
    // box was shown; only 0 passes.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-2); });
    guard.start(kPatienceMs);
    EXPECT_EQ(QCoreApplication::exec(), 0) << boxes.join(u'\n').toStdString();
    // The installer stays where it was started; the next one takes the next free name.
    EXPECT_EQ(QDir(temp.path()).entryList({QStringLiteral("install*.exe")}, QDir::Files).size(),
              ++installed);
    // Closing and then delivering deferred deletions clears the window away before the next page
    // is offered.
    window->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// A well-formed page keeps its heading, inline formats, nested lists, nested tables and link; head
// content such as the title and style adds no text.
TEST_F(HostileNotesTest, OrdinaryNotesKeepTheirStructure) {
  server.Script(
      "/notes.html",
      HttpReply::Text(200,
                      "<html><head><title>t</title><style>p{color:red}</style></head><body>"
                      "<h1>Version 2.0</h1><p>Now <b>bold</b>, <i>italic</i> and <code>code</code>"
                      ".</p><ul><li>one<ul><li>nested</li></ul></li><li>two</li></ul>"
                      "<table border=1><tr><th>Area</th><th>Change</th></tr>"
                      "<tr><td>Engine</td><td><table><tr><td>inner</td></tr></table></td></tr>"
                      "</table><p><a href=\"https://example.org/notes\">more</a></p>"
                      "<pre>line 1\nline 2</pre></body></html>",
                      "text/html; charset=utf-8"));
  HTMLViewer viewer;
  ASSERT_EQ(LoadNotes(viewer), QList<bool>{true});

  const QTextDocument& document = *viewer.document();
  EXPECT_EQ(document.toPlainText(),
            "Version 2.0\nNow bold, italic and code.\none\nnested\ntwo\nArea\nChange\nEngine\n\n"
            "inner\n\n\nmore\nline 1\nline 2");
  EXPECT_EQ(TableDepth(document.rootFrame()), 2);
  EXPECT_EQ(ListDepth(document), 2);
  const auto formatOf = [&](const QString& word) {
    QTextCursor at = document.find(word);
    return at.charFormat();
  };
  EXPECT_TRUE(formatOf("bold").fontWeight() >= QFont::Bold);
  EXPECT_TRUE(formatOf("italic").fontItalic());
  // Either a fixed-pitch font or an explicit font family on the word counts as code formatting.
  EXPECT_TRUE(formatOf("code").fontFixedPitch() || formatOf("code").fontFamilies().isValid());
  EXPECT_EQ(formatOf("more").anchorHref(), "https://example.org/notes");
  EXPECT_EQ(document.begin().blockFormat().headingLevel(), 1);
}

TEST_F(HostileNotesTest, ALongerPageShowsItsFirstPart) {
  HttpReply reply = HttpReply::Text(200, "<p>first</p>", "text/html");
  reply.body = "<p>first</p>" + Repeat("<p>more</p>", 64 * 1024);
  reply.bodySize = 8 * kCap;  // the body repeated: far beyond the cap
  server.Script("/notes.html", reply);
  HTMLViewer viewer;
  ASSERT_EQ(LoadNotes(viewer), QList<bool>{true});
  // A 200 reply over the cap is cut rather than refused: the page starts with its first
  // paragraphs.
  EXPECT_TRUE(viewer.toPlainText().startsWith("first\nmore"));

  // An error page of that size is not shown.
  reply.status = 404;
  // The same oversized body with status 404 reports not shown and also clears the page shown
  // before.
  server.Script("/notes.html", reply);
  ASSERT_EQ(LoadNotes(viewer), QList<bool>{false});
  EXPECT_TRUE(viewer.toPlainText().isEmpty());
}

}  // namespace
