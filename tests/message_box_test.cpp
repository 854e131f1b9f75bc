#include <gtest/gtest.h>

#include <QApplication>

#include "support/MessageBoxRecorder.h"

using namespace Qt::StringLiterals;

namespace {

TEST(MessageBoxTest, TextsReachThePresenterInOrderAndNoBoxOpens) {
  MessageBoxRecorder recorder;
  MsgBox(u"first"_s);
  MsgBox(QString());
  MsgBox(u"Failed to write the updater to disc. No update was installed. "_s);
  EXPECT_EQ(recorder.texts(),
            QStringList({u"first"_s, QString(),
                         u"Failed to write the updater to disc. No update was installed. "_s}));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
