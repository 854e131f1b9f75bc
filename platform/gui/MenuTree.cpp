/*
 * Builds menu bars from rows of MenuItemDesign, keeps one shared bar that other windows mirror,
 * and routes each chosen item by name to handlers bound to controls. Each item that is not a
 * separator calls Dispatch with its name when triggered. Dispatch picks the bindings on the active
 * window, the focused control's first. Bindings live in one process-wide list and hold their
 * controls weakly, so a destroyed control's binding is skipped, and it is pruned at the next
 * AddHandler.
 */
#include "platform/gui/MenuTree.h"

#include <memory>
#include <vector>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include "platform/core/Exceptions.h"

namespace {

// Property name under which each menu and item keeps its design's autoEnable flag.
constexpr char kAutoEnable[] = "AutoEnable";

struct Binding {
  QString item;
  QPointer<QWidget> control;
  std::function<bool()> handler;
};

std::vector<Binding>& Bindings() {
  static std::vector<Binding> bindings;
  return bindings;
}

QPointer<QMenuBar>& SharedBar() {
  static QPointer<QMenuBar> bar;
  return bar;
}

// The menu and its menu action both carry the row's name: Child finds the menu by it, and FindItem
// can find the action.
void AppendMenu(QMenuBar& bar, const MenuItemDesign& row) {
  auto* menu = new QMenu(&bar);
  const QString name = QString::fromUtf8(row.name);
  menu->setObjectName(name);
  menu->menuAction()->setObjectName(name);
  menu->setProperty(kAutoEnable, row.autoEnable);
  menu->setTitle(QString::fromUtf8(row.text));
  if (row.shortcut) menu->menuAction()->setShortcut(MenuTree::ShortcutFromText(row.shortcut));
  bar.addMenu(menu);
}

// The item is held by unique_ptr until it is handed to its menu, so it is freed if the parent
// lookup throws.
void AppendItem(QMenuBar& bar, const MenuItemDesign& row) {
  std::unique_ptr<QAction> item;
  if (row.quitItem)
    item = std::make_unique<QuitMenuItem>();
  else
    item = std::make_unique<QAction>();
  const QString name = QString::fromUtf8(row.name);
  item->setObjectName(name);
  item->setProperty(kAutoEnable, row.autoEnable);
  const QString text = QString::fromUtf8(row.text);
  if (text == QLatin1String("-"))
    item->setSeparator(true);
  else
    item->setText(text);
  if (row.shortcut) item->setShortcut(MenuTree::ShortcutFromText(row.shortcut));
  // Separators are never chosen, so they get no Dispatch connection.
  if (!item->isSeparator())
    QObject::connect(item.get(), &QAction::triggered, item.get(),
                     [name] { MenuTree::Dispatch(name); });

  QMenu* menu = MenuTree::Child(bar, QString::fromUtf8(row.parent));
  if (!menu) throw NilObjectException();
  item->setParent(menu);
  menu->addAction(item.release());
}

}  // namespace

QuitMenuItem::QuitMenuItem(QObject* parent) : QAction(parent) {
  setMenuRole(QAction::QuitRole);
  // Quitting comes from this connection alone; AppendItem still connects Dispatch for the quit
  // item as well.
  connect(this, &QAction::triggered, this, [] { QCoreApplication::quit(); });
}

namespace MenuTree {

void Build(QMenuBar& bar, std::span<const MenuItemDesign> rows) {
  for (const MenuItemDesign& row : rows) {
    if (row.parent)
      AppendItem(bar, row);
    else
      AppendMenu(bar, row);
  }
}

QMenu* Child(QMenuBar& bar, const QString& name) {
  // Direct children only: menus are children of the bar, and items are children of their menus, so
  // an item's name never matches here.
  return bar.findChild<QMenu*>(name, Qt::FindDirectChildrenOnly);
}

QKeySequence ShortcutFromText(const QString& text) {
  QStringList parts = text.split(u'+');
  for (QString& part : parts) {
    if (part.compare(QLatin1String("Cmd"), Qt::CaseInsensitive) == 0)
      part = QStringLiteral("Ctrl");
    else if (part.compare(QLatin1String("Option"), Qt::CaseInsensitive) == 0)
      part = QStringLiteral("Alt");
  }
  // Cmd becomes Ctrl and Option becomes Alt, matched case-insensitively. Example: "cmd+Shift+S"
  // turns into "Ctrl+Shift+S".
  return QKeySequence::fromString(parts.join(u'+'), QKeySequence::PortableText);
}

void SetShared(QMenuBar* bar) {
  SharedBar() = bar;
}

QMenuBar* Shared() {
  return SharedBar();
}

QMenuBar* NewWindowMenuBar(QWidget* window) {
  auto* bar = new QMenuBar(window);
  // The shared bar's own menu actions are added, not copies, so every bar shares the same menus
  // and items.
  if (QMenuBar* shared = SharedBar()) bar->addActions(shared->actions());
  return bar;
}

QAction* FindItem(const QString& name) {
  QMenuBar* bar = SharedBar();
  return bar ? bar->findChild<QAction*>(name) : nullptr;
}

void AddHandler(QWidget& control, const QString& itemName, std::function<bool()> handler) {
  // Bindings whose control has been destroyed are pruned on each add.
  std::erase_if(Bindings(), [](const Binding& b) { return !b.control; });
  Bindings().push_back({itemName, &control, std::move(handler)});
}

bool Dispatch(const QString& itemName) {
  QWidget* active = QApplication::activeWindow();
  if (!active) return false;
  QWidget* focus = active->focusWidget();

  // Copied first: a handler may add or end bindings.
  std::vector<Binding> focused;
  std::vector<Binding> others;
  for (const Binding& b : Bindings()) {
    if (!b.control || b.item != itemName || b.control->window() != active) continue;
    // A control holds the focus if it is the focus widget or contains it.
    const bool holdsFocus = focus && (b.control == focus || b.control->isAncestorOf(focus));
    (holdsFocus ? focused : others).push_back(b);
  }
  focused.insert(focused.end(), others.begin(), others.end());
  for (const Binding& b : focused) {
    // The control is checked again because an earlier handler may have destroyed it. The first
    // handler that answers true ends the search.
    if (b.control && b.handler()) return true;
  }
  return false;
}

}  // namespace MenuTree
