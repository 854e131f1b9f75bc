#include "updater/UpdateHTTPSocket.h"

#include "updater/UpdaterEngine.h"

namespace {
// Well above the largest feed the walk is made for (100 MB), far below what memory allows.
constexpr qint32 kMaxFeedBytes = 128 * 1024 * 1024;
}  // namespace

UpdateHTTPSocket::UpdateHTTPSocket(QObject* parent) : HTTPSocket(parent) {
  MaxBodyBytes = kMaxFeedBytes;
  connect(this, &HTTPSocket::PageReceived, this, &UpdateHTTPSocket::Event_PageReceived);
}

void UpdateHTTPSocket::Event_PageReceived(const QString&, qint32, const InternetHeaders&,
                                          QByteArray& content) {
  // A later search replaced this one: its page must not add a second outcome.
  if (!UpdaterEngine::IsLatestSearch(this)) return;
  UpdaterEngine::GotXML(content);
}
