/*
 * Applies window and control designs to Qt widgets and keeps the designed layout alive afterwards.
 * A DesignedContainer attached to each container remembers every control's designed rectangle and
 * edge locks. On every resize it moves or stretches the controls by how far the content area
 * differs from the designed size, and it places them below a menu bar on any window that is not a
 * QMainWindow. The same object keeps the tab order and turns Return and Escape into clicks on the
 * default and cancel buttons.
 */
#include "platform/gui/WindowDesign.h"

#include <algorithm>
#include <vector>

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "platform/gui/ProgressBar.h"

namespace {

// What a container keeps of its controls' designs after they were applied: their designed
// places and edge locks, the tab order, the default and cancel buttons, and the menu bar above
// them. It watches the container for resizes and for the Return and Escape keys that its focused
// control left unhandled.
class DesignedContainer : public QObject {
 public:
  // Being the container's child, it is destroyed with it. designedSize_ is the content size the
  // designed rectangles were laid out for.
  DesignedContainer(QWidget& container, QSize designedSize)
      : QObject(&container), container_(container), designedSize_(designedSize) {
    container.installEventFilter(this);
  }

  static DesignedContainer& Of(QWidget& container) {
    // Not findChild: without its own meta-object the class would match any child object.
    for (QObject* child : container.children())
      if (auto* found = dynamic_cast<DesignedContainer*>(child)) return *found;
    // Created on first use with the container's current size, which stands until SetDesignedSize
    // replaces it.
    return *new DesignedContainer(container, container.size());
  }

  void SetDesignedSize(QSize size) {
    designedSize_ = size;
    PlaceAll();
  }

  // Replaces any earlier lock of the same control, drops locks of destroyed controls, and places
  // the control at once.
  void Lock(QWidget& control, const ControlDesign& design) {
    std::erase_if(locked_, [&](const Locked& l) { return !l.control || l.control == &control; });
    locked_.push_back({&control, QRect(design.left, design.top, design.width, design.height),
                       design.lockLeft, design.lockTop, design.lockRight, design.lockBottom});
    Place(locked_.back(), ContentTop());
  }

  // A main window lays out its own menu bar; on any other window the bar lies at the top and
  // the designed content below it.
  void SetMenuBar(QMenuBar* bar) {
    menuBar_ = bar;
    PlaceAll();
  }

  // heightForWidth answers -1 when the bar has no width-dependent height, and then sizeHint is
  // used; the result is never below minimumSizeHint. A hidden or absent bar takes no height.
  int MenuBarHeight() const {
    QMenuBar* bar = menuBar_;
    if (!bar || bar->isHidden()) return 0;
    const int height = bar->heightForWidth(std::max(container_.width(), bar->minimumWidth()));
    return std::max(height < 0 ? bar->sizeHint().height() : height,
                    bar->minimumSizeHint().height());
  }

  // The order goes by tabIndex, with ties in the order the indices were set. Setting a control
  // again gives it a new sequence, so it moves after the others of equal index. Adjacent controls
  // are then chained with setTabOrder.
  void SetTabIndex(QWidget& control, int tabIndex) {
    std::erase_if(tabs_, [&](const Tab& t) { return !t.control || t.control == &control; });
    tabs_.push_back({&control, tabIndex, nextSequence_++});
    std::stable_sort(tabs_.begin(), tabs_.end(), [](const Tab& a, const Tab& b) {
      return a.tabIndex != b.tabIndex ? a.tabIndex < b.tabIndex : a.sequence < b.sequence;
    });
    for (size_t i = 1; i < tabs_.size(); ++i)
      QWidget::setTabOrder(tabs_[i - 1].control, tabs_[i].control);
  }

  void SetDefaultButton(QAbstractButton* button) { defaultButton_ = button; }
  void SetCancelButton(QAbstractButton* button) { cancelButton_ = button; }
  QAbstractButton* DefaultButton() const { return defaultButton_; }
  QAbstractButton* CancelButton() const { return cancelButton_; }

 protected:
  // Only the container's own events are handled. A key press is consumed only when it clicks a
  // button.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &container_) return false;
    if (event->type() == QEvent::Resize) {
      PlaceAll();
    } else if (event->type() == QEvent::KeyPress) {
      return ClickForKey(*static_cast<QKeyEvent*>(event));
    }
    return false;
  }

 private:
  struct Locked {
    QPointer<QWidget> control;
    QRect designed;
    bool left, top, right, bottom;
  };
  struct Tab {
    QPointer<QWidget> control;
    int tabIndex;
    int sequence;
  };

