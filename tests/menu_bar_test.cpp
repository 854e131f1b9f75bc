#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "app/MenuBar1.h"
#include "platform/core/Exceptions.h"
#include "platform/gui/MenuTree.h"

using namespace Qt::StringLiterals;

namespace {

struct ItemRow {
  const char* menu;
  int place;  // counted from 1
  const char* name;
  bool quitItem;
  QString caption;  // empty for a separator
  QKeySequence shortcut;
};

// What a user finds in the menus. The captions spell their umlauts as single code points.
const ItemRow kItems[] = {
    {"FileMenu", 1, "FileQuit", true, u"Beenden"_s, QKeySequence(Qt::CTRL | Qt::Key_Q)},
    {"EditMenu", 1, "EditUndo", false, u"&R\u00fcckg\u00e4ngig"_s,
     QKeySequence(Qt::CTRL | Qt::Key_Z)},
    {"EditMenu", 2, "UntitledMenu1", false, {}, {}},
    {"EditMenu", 3, "EditCut", false, u"&Ausschneiden"_s, QKeySequence(Qt::CTRL | Qt::Key_X)},
    {"EditMenu", 4, "EditCopy", false, u"&Kopieren"_s, QKeySequence(Qt::CTRL | Qt::Key_C)},
    {"EditMenu", 5, "EditPaste", false, u"&Einf\u00fcgen"_s, QKeySequence(Qt::CTRL | Qt::Key_V)},
    {"EditMenu", 6, "EditClear", false, u"&L\u00f6schen"_s, {}},
    {"EditMenu", 7, "UntitledMenu0", false, {}, {}},
    {"EditMenu", 8, "EditSelectAll", false, u"&Alles ausw\u00e4hlen"_s,
     QKeySequence(Qt::CTRL | Qt::Key_A)},
};

TEST(MenuBar1Test, MenusAndItemsInTheirPlaces) {
  MenuBar1* bar = MenuBar1::instance();
  ASSERT_NE(bar, nullptr);

  const QList<QAction*> menus = bar->actions();
  ASSERT_EQ(menus.size(), 2);
  const struct {
    const char* name;
    QString title;
    qsizetype items;
  } kMenus[] = {{"FileMenu", u"&Ablage"_s, 1}, {"EditMenu", u"&Bearbeiten"_s, 8}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(kMenus[i].name);
    QMenu* menu = menus[i]->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QLatin1String(kMenus[i].name));
    EXPECT_EQ(menu, MenuTree::Child(*bar, QLatin1String(kMenus[i].name)));
    EXPECT_EQ(menu->title(), kMenus[i].title);
    EXPECT_TRUE(menus[i]->shortcut().isEmpty());
    EXPECT_TRUE(menu->property("AutoEnable").toBool());
    EXPECT_EQ(menu->actions().size(), kMenus[i].items);
  }

  for (const ItemRow& row : kItems) {
    SCOPED_TRACE(row.name);
    QMenu* menu = MenuTree::Child(*bar, QLatin1String(row.menu));
    ASSERT_NE(menu, nullptr);
    ASSERT_GE(menu->actions().size(), row.place);
    QAction* item = menu->actions().at(row.place - 1);
    EXPECT_EQ(item->objectName(), QLatin1String(row.name));
    EXPECT_EQ(qobject_cast<QuitMenuItem*>(item) != nullptr, row.quitItem);
    EXPECT_EQ(item->isSeparator(), row.caption.isEmpty());
    if (!row.caption.isEmpty()) {
      EXPECT_EQ(item->text(), row.caption);
    }
    EXPECT_EQ(item->shortcut(), row.shortcut);
    EXPECT_TRUE(item->property("AutoEnable").toBool());
    // Found by its name, and the only item of that name.
    EXPECT_EQ(MenuTree::FindItem(QLatin1String(row.name)), item);
    EXPECT_EQ(bar->findChildren<QAction*>(QLatin1String(row.name)).size(), 1);
  }
  EXPECT_EQ(MenuTree::FindItem(u"NoSuchItem"_s), nullptr);
}

TEST(MenuBar1Test, SecondCallBuildsNothing) {
  MenuBar1* first = MenuBar1::instance();
  const qsizetype items = first->findChildren<QAction*>().size();
  EXPECT_EQ(MenuBar1::instance(), first);
  EXPECT_EQ(first->findChildren<QAction*>().size(), items);
  EXPECT_EQ(first->actions().size(), 2);
}

TEST(MenuBar1Test, WindowsShowTheSharedMenusWhichOutliveThem) {
  QPointer<MenuBar1> shared = MenuBar1::instance();
  {
    QMainWindow window;
    QMenuBar* bar = MenuTree::NewWindowMenuBar(&window);
    window.setMenuBar(bar);
    window.show();
    EXPECT_NE(bar, shared.data());
    EXPECT_EQ(bar->actions(), shared->actions());
  }
  EXPECT_FALSE(shared.isNull());
  EXPECT_EQ(MenuBar1::instance(), shared.data());
  QAction* quit = MenuTree::FindItem(u"FileQuit"_s);
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->parent()->parent(), shared.data());
}

TEST(MenuBar1Test, FileQuitEndsTheApplication) {
  MenuBar1::instance();
  QAction* quit = MenuTree::FindItem(u"FileQuit"_s);
  ASSERT_NE(quit, nullptr);
  QTimer::singleShot(0, quit, &QAction::trigger);
  EXPECT_EQ(QApplication::exec(), 0);
}

TEST(MenuTreeTest, ItemOfAMissingMenuThrowsAndIsNotAttached) {
  const MenuItemDesign rows[] = {
      {nullptr, "FileMenu", "&Ablage", ""},
      {"FileMenu", "FileQuit", "Beenden", "Cmd+Q", true},
      {"EditMenu", "EditUndo",
       "&R\xC3\xBC"
       "ckg\xC3\xA4ngig",
       "Cmd+Z"},
  };
  QMenuBar bar;
  EXPECT_THROW(MenuTree::Build(bar, rows), NilObjectException);
  EXPECT_NE(bar.findChild<QAction*>(u"FileQuit"_s), nullptr);
  EXPECT_EQ(bar.findChild<QAction*>(u"EditUndo"_s), nullptr);
}

TEST(MenuTreeTest, CommandModifierIsControl) {
  EXPECT_EQ(MenuTree::ShortcutFromText(u"Cmd+Q"_s), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_EQ(MenuTree::ShortcutFromText(u"Cmd+Shift+Z"_s),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
  EXPECT_TRUE(MenuTree::ShortcutFromText(QString()).isEmpty());
}

}  // namespace
