// The start-up benchmark's anchor: a bare Qt Widgets program with the main window's menus, five
// buttons and two texts at the same places, and nothing else (no updater, no libcurl, OpenSSL or
// pugixml).
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>

// A plain QApplication, with no App object, so no open event and no updater start.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Bare window"));
  QMenu* file = window.menuBar()->addMenu(QStringLiteral("&Ablage"));
  // Qt's Ctrl is Command on macOS, matching the Cmd shortcuts in the application's menu tables.
  file->addAction(QStringLiteral("Beenden"), QKeySequence(QStringLiteral("Ctrl+Q")), &app,
                  &QApplication::quit);
  QMenu* edit = window.menuBar()->addMenu(QStringLiteral("&Bearbeiten"));
  edit->addAction(QStringLiteral("&Rückgängig"), QKeySequence(QStringLiteral("Ctrl+Z")));
  edit->addSeparator();
  edit->addAction(QStringLiteral("&Ausschneiden"), QKeySequence(QStringLiteral("Ctrl+X")));
  edit->addAction(QStringLiteral("&Kopieren"), QKeySequence(QStringLiteral("Ctrl+C")));
  edit->addAction(QStringLiteral("&Einfügen"), QKeySequence(QStringLiteral("Ctrl+V")));
  edit->addAction(QStringLiteral("&Löschen"));
  edit->addSeparator();
  edit->addAction(QStringLiteral("&Alles auswählen"), QKeySequence(QStringLiteral("Ctrl+A")));

  auto* content = new QWidget;
  window.setCentralWidget(content);
  // Fixed at the application's designed content size, so the layout cannot stretch.
  content->setFixedSize(600, 400);
  // The same tops, widths and captions as the application's button rows, in the same order.
  const struct {
    int top, width;
    const char* caption;
  } buttons[] = {{14, 196, "Check manual for updates"},
                 {94, 135, "Testcases"},
                 {126, 135, "Check Internet"},
                 {158, 135, "Check Proxy"},
                 {190, 135, "Reset Preferences"}};
  for (const auto& b : buttons)
    (new QPushButton(QString::fromUtf8(b.caption), content))->setGeometry(20, b.top, b.width, 20);
  auto* text1 = new QLabel(
      QStringLiteral(
          "This is a button you add to your app so the user can search for updates manually."),
      content);
  // Word wrap stands in for the multiline text designs; left 228 and width 352 match them.
  text1->setWordWrap(true);
  text1->setGeometry(228, 14, 352, 53);
  auto* text2 = new QLabel(QStringLiteral("This are a few internal tests"), content);
  text2->setWordWrap(true);
  text2->setGeometry(228, 94, 352, 116);
  // Shown last, after every control exists, so the first frame already holds them all.
  window.show();
  return QApplication::exec();
}
