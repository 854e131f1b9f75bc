#pragma once

#include <QByteArray>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

class HTTPSocket;
class InternetHeaders;

// A read-only viewer of one web page (release notes). Pages are fetched over http or https with
// an HTTPSocket, rewritten off the GUI thread into bounded rich text (BoundedHtml) and shown: no
// scripts run, nothing is read from local files and no images or style sheets are fetched. Links
// open in the system browser.
class HTMLViewer : public QTextBrowser {
  Q_OBJECT

 public:
  explicit HTMLViewer(QWidget* parent = nullptr);

  // Empties the page, then fetches `url` and shows it when it has arrived and been rewritten.
  // Anything but an http or https URL, a transfer that fails or a response other than a 2xx page
  // of text leaves the page empty; nothing is reported. Of a longer page, the first
  // kMaxPageBytes are shown.
  void LoadURL(const QString& url);

  // The page being fetched or shown (after redirects); empty when none.
  QUrl URL() const { return url_; }

  // The viewer's own handlers of the Edit menu; each answers whether it handled the command.
  // The page is read-only: cut, paste and clear change nothing.
  bool EditCopy_Action();
  bool EditPaste_Action();
  bool EditSelectAll_Action();
  bool EditCut_Action();
  bool EditClear_Action();

  // Fills a socket's proxy fields before each fetch (the updater installs its system proxy
  // lookup here, so that notes and downloads take the same way out).
  using ProxySource = void (*)(HTTPSocket&);
  static void SetProxySource(ProxySource proxySource);

  static constexpr qint32 kMaxPageBytes = 1024 * 1024;

  QVariant loadResource(int type, const QUrl& name) override;

 signals:
  // A load has ended; `shown` is false when the page stays empty.
  void LoadFinished(bool shown);

 private:
  void Fetch();
  void Finish(bool shown);
  void OnPage(const QString& url, qint32 httpStatus, const InternetHeaders& headers,
              QByteArray& content);
  void OnProgress(qint32 bytesReceived);
  void Render(QByteArray page, const InternetHeaders& headers);
  void Show(quint64 generation, const QString& text, bool html);
  void OnAnchor(const QUrl& link);

  HTTPSocket* socket_;
  QUrl url_;
  bool loading_ = false;
  int redirects_ = 0;
  quint64 generation_ = 0;
};
