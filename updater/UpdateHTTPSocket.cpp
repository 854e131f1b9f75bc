#include "updater/UpdateHTTPSocket.h"

#include "updater/UpdaterEngine.h"

namespace {
// Well above the largest feed the walk is made for (100 MB), far below what memory allows.
constexpr qint32 kMaxFeedBytes = 128 * 1024 * 1024;
}  // namespace

UpdateHTTPSocket::UpdateHTTPSocket(QObject* parent) : HTTPSocket(parent) {
  MaxBodyBytes = kMaxFeedBytes;
  connect(this, &HTTPSocket::PageReceived, this, &UpdateHTTPSocket::Event_PageReceived);
  // A feed too large to hold is one that is not read, not a failed request.
  connect(this, &HTTPSocket::Error, this, [this](qint32 code) {
    if ((code == kErrorTooLarge || code == kErrorOutOfMemory) &&
        UpdaterEngine::IsLatestSearch(this))
      UpdaterEngine::GotUnreadableFeed();
  });
}

void UpdateHTTPSocket::Event_PageReceived(const QString&, qint32, const InternetHeaders&,
                                          QByteArray& content) {
  // A later search sent its own request: this page must not add a second outcome.
  if (!UpdaterEngine::IsLatestSearch(this)) return;
  UpdaterEngine::GotXML(content);
}
