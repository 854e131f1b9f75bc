/*
 * Exercises SparkleFramework against two test libraries built under TESTS_BINARY_DIR. One exports
 * the framework's entry points; the other exports none. The first library appends each call to the
 * file named by SPARKLE_STANDIN_LOG and fails the call named by SPARKLE_STANDIN_FAIL. That lets
 * the tests check the order of calls, how a reported failure becomes a PluginException, and that a
 * failed load leaves nothing loaded.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/core/Exceptions.h"
#include "platform/system/SparkleFramework.h"

namespace {

// This library exports the entry points; kEmpty is a valid library without them.
const QString kStandIn = QStringLiteral(TESTS_BINARY_DIR "/sparkle_standin/Sparkle.framework");
const QString kEmpty = QStringLiteral(TESTS_BINARY_DIR "/sparkle_standin/Empty.framework");

class SparkleFrameworkTest : public testing::Test {
 protected:
  // Each test gets its own log file. SPARKLE_STANDIN_FAIL is cleared so a setting from an earlier
  // test cannot make calls fail.
  void SetUp() override {
    ASSERT_TRUE(QFile::exists(kStandIn + "/Sparkle")) << "build the sparkle_standin target";
    ASSERT_TRUE(dir_.isValid());
    log_ = dir_.filePath("calls.log");
    qputenv("SPARKLE_STANDIN_LOG", QFile::encodeName(log_));
    qunsetenv("SPARKLE_STANDIN_FAIL");
  }
  void TearDown() override {
    qunsetenv("SPARKLE_STANDIN_LOG");
    qunsetenv("SPARKLE_STANDIN_FAIL");
  }

  // Empty when the library never wrote anything, because the log file is then never created.
  QByteArray Calls() const {
    QFile file(log_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir dir_;
  QString log_;
};

// The updater is created inside a scope and used only after the SparkleFramework that made it is
// destroyed.
TEST_F(SparkleFrameworkTest, LoadedFrameworkReceivesEachCall) {
  std::unique_ptr<SparkleUpdater> updater;
  {
    SparkleFramework framework;
    ASSERT_TRUE(framework.Load(kStandIn));
    EXPECT_TRUE(framework.IsLoaded());
    updater = framework.CreateUpdater();
  }
  // The updater outlives the loader and keeps the library loaded.
  updater->checkForUpdatesInBackground();
  updater->checkForUpdates();
  EXPECT_EQ(Calls(), "create\ncheckForUpdatesInBackground\ncheckForUpdates\n");
}

TEST_F(SparkleFrameworkTest, ReportedFailureIsAPluginExceptionWithNameAndReason) {
  // Each round fails a different call; every call before the named one must succeed.
  for (const char* call : {"create", "checkForUpdatesInBackground", "checkForUpdates"}) {
    SCOPED_TRACE(call);
    qputenv("SPARKLE_STANDIN_FAIL", call);
    SparkleFramework framework;
    ASSERT_TRUE(framework.Load(kStandIn));
    // The calls in the order the engine makes them; the one told to fail throws.
    try {
      std::unique_ptr<SparkleUpdater> updater = framework.CreateUpdater();
      updater->checkForUpdatesInBackground();
      updater->checkForUpdates();
      ADD_FAILURE() << "no exception";
    } catch (const PluginException& e) {
      EXPECT_EQ(e.name(), "StandInFailure");
      EXPECT_EQ(e.reason(), std::string("told to fail ") + call);
    }
  }
}

// The library fills both error fields to their full size with no terminating NUL. The expected
// texts are exactly as long as the fields, so conversion must stop at each field's end.
TEST_F(SparkleFrameworkTest, UnterminatedFailureTextsAreCutAtTheirFields) {
  qputenv("SPARKLE_STANDIN_FAIL", "create:unterminated");
  SparkleFramework framework;
  ASSERT_TRUE(framework.Load(kStandIn));
  try {
    framework.CreateUpdater();
    ADD_FAILURE() << "no exception";
  } catch (const PluginException& e) {
    EXPECT_EQ(e.name(), std::string(sizeof SparkleError{}.name, 'n'));
    EXPECT_EQ(e.reason(), std::string(sizeof SparkleError{}.reason, 'r'));
  }
}

TEST_F(SparkleFrameworkTest, FolderThatCannotBeLoadedGivesFalse) {
  const QString garbage = dir_.filePath("Garbage.framework");
  ASSERT_TRUE(QDir().mkpath(garbage));
  QFile file(garbage + "/Sparkle");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The split literal keeps "\x7f" from absorbing the hex digit 'E' into a single escape.
  file.write(
      "\x7f"
      "ELF but not really a library");
  file.close();
  const QString emptyFolder = dir_.filePath("Bare.framework");
  ASSERT_TRUE(QDir().mkpath(emptyFolder + "/Sparkle"));  // a folder where the library belongs

  for (const QString& folder :
       {QString(), dir_.filePath("Missing.framework"), emptyFolder, garbage, kEmpty, dir_.path()}) {
    SparkleFramework framework;
    EXPECT_FALSE(framework.Load(folder)) << folder.toStdString();
    EXPECT_FALSE(framework.IsLoaded());
    EXPECT_THROW(framework.CreateUpdater(), PluginException);
  }

  // A library without the entry points is not left loaded.
  const QByteArray empty = QFile::encodeName(kEmpty + "/Sparkle");
  // RTLD_NOLOAD returns a handle only if the library is already loaded, without loading it, so a
  // non-null result means Load left it loaded. The dlclose drops the reference this probe added.
  void* stillLoaded = ::dlopen(empty.constData(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(stillLoaded, nullptr);
  if (stillLoaded) ::dlclose(stillLoaded);

  // A failed load also drops what an earlier load had loaded.
  SparkleFramework framework;
  ASSERT_TRUE(framework.Load(kStandIn));
  EXPECT_FALSE(framework.Load(kEmpty));
  EXPECT_FALSE(framework.IsLoaded());
  // Loading alone does not call create, so the log stays empty.
  EXPECT_EQ(Calls(), "");
}

}  // namespace
