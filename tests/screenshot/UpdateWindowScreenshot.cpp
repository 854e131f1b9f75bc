// Renders the update window, filled with a sample offer, to a PNG without a display:
//   update_window_screenshot OUT.png [NOTES.html]
// NOTES.html stands in for the release notes page (shown as fetched, without the network).

#include <cstdio>

#include <QApplication>
#include <QFile>
#include <QPixmap>

#include "platform/gui/HTMLViewer.h"
#include "updater/UpdateWindow.h"

namespace {

constexpr char kSampleNotes[] = R"(<h2>Test Suite 2.1</h2>
<p>This release brings:</p>
<ul>
<li>Faster update checks</li>
<li>Release notes in the update window</li>
<li>Fixes for proxy settings</li>
</ul>
<p>Full list on <a href="https://example.org/notes">the project page</a>.</p>)";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUT.png [NOTES.html]\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  QString notes = QString::fromUtf8(kSampleNotes);
  if (argc == 3) {
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 1;
    }
    notes = QString::fromUtf8(file.readAll());
  }

  UpdateWindow* window = UpdateWindow::instance();
  window->Init(QStringLiteral("2.1"), QString(), QStringLiteral("http://127.0.0.1/install.exe"),
               1048576, QStringLiteral("0123456789abcdef0123456789abcdef"));
  window->findChild<HTMLViewer*>(QStringLiteral("web"))->setHtml(notes);
  QApplication::processEvents();

  if (!window->grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
