#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <memory>

#include "platform/system/InstallerWriter.h"
#include "platform/threads/Md5InBackground.h"

class HTMLViewer;
class HTTPSocket;
class InternetHeaders;
class ProgressBar;
class QCloseEvent;
class QLabel;
class QPushButton;

// The window that presents one update offer and downloads, checks and starts its installer.
// Its controls are found by their names; once the window has been closed it has none.
class UpdateWindow : public QWidget {
  Q_OBJECT

 public:
  // The open window, or a new one built hidden.
  static UpdateWindow* instance();

  // Fills the window with one offer and shows it, not modal. Throws NilObjectException when
  // the label or the viewer is not found (a closed window); title and fields are set by then.
  void Init(const QString& newVersion, const QString& notesURL, const QString& installerURL,
            qint32 expectedLength, const QString& expectedCheckSum);

  // The offer last given to Init.
  const QString& DownloadURL() const { return downloadURL_; }
  qint32 DownloadLength() const { return downloadLength_; }
  const QString& DownloadCheckSum() const { return downloadCheckSum_; }

  // The number of controls: 6 while open, 0 once closed.
  int ControlCount() const;

  // Closes the window as its close button does.
  void Close();

  // The socket; throws NilObjectException once the window has been closed.
  HTTPSocket* sock() const;

  // Handlers of the buttons' and the socket's events, bound when the controls are built.
  void InstallButton_Action();
  void CancelButton_Action();
  void sock_Error(qint32 code);
  void sock_PageReceived(const QString& url, qint32 httpStatus, const InternetHeaders& headers,
                         QByteArray& content);
  void sock_ReceiveProgress(qint32 bytesReceived, qint32 totalBytes, const QByteArray& newData);

  static QString kUpdateWindowTitle();
  static QString kInstall();
  static QString kCancel();
  static QString kNewUpdateFound();
  static QString kDownloadingDots();
  static QString kNetworkError();
  static QString kFailedToDownloadFile();
  static QString kFailedToDownloadFile2();
  static QString kFailedToWriteUpdater();
  static QString kFailedToLaunchUpdater();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  UpdateWindow();

  void CreateControls();
  template <class T>
  T* Control(const char* name) const;

  // Controls by name; each throws NilObjectException when it is not there.
  QLabel* StaticText1() const;
  HTMLViewer* web() const;
  QPushButton* InstallButton() const;
  QPushButton* CancelButton() const;
  ProgressBar* bar() const;

  void SockError(qint32 code);
  void SockPageReceived(QByteArray& content);
  // The installer's digest grows on a thread of its own with each piece as it arrives, so that
  // the test after the last byte only compares texts.
  void DigestPiece(qint32 bytesReceived, const QByteArray& newData);
  void TestChecksumThenInstall(QByteArray content, std::unique_ptr<InstallerWriter> writer);
  // Where the temporary folder gives no unnamed file: creates the first free installer file in
  // it, "install.exe", then "install1.exe", "install2.exe", ... up to a bound. fd is -1 when
  // none could be created.
  struct TempFile {
    QString path;
    int fd = -1;
  };
  static TempFile FindTempFile();

  void ReleaseWhenIdle();

  QString downloadURL_;
  qint32 downloadLength_ = 0;
  QString downloadCheckSum_;
  bool closed_ = false;
  HTTPSocket* socket_ = nullptr;
  Md5InBackground digest_;
  qint64 digested_ = 0;  // bytes of this transfer's body in digest_; -1: take the whole body
  std::unique_ptr<InstallerWriter> writer_;  // null: written by name once tested
};
