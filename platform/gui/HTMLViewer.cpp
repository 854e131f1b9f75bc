/*
 * Fetches one web page with an HTTPSocket, follows redirects, then decodes and bounds the body on
 * a pool thread and sets the result as rich or plain text. Each LoadURL raises generation_, and a
 * redirect fetch or a rendered result tagged with an older generation, or arriving after loading_
 * went false, is dropped, so only the latest load can show. A transfer reaches Render by one of
 * two paths: OnPage receives the whole response, and OnProgress cuts the transfer short once it
 * passes kMaxPageBytes.
 */
#include "platform/gui/HTMLViewer.h"

#include <QDesktopServices>
#include <QStringDecoder>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>

#include "platform/gui/BoundedHtml.h"
#include "platform/network/HTTPSocket.h"
#include "platform/network/InternetHeaders.h"
#include "platform/threads/CrossThreadReply.h"

namespace {

// Redirects followed per load; once five have been followed, the next redirect response ends the
// load empty.
constexpr int kMaxRedirects = 5;

// The page's document reads no resources: no local file a page names is ever opened, and no
// image or style sheet is fetched.
class NotesDocument : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;

 protected:
  // An empty QVariant leaves the document without data for any image, style sheet or file the page
  // names.
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Null until SetProxySource is called; while null, a fetch goes out with the proxy fields that
// Fetch has just cleared.
HTMLViewer::ProxySource& ProxySourceRef() {
  static HTMLViewer::ProxySource source = nullptr;
  return source;
}

// A URL counts only if it has a host, so "http:foo", which parses with a path and no host, is
// refused.
bool IsWebUrl(const QUrl& url) {
  return url.isValid() && !url.host().isEmpty() &&
         (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// "text/HTML; charset=utf-8" gives "text/html"; an empty header gives an empty type, which Render
// treats as HTML.
QByteArray MediaType(const QByteArray& contentType) {
  return contentType.split(';').first().trimmed().toLower();
}

// Only parameters after the media type are searched, and an empty value is skipped. Example: for
// `text/html; Charset="utf-8"`, parts[1] trims to `Charset="utf-8"`, its first 8 bytes lower-case
// to "charset=", and the quotes are stripped, giving utf-8.
QByteArray Charset(const QByteArray& contentType) {
  const QList<QByteArray> parts = contentType.split(';');
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QByteArray part = parts[i].trimmed();
    if (part.size() > 8 && part.first(8).toLower() == "charset=") {
      QByteArray value = part.mid(8).trimmed();
      if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);
      return value;
    }
  }
  return {};
}

// Browsers read pages labelled latin1 or ascii as windows-1252, whose 0x80-0x9F are quotes,
// dashes and the euro sign.
QStringDecoder AsBrowsersRead(QStringDecoder decoder) {
  // An invalid decoder may have no name, hence the null check before comparing.
  const char* name = decoder.name();
  if (name != nullptr && (qstricmp(name, "ISO-8859-1") == 0 || qstricmp(name, "US-ASCII") == 0)) {
    QStringDecoder windows1252("windows-1252");
    if (windows1252.isValid()) return windows1252;
  }
  return decoder;
}

// The charset named in the header wins. Without one, an HTML body is sniffed by Qt (byte order
// mark or meta charset). Failing both, and for plain text without a charset, the bytes are read as
// UTF-8. An unknown charset name falls through to the next step instead of failing.
QString Decode(const QByteArray& body, const QByteArray& contentType, bool html) {
  const QByteArray charset = Charset(contentType);
  if (!charset.isEmpty()) {
    QStringDecoder decoder = AsBrowsersRead(QStringDecoder(charset.constData()));
    if (decoder.isValid()) return decoder(body);
  }
  if (html) {
    QStringDecoder decoder = AsBrowsersRead(QStringDecoder::decoderForHtml(body));
    if (decoder.isValid()) return decoder(body);
  }
  return QString::fromUtf8(body);
}

// A mail client is handed the address and only a subject, copies and a body: clients have
// honoured other fields, such as files to attach.
QUrl MailLink(const QUrl& link) {
  // Keys are compared after percent-decoding and lower-casing, so "SUBJECT" and "%53ubject" both
  // count, but each kept pair is copied still encoded.
  QStringList kept;
  for (const auto& [key, value] : QUrlQuery(link).queryItems(QUrl::FullyEncoded)) {
    const QString name = QUrl::fromPercentEncoding(key.toUtf8()).toLower();
    if (name == u"subject" || name == u"cc" || name == u"body") kept << key + u'=' + value;
  }
  // The address in the path is kept; the query is rebuilt from the kept pairs only, and any
  // fragment is dropped.
  QUrl mail = link.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
  if (!kept.isEmpty()) mail.setQuery(kept.join(u'&'));
  return mail;
}

// Plain text gets the bounds of rich text: each line is a block to lay out.
QString BoundedPlainText(const QString& text) {
  // Counts are of UTF-16 units. The whole text stops at kMaxTextBytes. Lines after the
  // kMaxElements-th are dropped. Within a line, units past kMaxBlockTextBytes are skipped, but the
  // line's newline is still kept. Example: a 20000-unit line keeps its first 16384 units and then
  // its newline.
  QString bounded;
  bounded.reserve(std::min<qsizetype>(text.size(), BoundedHtml::kMaxTextBytes));
  qsizetype line = 0;
  int lines = 1;
  for (const QChar c : text) {
    if (bounded.size() >= BoundedHtml::kMaxTextBytes) break;
    if (c == u'\n') {
      if (++lines > BoundedHtml::kMaxElements) break;
      line = 0;
    } else if (++line > BoundedHtml::kMaxBlockTextBytes) {
      continue;
    }
    bounded += c;
  }
  return bounded;
}

}  // namespace

