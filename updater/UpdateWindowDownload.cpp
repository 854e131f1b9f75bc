#include <cerrno>

#include <QCoreApplication>
#include <QDir>
#include <QPushButton>

#include "platform/core/Localized.h"
#include "platform/core/TextEquals.h"
#include "platform/core/TextToNumber.h"
#include "platform/gui/MessageBox.h"
#include "platform/gui/ProgressBar.h"
#include "platform/network/HTTPSocket.h"
#include "platform/system/InstallerFiles.h"
#include "updater/Preferences.h"
#include "updater/ProxyLookup.h"
#include "updater/UpdateWindow.h"

namespace {

void FailedToWrite() {
  UpdaterEngine::SetLastUpdateVersion(QString());
  MsgBox(UpdateWindow::kFailedToWriteUpdater());
}

// Installers being written under their names (no unnamed file to be had): a quit removes them,
// so that nothing partial stays behind.
QStringList& FilesBeingWritten() {
  static QStringList files;
  return files;
}

void WritingUnderName(const QString& path) {
  static const bool removeOnQuit = [] {
    QCoreApplication* app = QCoreApplication::instance();
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
      for (const QString& file : std::as_const(FilesBeingWritten()))
        InstallerFiles::RemoveFile(file);
      FilesBeingWritten().clear();
    });
    return true;
  }();
  (void)removeOnQuit;
  FilesBeingWritten().append(path);
}

void Start(const QString& path) {
  const int error = InstallerFiles::Launch(path);
  if (error != 0) {
    MsgBox(ReplaceFirstPercent(UpdateWindow::kFailedToLaunchUpdater(), QString::number(error)));
    return;
  }
  QCoreApplication::exit(0);
}

void StartWrittenInstaller(const QString& path, bool written) {
  FilesBeingWritten().removeAll(path);
  if (!written) {
    // Nothing truncated is ever started, nor left under an installer's name.
    InstallerFiles::RemoveFile(path);
    FailedToWrite();
    return;
  }
  Start(path);
}

}  // namespace

void UpdateWindow::InstallButton_Action() {
  QPushButton* install = InstallButton();
  install->setEnabled(false);
  install->setText(kDownloadingDots());
  bar()->setVisible(true);
  HTTPSocket* socket = sock();
  UpdaterEngine::SetSocketProxy(*socket);
  digest_.Reset();
  digested_ = 0;
  writer_ = InstallerWriter::Open(InstallerFiles::TemporaryFolder());
  socket->Get(DownloadURL());
}

void UpdateWindow::CancelButton_Action() {
  sock()->Close();
  writer_.reset();
  Close();
}

void UpdateWindow::sock_Error(qint32 code) {
  SockError(code);
}

void UpdateWindow::sock_PageReceived(const QString&, qint32, const InternetHeaders&,
                                     QByteArray& content) {
  SockPageReceived(content);
}

void UpdateWindow::sock_ReceiveProgress(qint32 bytesReceived, qint32 totalBytes,
                                        const QByteArray& newData) {
  // The page is tested whether or not the window is open, so its digest is taken either way.
  DigestPiece(bytesReceived, newData);
  if (writer_) writer_->Add(bytesReceived, newData);
  if (ControlCount() == 0) return;
  // Without an announced length there is no share to show.
  if (totalBytes <= 0) return;
  bar()->SetValue(
      ClampToInt32(100.0 * static_cast<double>(bytesReceived) / static_cast<double>(totalBytes)));
}

void UpdateWindow::SockError(qint32 code) {
  if (ControlCount() == 0) return;
  UpdaterEngine::SetLastUpdateVersion(QString());
  MsgBox(ReplaceFirstPercent(kNetworkError(), QString::number(code)));
}

void UpdateWindow::SockPageReceived(QByteArray& content) {
  // A file that fails a test goes with the writer: unnamed, it leaves nothing.
  std::unique_ptr<InstallerWriter> writer = std::move(writer_);
  if (content.size() != static_cast<qsizetype>(DownloadLength())) {
    MsgBox(kFailedToDownloadFile());
    return;
  }
  if (DownloadCheckSum().isEmpty()) {
    MsgBox(kFailedToDownloadFile2());
    return;
  }
  TestChecksumThenInstall(std::move(content), std::move(writer));
}

void UpdateWindow::DigestPiece(qint32 bytesReceived, const QByteArray& newData) {
  if (digested_ < 0) return;
  // A piece that does not continue the bytes digested so far leaves the test to the whole body.
  if (digested_ + newData.size() != bytesReceived) {
    digest_.Reset();
    digested_ = -1;
    return;
  }
  digest_.Add(newData);
  digested_ = bytesReceived;
}

// The rest follows from the event loop, whether or not the window is still open by then: the
// checksum once the digest has caught up, then the file, named or written off the GUI thread,
// and the start.
void UpdateWindow::TestChecksumThenInstall(QByteArray content,
                                           std::unique_ptr<InstallerWriter> writer) {
  // What the pieces did not bring is written while the digest catches up.
  if (writer) writer->Complete(content);
  if (digested_ < 0 || digested_ > content.size()) {
    digest_.Reset();
    digested_ = 0;
  }
  // The body is not changed until the digest has been read.
  digest_.Add(QByteArray::fromRawData(content.constData() + digested_, content.size() - digested_));
  digested_ = -1;
  digest_.Finish(
      QCoreApplication::instance(),
      [content, checksum = DownloadCheckSum(),
       writer = std::shared_ptr<InstallerWriter>(std::move(writer))](const QString& hex) {
        if (!TextEquals(hex, checksum)) {
          MsgBox(kFailedToDownloadFile2());
          return;
        }
        if (writer) {
          writer->Publish(QCoreApplication::instance(), [](const QString& path, int error) {
            if (error != 0) {
              FailedToWrite();
              return;
            }
            Start(path);
          });
          return;
        }
        const TempFile file = FindTempFile();
        if (file.fd < 0) {
          FailedToWrite();
          return;
        }
        WritingUnderName(file.path);
        InstallerFiles::WriteAllAndCloseInBackground(
            file.fd, content, QCoreApplication::instance(),
            [path = file.path](bool written) { StartWrittenInstaller(path, written); });
      });
}

UpdateWindow::TempFile UpdateWindow::FindTempFile() {
  const QString folder = InstallerFiles::TemporaryFolder();
  if (folder.isEmpty()) return {};
  const QDir dir(folder);
  for (int n = 0; n < InstallerFiles::kMaxInstallerNames; ++n) {
    const QString name = InstallerFiles::InstallerName(n);
    TempFile file{dir.filePath(name), InstallerFiles::CreateExclusive(dir.filePath(name))};
    if (file.fd >= 0) return file;
    // A taken name (a file, a folder or a planted link) moves on; any other failure would
    // repeat for every name.
    if (errno != EEXIST) return {};
  }
  return {};
}
