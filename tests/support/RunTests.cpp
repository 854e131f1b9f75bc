#include "support/RunTests.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

int RunTests(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  // The socket of every test talks to loopback servers directly unless a test sets a proxy.
  qunsetenv("http_proxy");
  qunsetenv("HTTP_PROXY");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