  // A QMainWindow's content already starts below its menu bar, so no offset is applied there.
  int ContentTop() const { return qobject_cast<QMainWindow*>(&container_) ? 0 : MenuBarHeight(); }

  void PlaceAll() const {
    const int top = ContentTop();
    // On a plain window, the bar is stretched across the top at its own height.
    if (QMenuBar* bar = menuBar_; bar && !qobject_cast<QMainWindow*>(&container_))
      bar->setGeometry(0, 0, container_.width(), top);
    for (const Locked& locked : locked_) Place(locked, top);
  }

  // `top`: ContentTop(), worked out once per placing.
  void Place(const Locked& locked, int top) const {
    if (!locked.control) return;
    // dx and dy are how far the content area exceeds its designed size. Example: designed width
    // 300 and container width 400 give dx 100. A control at left 10, width 100, locked left and
    // right, grows to width 200; locked right only, it moves to left 110; not locked right, it
    // stays. A stretched size never goes below 0.
    const int dx = container_.width() - designedSize_.width();
    const int dy = container_.height() - top - designedSize_.height();
    QRect r = locked.designed.translated(0, top);
    if (locked.right) {
      if (locked.left)
        r.setWidth(std::max(0, r.width() + dx));
      else
        r.moveLeft(r.left() + dx);
    }
    if (locked.bottom) {
      if (locked.top)
        r.setHeight(std::max(0, r.height() + dy));
      else
        r.moveTop(r.top() + dy);
    }
    locked.control->setGeometry(r);
  }

  bool ClickForKey(const QKeyEvent& key) const {
    // Any modifier except the keypad flag cancels the key, so Enter on the keypad still counts
    // while Ctrl+Return does not.
    if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    QAbstractButton* button = nullptr;
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter)
      button = defaultButton_;
    else if (key.key() == Qt::Key_Escape)
      button = cancelButton_;
    // A hidden or disabled button, or one that has been destroyed, lets the key go on unhandled.
    if (!button || !button->isVisible() || !button->isEnabled()) return false;
    button->click();
    return true;
  }

  QWidget& container_;
  QSize designedSize_;
  std::vector<Locked> locked_;
  std::vector<Tab> tabs_;
  int nextSequence_ = 0;
  QPointer<QAbstractButton> defaultButton_;
  QPointer<QAbstractButton> cancelButton_;
  QPointer<QMenuBar> menuBar_;
};

// 1 centres, 2 aligns right, and every other value aligns left.
Qt::Alignment HorizontalAlignment(int textAlign) {
  switch (textAlign) {
    case 1:
      return Qt::AlignHCenter;
    case 2:
      return Qt::AlignRight;
    default:
      return Qt::AlignLeft;
  }
}

void ApplyTextColor(QWidget& control, QRgb rgb) {
  // Black is how designs write "the text colour"; keep the theme's so dark themes stay legible.
  if ((rgb & 0xFFFFFFu) == 0) return;
  // Only the low 24 bits were tested, so black with any alpha is skipped. Any other colour sets
  // the window, button and text roles together.
  QPalette palette = control.palette();
  const QColor color(rgb);
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::ButtonText, color);
  palette.setColor(QPalette::Text, color);
  control.setPalette(palette);
}

// An empty family or "System" keeps the control's family, and a size of 0 or less keeps its size.
// Bold, italic and underline are set together, and only when at least one is asked for, so a
// design with none keeps the control's own style.
void ApplyFont(QWidget& control, const ControlDesign& design) {
  QFont font = control.font();
  bool changed = false;
  const QString family = QString::fromUtf8(design.textFont);
  if (!family.isEmpty() && family != QLatin1String("System")) {
    font.setFamily(family);
    changed = true;
  }
  if (design.textSize > 0) {
    font.setPointSize(design.textSize);
    changed = true;
  }
  if (design.bold || design.italic || design.underline) {
    font.setBold(design.bold);
    font.setItalic(design.italic);
    font.setUnderline(design.underline);
    changed = true;
  }
  if (changed) control.setFont(font);
}

}  // namespace

