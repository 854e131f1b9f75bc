#pragma once

#include <QString>
#include <QWidget>

class HTTPSocket;
class InternetHeaders;
class QByteArray;

// The window that presents one update offer and downloads, checks and starts its installer.
// (Contract: the GUI work fills in the design, the controls and the handlers.)
class UpdateWindow : public QWidget {
  Q_OBJECT

 public:
  // The open window, or a new one built hidden.
  static UpdateWindow* instance();

  // Fills the window with one offer and shows it, not modal.
  void Init(const QString& newVersion, const QString& notesURL, const QString& installerURL,
            qint32 expectedLength, const QString& expectedCheckSum);

  // The offer last given to Init.
  const QString& DownloadURL() const { return downloadURL_; }
  qint32 DownloadLength() const { return downloadLength_; }
  const QString& DownloadCheckSum() const { return downloadCheckSum_; }

 private:
  QString downloadURL_;
  qint32 downloadLength_ = 0;
  QString downloadCheckSum_;
};
