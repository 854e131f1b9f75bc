#pragma once

#include <functional>

#include <QString>

class QObject;

// Resolves a host name to the text of its first address (numeric IPv4 or IPv6); empty when it
// cannot be resolved. User information before "@" and a ":port" after the host are dropped
// first ("[::1]:80" gives the host "::1"); an empty name gives the empty text. A name that
// cannot be a host name (control characters, blanks, more than 253 characters, a label longer
// than 63) and a name under the reserved domain "invalid" give the empty text without a look-up.
// Synchronous: it may wait for a name server as long as the system's resolver does.
QString ResolveHostName(const QString& name);

// ResolveHostName off the calling thread: `answer` gets the address text on `receiver`'s thread,
// from its event loop, never before LookupHostName has returned, and not at all once `receiver`
// has been deleted.
void LookupHostName(const QString& name, QObject* receiver,
                    std::function<void(const QString& address)> answer);

// The answer to one look-up, callable from any thread; only its first call counts.
using HostAnswer = std::function<void(const QString& address)>;

// Tests that must not depend on the machine's resolver put their own in place of LookupHostName's:
// it receives the name as the caller gave it and may answer at once, later, or never. An empty
// function restores the system's.
using HostResolverFunction = std::function<void(const QString& name, HostAnswer answer)>;
void SetHostResolverForTesting(HostResolverFunction resolver);
