#pragma once

#include <functional>

#include <QString>

// Resolves a host name to the text of its first address (numeric IPv4 or IPv6); empty when it
// cannot be resolved. User information before "@" and a ":port" after the host are dropped
// first ("[::1]:80" gives the host "::1"); an empty name gives the empty text. A name that
// cannot be a host name (control characters, blanks, more than 253 characters, a label longer
// than 63) and a name under the reserved domain "invalid" give the empty text without a look-up.
// Synchronous.
QString ResolveHostName(const QString& name);

// Tests that must not depend on the machine's resolver put their own in place; it receives the
// name as the caller gave it. An empty function restores the system's.
using HostResolverFunction = std::function<QString(const QString&)>;
void SetHostResolverForTesting(HostResolverFunction resolver);