void ApplyWindowDesign(QWidget& window, const WindowDesign& design) {
  // CustomizeWindowHint makes only the listed hints count, so a title-bar button the design does
  // not ask for is absent.
  Qt::WindowFlags flags =
      Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
  if (design.closeButton) flags |= Qt::WindowCloseButtonHint;
  if (design.minimizeButton) flags |= Qt::WindowMinimizeButtonHint;
  if (design.maximizeButton) flags |= Qt::WindowMaximizeButtonHint;
  window.setWindowFlags(flags);

  // The designed sizes are the content's, below the menu bar.
  DesignedContainer& designed = DesignedContainer::Of(window);
  // Example: with a designed height of 300 and a 24-pixel menu bar, the window gets height 324,
  // and the minimum and maximum heights grow by 24 too.
  const int bar = designed.MenuBarHeight();
  const QSize size(design.width, design.height + bar);
  window.setMinimumSize(design.minWidth, design.minHeight + bar);
  window.setMaximumSize(design.maxWidth, design.maxHeight + bar);
  if (!design.resizeable) window.setFixedSize(size);
  window.resize(size);
  // The content size without the bar drives the later placing of locked controls.
  designed.SetDesignedSize(QSize(design.width, design.height));

  if (design.hasBackColor) {
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(design.backColor));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
  }
  if (design.title) window.setWindowTitle(QString::fromUtf8(design.title));
  if (design.fullScreen) window.setWindowState(window.windowState() | Qt::WindowFullScreen);
  // Visibility comes last, because setWindowFlags hides a window.
  window.setVisible(design.visible);
}

void ApplyControlDesign(QWidget& control, const ControlDesign& design) {
  control.setObjectName(QString::fromUtf8(design.name));
  // This plain geometry lacks any menu bar offset; Lock then places the control again below the
  // bar.
  control.setGeometry(design.left, design.top, design.width, design.height);
  QWidget* container = control.parentWidget();
  DesignedContainer* designed = container ? &DesignedContainer::Of(*container) : nullptr;
  if (designed) designed->Lock(control, design);
  if (designed && design.tabIndex) designed->SetTabIndex(control, *design.tabIndex);

  // false gives click-only focus. true adds tab focus only if the control lacks it, and leaves a
  // focus policy that already has it alone.
  if (design.tabStop) {
    if (!*design.tabStop)
      control.setFocusPolicy(Qt::ClickFocus);
    else if (!(control.focusPolicy() & Qt::TabFocus))
      control.setFocusPolicy(Qt::StrongFocus);
  }

  if (auto* button = qobject_cast<QAbstractButton*>(&control)) {
    if (design.text) button->setText(QString::fromUtf8(design.text));
    // A true value makes the button the container's default for Return. A false value clears that
    // only if this button held the role.
    if (design.isDefault) {
      if (auto* push = qobject_cast<QPushButton*>(button)) push->setDefault(*design.isDefault);
      if (designed && *design.isDefault) designed->SetDefaultButton(button);
      if (designed && !*design.isDefault && designed->DefaultButton() == button)
        designed->SetDefaultButton(nullptr);
    }
    if (design.isCancel && designed) {
      if (*design.isCancel)
        designed->SetCancelButton(button);
      else if (designed->CancelButton() == button)
        designed->SetCancelButton(nullptr);
    }
  }

  if (auto* label = qobject_cast<QLabel*>(&control)) {
    // A label shows its text as written: a version or a translation is never read as markup.
    label->setTextFormat(Qt::PlainText);
    if (design.text) label->setText(QString::fromUtf8(design.text));
    // Text keeps to the top of the label; an absent textAlign aligns left.
    label->setAlignment(HorizontalAlignment(design.textAlign.value_or(0)) | Qt::AlignTop);
    if (design.multiline) label->setWordWrap(*design.multiline);
  }
  if (design.textColor) ApplyTextColor(control, *design.textColor);

  control.setEnabled(design.enabled);
  control.setVisible(design.visible);
  control.setToolTip(QString::fromUtf8(design.helpTag));
  ApplyFont(control, design);

  // ProgressBar is tested first: it is also a QProgressBar, and its plain setters would bypass the
  // value it keeps. The maximum is set before the value, so the value is not clamped to the old
  // range.
  if (auto* bar = qobject_cast<ProgressBar*>(&control)) {
    if (design.maximum) bar->SetMaximum(*design.maximum);
    if (design.value) bar->SetValue(*design.value);
  } else if (auto* plain = qobject_cast<QProgressBar*>(&control)) {
    if (design.maximum) plain->setMaximum(*design.maximum);
    if (design.value) plain->setValue(*design.value);
  }
}

// A QMainWindow takes the bar through setMenuBar; any other window just becomes its parent. The
// tracked bar is then replaced, and a null bar is recorded as none.
void SetWindowMenuBar(QWidget& window, QMenuBar* bar) {
  if (auto* main = qobject_cast<QMainWindow*>(&window))
    main->setMenuBar(bar);
  else if (bar)
    bar->setParent(&window);
  DesignedContainer::Of(window).SetMenuBar(bar);
}

// Changing the designed size places every locked control again at once.
void SetDesignedContentSize(QWidget& container, QSize size) {
  DesignedContainer::Of(container).SetDesignedSize(size);
}