// With setOpenLinks(false), a clicked link is handed to OnAnchor instead of being loaded into the
// viewer. A socket error ends only a load that is still in progress.
HTMLViewer::HTMLViewer(QWidget* parent) : QTextBrowser(parent), socket_(new HTTPSocket(this)) {
  setDocument(new NotesDocument(this));
  document()->setUndoRedoEnabled(false);
  setReadOnly(true);
  setOpenLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, &HTMLViewer::OnAnchor);
  connect(socket_, &HTTPSocket::PageReceived, this, &HTMLViewer::OnPage);
  connect(socket_, &HTTPSocket::ReceiveProgress, this,
          [this](qint32 bytesReceived, qint32, const QByteArray&) { OnProgress(bytesReceived); });
  connect(socket_, &HTTPSocket::Error, this, [this](qint32) {
    if (loading_) Finish(false);
  });
}

void HTMLViewer::LoadURL(const QString& url) {
  // Raising the generation first makes any pending redirect fetch or render of the previous load
  // stale.
  ++generation_;
  socket_->Close();
  loading_ = false;
  redirects_ = 0;
  clear();
  // StrictMode makes a malformed URL invalid rather than repaired, so IsWebUrl refuses it.
  url_ = QUrl(url.trimmed(), QUrl::StrictMode);
  if (!IsWebUrl(url_)) {
    url_.clear();
    Finish(false);
    return;
  }
  Fetch();
}

void HTMLViewer::Fetch() {
  loading_ = true;
  // A fresh lookup for every fetch: the proxy may have changed since the last one.
  socket_->HTTPProxyAddress.clear();
  socket_->HTTPProxyPort = 0;
  if (ProxySource fill = ProxySourceRef()) fill(*socket_);
  socket_->Get(url_.toString(QUrl::FullyEncoded));
}

void HTMLViewer::Finish(bool shown) {
  loading_ = false;
  // A failed load clears the page, so nothing of an earlier page stays visible.
  if (!shown) clear();
  emit LoadFinished(shown);
}

void HTMLViewer::OnPage(const QString&, qint32 httpStatus, const InternetHeaders& headers,
                        QByteArray& content) {
  // A response that arrives after the load has ended is ignored.
  if (!loading_) return;
  if (httpStatus == 301 || httpStatus == 302 || httpStatus == 303 || httpStatus == 307 ||
      httpStatus == 308) {
    // A relative Location is resolved against the URL that answered. A missing Location, a non-web
    // target or too many redirects ends the load empty.
    const QUrl next = url_.resolved(QUrl::fromEncoded(headers.Value("Location").trimmed()));
    if (redirects_ >= kMaxRedirects || headers.Value("Location").trimmed().isEmpty() ||
        !IsWebUrl(next)) {
      Finish(false);
      return;
    }
    ++redirects_;
    url_ = next;
    // The socket is still delivering this response; ask again from the event loop.
    QTimer::singleShot(0, this, [this, generation = generation_] {
      if (generation == generation_ && loading_) Fetch();
    });
    return;
  }
  // Any status outside 2xx that is not one of the redirects above, such as 304 or 404, leaves the
  // page empty.
  if (httpStatus < 200 || httpStatus > 299) {
    Finish(false);
    return;
  }
  // Defensive cut, so that a body that arrived whole beyond the bound is shown only up to
  // kMaxPageBytes.
  if (content.size() > kMaxPageBytes) content.truncate(kMaxPageBytes);
  Render(std::move(content), headers);
}

