/*
 * Builds the shared menu bar once from two tables of item designs, each row naming its parent
 * menu, its own name, caption and shortcut, and hands it to MenuTree as the shared bar. A post
 * routine deletes it when the application ends.
 */
#include "app/MenuBar1.h"

#include <QCoreApplication>
#include <QPointer>

#include "platform/gui/MenuTree.h"

namespace {

constexpr MenuItemDesign kFileMenu[] = {
    {nullptr, "FileMenu", "&Ablage", ""},
    {"FileMenu", "FileQuit", "Beenden", "Cmd+Q", true},
};

constexpr MenuItemDesign kEditMenu[] = {
    {nullptr, "EditMenu", "&Bearbeiten", ""},
    {"EditMenu", "EditUndo", "&Rückgängig", "Cmd+Z"},
    {"EditMenu", "UntitledMenu1", "-", nullptr},
    {"EditMenu", "EditCut", "&Ausschneiden", "Cmd+X"},
    {"EditMenu", "EditCopy", "&Kopieren", "Cmd+C"},
    {"EditMenu", "EditPaste", "&Einfügen", "Cmd+V"},
    {"EditMenu", "EditClear", "&Löschen", ""},
    {"EditMenu", "UntitledMenu0", "-", nullptr},
    {"EditMenu", "EditSelectAll", "&Alles auswählen", "Cmd+A"},
};

QPointer<MenuBar1>& Shared() {
  static QPointer<MenuBar1> bar;
  return bar;
}

// Released when the application ends, before anything of the updater.
void DeleteShared() {
  // Null once the bar is already gone, and deleting null does nothing.
  delete Shared().data();
}

}  // namespace

MenuBar1* MenuBar1::instance() {
  if (!Shared()) {
    // The static lambda registers the post routine only once, even when the bar is built again
    // after being deleted.
    static const bool cleanupRegistered = [] {
      qAddPostRoutine(DeleteShared);
      return true;
    }();
    (void)cleanupRegistered;
    auto* bar = new MenuBar1;  // stored only once it is whole
    Shared() = bar;
    // MenuTree gets the bar only after it is stored and complete.
    MenuTree::SetShared(bar);
  }
  return Shared();
}

MenuBar1::MenuBar1() {
  Untitled0();
  Untitled1();
}

void MenuBar1::Untitled0() {
  MenuTree::Build(*this, kFileMenu);
}

void MenuBar1::Untitled1() {
  MenuTree::Build(*this, kEditMenu);
}
