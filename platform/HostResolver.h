#pragma once

#include <functional>

#include <QString>

// Resolves a host name to the text of its first address; empty when it cannot be resolved.
// User information before "@" and a ":port" after the host are dropped first; an empty name
// gives the empty text. Synchronous.
QString ResolveHostName(const QString& name);

// Tests that must not depend on the machine's resolver put their own in place; an empty
// function restores the system's.
using HostResolverFunction = std::function<QString(const QString&)>;
void SetHostResolverForTesting(HostResolverFunction resolver);