void HTMLViewer::OnProgress(qint32 bytesReceived) {
  // Runs while bytes arrive; once more than kMaxPageBytes have come, the load stops waiting for
  // the rest of the response.
  if (!loading_ || bytesReceived <= kMaxPageBytes) return;
  // The rest is not fetched: the first part of the page is shown.
  const qint32 status = socket_->ResponseStatus();
  const InternetHeaders headers = socket_->ResponseHeaders();
  const QByteArrayView body = socket_->ReceivedBody();
  // The view is copied into page before Close, and only its first kMaxPageBytes are kept.
  QByteArray page = body.first(std::min<qsizetype>(body.size(), kMaxPageBytes)).toByteArray();
  socket_->Close();
  if (status < 200 || status > 299) {
    Finish(false);
    return;
  }
  Render(std::move(page), headers);
}

void HTMLViewer::Render(QByteArray page, const InternetHeaders& headers) {
  const QByteArray contentType = headers.Value("Content-Type");
  const QByteArray mediaType = MediaType(contentType);
  // An empty media type is taken as HTML; of the other types only text/plain is rendered, and
  // anything else ends the load empty.
  const bool html =
      mediaType.isEmpty() || mediaType == "text/html" || mediaType == "application/xhtml+xml";
  if (!html && mediaType != "text/plain") {
    Finish(false);
    return;
  }
  // Parsing and bounding a page takes long enough to be noticed; the GUI thread only sets the
  // bounded result.
  const CrossThreadReply reply(this);
  // The task holds the page and its headers' content type by value, and it touches the viewer only
  // through reply.Post and Show. The generation captured here lets Show discard a result whose
  // load has been superseded.
  QThreadPool::globalInstance()->start([reply, viewer = this, generation = generation_,
                                        page = std::move(page), contentType, html]() mutable {
    // Moving page into a temporary frees the raw bytes once they are decoded, instead of keeping
    // them alive as long as the task.
    QString text = Decode(std::exchange(page, {}), contentType, html);
    text = html ? BoundedHtml::FromPage(text.toUtf8()) : BoundedPlainText(text);
    reply.Post([viewer, generation, text = std::move(text), html] {
      viewer->Show(generation, text, html);
    });
  });
}

void HTMLViewer::Show(quint64 generation, const QString& text, bool html) {
  // A result arriving after a newer LoadURL, or after the load ended, is not shown.
  if (generation != generation_ || !loading_) return;
  if (html)
    setHtml(text);
  else
    setPlainText(text);
  Finish(true);
}

void HTMLViewer::OnAnchor(const QUrl& link) {
  // Links resolve against the current page. A link that differs from it only by its fragment
  // scrolls in place; an http or https link opens in the system browser; a mailto link goes to the
  // mail client after MailLink filters it; any other scheme is ignored.
  const QUrl target = url_.resolved(link);
  if (target.hasFragment() &&
      target.adjusted(QUrl::RemoveFragment) == url_.adjusted(QUrl::RemoveFragment)) {
    scrollToAnchor(target.fragment());
    return;
  }
  if (IsWebUrl(target))
    QDesktopServices::openUrl(target);
  else if (target.scheme() == QLatin1String("mailto"))
    QDesktopServices::openUrl(MailLink(target));
}

bool HTMLViewer::EditCopy_Action() {
  copy();
  return true;
}

bool HTMLViewer::EditSelectAll_Action() {
  selectAll();
  return true;
}

bool HTMLViewer::EditPaste_Action() {
  return false;
}

bool HTMLViewer::EditCut_Action() {
  return false;
}

bool HTMLViewer::EditClear_Action() {
  return false;
}

// One setting for every viewer; it takes effect at each viewer's next fetch.
void HTMLViewer::SetProxySource(ProxySource proxySource) {
  ProxySourceRef() = proxySource;
}

// The viewer answers every resource request with nothing, just as its document does.
QVariant HTMLViewer::loadResource(int, const QUrl&) {
  return {};
}
