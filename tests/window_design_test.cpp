/*
 * Checks that ApplyWindowDesign and ApplyControlDesign turn design structs into the window and
 * control properties a user sees. One window, a label and a button are built from designs, then
 * their size, title-bar buttons, names, text, alignment, tooltips, fonts, focus, resizing and key
 * handling are read back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "platform/gui/WindowDesign.h"

using namespace Qt::StringLiterals;

namespace {

// Values the update window does not use, as a main window or a dialog would.
TEST(WindowDesignTest, AppliesWhatAUserSees) {
  // resizeable false fixes the window at 300 by 200, so its minimum and maximum size both equal
  // that.
  constexpr WindowDesign kWindow{
      .width = 300,
      .height = 200,
      .title = "Designed",
      .visible = true,
      .resizeable = false,
      .maximizeButton = true,
      .minimizeButton = false,
  };
  // textAlign 2 reads back as right alignment; the markup-looking text must stay plain, and the
  // left and right locks make the label stretch.
  constexpr ControlDesign kText{
      .name = "Text",
      .left = 10,
      .top = 10,
      .width = 280,
      .height = 60,
      .lockLeft = true,
      .lockRight = true,
      .tabIndex = 1,
      .text = "<b>Two</b> words & more",
      .textAlign = 2,
      .multiline = true,
      .helpTag = "What this says",
      .bold = true,
  };
  // tabStop false removes tab focus, and enabled false leaves the button disabled.
  constexpr ControlDesign kButton{
      .name = "Button",
      .left = 10,
      .top = 170,
      .width = 100,
      .height = 20,
      .tabIndex = 0,
      .tabStop = false,
      .text = "Go",
      .isDefault = false,
      .isCancel = false,
      .enabled = false,
  };
  QWidget window;
  ApplyWindowDesign(window, kWindow);
  // The label and the button are parented to the window, which deletes them when it goes out of
  // scope.
  auto* text = new QLabel(&window);
  ApplyControlDesign(*text, kText);
  auto* button = new QPushButton(&window);
  ApplyControlDesign(*button, kButton);

  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), u"Designed"_s);
  EXPECT_EQ(window.minimumSize(), QSize(300, 200));
  EXPECT_EQ(window.maximumSize(), QSize(300, 200));
  EXPECT_TRUE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);

  EXPECT_EQ(window.findChild<QLabel*>(u"Text"_s), text);
  EXPECT_EQ(text->text(), u"<b>Two</b> words & more"_s);
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  EXPECT_TRUE(text->wordWrap());
  EXPECT_TRUE(text->alignment() & Qt::AlignRight);
  EXPECT_EQ(text->toolTip(), u"What this says"_s);
  EXPECT_TRUE(text->font().bold());
  EXPECT_FALSE(button->font().bold());
  EXPECT_EQ(button->text(), u"Go"_s);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(button->focusPolicy() & Qt::TabFocus);

  // A control locked to both sides stretches with the window.
  window.setFixedSize(400, 200);
  // The resize is applied through the event loop, so events are processed until the width changes,
  // for at most 100 turns.
  for (int i = 0; i < 100 && window.width() != 400; ++i) QApplication::processEvents();
  ASSERT_EQ(window.width(), 400);
  EXPECT_EQ(text->geometry(), QRect(10, 10, 380, 60));
  EXPECT_EQ(button->geometry(), QRect(10, 170, 100, 20));

  // Neither default nor cancel: Return and Escape click nothing.
  button->setEnabled(true);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
  }
  EXPECT_EQ(clicks, 0);
}

}  // namespace
