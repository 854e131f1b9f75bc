#pragma once

#include <functional>
#include <span>

#include <QAction>
#include <QKeySequence>
#include <QString>

class QMenuBar;
class QWidget;

// One row of a menu design. Menus lie on the menu bar; items lie in the menu named `parent`.
struct MenuItemDesign {
  const char* parent;    // nullptr: a menu on the menu bar
  const char* name;      // the name by which the rest of the program knows the item
  const char* text;      // "&" marks the access key; "-" alone makes a separator line
  const char* shortcut;  // "Cmd+Q" and the like; "" for none; nullptr: never assigned
  bool quitItem = false;
  bool autoEnable = true;  // kept with the item (property "AutoEnable"); items stay enabled
};

// A menu item that quits the application when chosen.
class QuitMenuItem : public QAction {
  Q_OBJECT

 public:
  explicit QuitMenuItem(QObject* parent = nullptr);
};

// The application's one menu tree, known to the rest of the program only by item names.
namespace MenuTree {

// Appends the rows to `bar` in order: a menu is attached before its items; each item is complete
// before it is appended as the last child of its menu, which is looked up by name anew for every
// item. A menu that is not there throws NilObjectException.
void Build(QMenuBar& bar, std::span<const MenuItemDesign> rows);

// The menu of that name on `bar`, or null.
QMenu* Child(QMenuBar& bar, const QString& name);

// "Cmd+Q" as a key sequence: the command modifier is Ctrl here; "" gives the empty sequence.
QKeySequence ShortcutFromText(const QString& text);

// The shared tree that FindItem searches and that windows show (held weakly).
void SetShared(QMenuBar* bar);
QMenuBar* Shared();

// A menu bar for `window` that shows the menus of the shared tree: the same menus and items,
// not copies, so that a shortcut or a choice in any window reaches the same item. The window
// owns the bar; the tree outlives it. Empty when there is no shared tree.
QMenuBar* NewWindowMenuBar(QWidget* window);

// The item (or the menu's action) of that name in the shared tree, or null.
QAction* FindItem(const QString& name);

// Binds the item named `itemName` to a handler of `control`. When the item is chosen, the
// handlers of controls on the active window run, the focused control's first, until one answers
// that it handled the command. The binding ends with the control.
void AddHandler(QWidget& control, const QString& itemName, std::function<bool()> handler);

// What choosing the item does besides its own action; true when a handler took it.
bool Dispatch(const QString& itemName);

}  // namespace MenuTree
