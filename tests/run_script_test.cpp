// The demo feed server of the README's run command: the feed answers before the application
// starts, and a port that is taken or a server that does not start ends the run with a message.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

const QString kServe = QStringLiteral(TESTS_SOURCE_DIR "/../scripts/demo-feed/serve.sh");

struct Outcome {
  int exitCode;
  QString errors;
};

class ServeDemoFeedTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    ASSERT_TRUE(QDir(folder_.path()).mkpath(QStringLiteral("Vantorel")));
    QFile feed(folder_.filePath(QStringLiteral("Vantorel/appcast.xml")));
    ASSERT_TRUE(feed.open(QIODevice::WriteOnly));
    feed.write("<rss version=\"2.0\"><channel/></rss>\n");
  }

  static quint16 FreePort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
    return probe.serverPort();
  }

  Outcome Serve(quint16 port, const QStringList& command,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("bash"),
                  QStringList{kServe, QString::number(port), folder_.path()} + command);
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError())};
  }

  QString Marker() const { return folder_.filePath(QStringLiteral("command-ran")); }

  QTemporaryDir folder_;
};

TEST_F(ServeDemoFeedTest, FeedAnswersBeforeTheCommandRunsAndTheServerStopsAfterIt) {
  const quint16 port = FreePort();
  const QString feedUrl = QStringLiteral("http://127.0.0.1:%1/Vantorel/appcast.xml").arg(port);
  // The command stands in for the application: its first request must find the feed.
  const Outcome run =
      Serve(port, {QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("curl -sf --max-time 5 '%1' && exit 7").arg(feedUrl)});
  EXPECT_EQ(run.exitCode, 7) << run.errors.toStdString();
  QTcpServer again;
  EXPECT_TRUE(again.listen(QHostAddress::LocalHost, port)) << "the server is still running";
}

TEST_F(ServeDemoFeedTest, PortTakenByAnotherProgramEndsTheRunWithAMessage) {
  for (const QHostAddress& address :
       {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::Any)}) {
    SCOPED_TRACE(address.toString().toStdString());
    QTcpServer other;
    ASSERT_TRUE(other.listen(address));
    const Outcome run = Serve(other.serverPort(), {QStringLiteral("touch"), Marker()});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("already taken by another program")))
        << run.errors.toStdString();
    EXPECT_FALSE(QFile::exists(Marker()));
  }
}

TEST_F(ServeDemoFeedTest, ServerThatDoesNotStartEndsTheRunWithAMessage) {
  QTemporaryDir bin;
  QFile python(bin.filePath(QStringLiteral("python3")));
  ASSERT_TRUE(python.open(QIODevice::WriteOnly));
  python.write("#!/bin/sh\necho 'no module named http' >&2\nexit 1\n");
  python.close();
  python.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("PATH"),
                     bin.path() + u':' + environment.value(QStringLiteral("PATH")));

  const Outcome run = Serve(FreePort(), {QStringLiteral("touch"), Marker()}, environment);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(run.errors.contains(QStringLiteral("did not start: no module named http")))
      << run.errors.toStdString();
  EXPECT_FALSE(QFile::exists(Marker()));
}

}  // namespace
