#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class HTTPSocket;
class InternetHeaders;
class QByteArray;

// The window that presents one update offer and downloads, checks and starts its installer.
// (Contract; the GUI issue fills in the class.)
class UpdateWindow : public QWidget {
  Q_OBJECT

 public:
  // The open window, or a new one built hidden.
  static UpdateWindow* instance();

  // Fills the window with one offer and shows it, not modal.
  void Init(const QString& newVersion, const QString& notesURL, const QString& installerURL,
            qint32 expectedLength, const QString& expectedCheckSum);
};
