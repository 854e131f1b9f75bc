#pragma once

#include <limits>
#include <optional>

#include <QColor>
#include <QSize>

class QMenuBar;
class QWidget;

// The designed values of a top-level window, written as a table in the window's source and
// applied in one step when the window is built. Values that mean nothing on Linux are kept so
// that a design reads as it was drawn; they have no effect.
struct WindowDesign {
  int placement = 0;  // no effect
  int width = 0;
  int height = 0;
  int minWidth = 64;
  int minHeight = 64;
  int maxWidth = 32000;
  int maxHeight = 32000;
  int frame = 0;           // no effect
  bool composite = false;  // no effect
  bool hasBackColor = false;
  QRgb backColor = 0xFFFFFFu;
  const char* title = nullptr;  // nullptr: the window sets its title itself
  bool visible = true;
  bool fullScreen = false;
  bool menuBarVisible = true;  // no effect: a window shows a menu bar when it is given one
  bool closeButton = true;
  bool resizeable = true;
  bool liveResize = true;  // no effect
  bool maximizeButton = true;
  bool minimizeButton = true;
  int macProcID = 0;  // no effect
};

// The designed values of one control, placed absolutely on its window and found by its name
// (objectName). An empty optional is a value the control's design does not hold.
struct ControlDesign {
  const char* name = "";
  qint32 index = std::numeric_limits<qint32>::min();  // no effect
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  // A control locked to the right (bottom) edge moves with it; locked to both edges it stretches.
  bool lockLeft = false;
  bool lockTop = false;
  bool lockRight = false;
  bool lockBottom = false;
  int tabPanelIndex = 0;  // no effect
  std::optional<int> tabIndex = std::nullopt;
  std::optional<bool> tabStop = std::nullopt;
  const char* text = nullptr;  // a button's caption or a label's text; nullptr: left as it is
  std::optional<bool> isDefault = std::nullopt;  // the window's default button, clicked by Return
  std::optional<bool> isCancel = std::nullopt;   // the window's cancel button, clicked by Escape
  std::optional<int> textAlign = std::nullopt;   // 0 left, 1 centre, 2 right
  std::optional<QRgb> textColor = std::nullopt;  // black is the theme's text colour
  std::optional<bool> multiline = std::nullopt;
  bool enabled = true;
  bool visible = true;
  const char* helpTag = "";         // shown as the tool tip
  bool autoDeactivate = true;       // no effect
  const char* textFont = "System";  // "System": the application's font
  int textSize = 0;                 // 0: the font's own size
  bool bold = false;
  bool italic = false;
  bool underline = false;
  const char* dataSource = "";                   // no effect
  const char* dataField = "";                    // no effect
  const char* initialParent = "";                // no effect
  std::optional<qint32> value = std::nullopt;    // progress bars
  std::optional<qint32> maximum = std::nullopt;  // progress bars
};

// Applies `design` to a top-level window. Its width and height become the designed size of the
// window's content below its menu bar, from which the edge locks of its controls are measured;
// so do its minimum and maximum. A design that is visible shows the window at once.
void ApplyWindowDesign(QWidget& window, const WindowDesign& design);

// Applies `design` to a control that already lies on its container (its parent widget): name,
// geometry and edge locks, tab order among its siblings, default and cancel roles, texts, state
// and font.
void ApplyControlDesign(QWidget& control, const ControlDesign& design);

// Shows `bar` at the top of `window`, before the window's design is applied: a main window lays
// it out itself; on any other window the controls placed by their designs lie below it.
void SetWindowMenuBar(QWidget& window, QMenuBar* bar);

// The size from which the edge locks of the controls on `container` are measured, for a
// container whose design was not applied by ApplyWindowDesign (a main window's central widget).
void SetDesignedContentSize(QWidget& container, QSize size);
