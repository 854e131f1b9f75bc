#include "updater/UpdateHTTPSocket.h"

#include "updater/UpdaterEngine.h"

UpdateHTTPSocket::UpdateHTTPSocket(QObject* parent) : HTTPSocket(parent) {
  connect(this, &HTTPSocket::PageReceived, this, &UpdateHTTPSocket::Event_PageReceived);
}

void UpdateHTTPSocket::Event_PageReceived(const QString&, qint32, const InternetHeaders&,
                                          QByteArray& content) {
  // A later search replaced this one: its page must not add a second outcome.
  if (!UpdaterEngine::IsLatestSearch(this)) return;
  UpdaterEngine::GotXML(content);
}
