// The release-notes path: a page from the network, bounded, then set into a rich-text document
// and laid out at the viewer's width.
#include <QApplication>
#include <QByteArrayView>
#include <QTextDocument>
#include <cstddef>
#include <cstdint>

#include "platform/gui/BoundedHtml.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "notes_fuzz";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives as long as the process
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString html = BoundedHtml::FromPage(
      QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  QTextDocument document;
  document.setHtml(html);
  document.setTextWidth(560);
  (void)document.size();  // lays out the whole document
  return 0;
}
