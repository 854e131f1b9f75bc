#pragma once

#include <QString>

class HTTPSocket;

// Copies the system's HTTP proxy into a socket's two proxy fields (never clears them).
namespace UpdaterEngine {

void SetSocketProxy(HTTPSocket& socket);

}  // namespace UpdaterEngine
