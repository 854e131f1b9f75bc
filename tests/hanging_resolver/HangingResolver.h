#pragma once

// Lookups of names ending in ".hang.test" block until ReleaseHangingLookups (or 10 s at most),
// then fail with EAI_NONAME; every other name goes to the C library's getaddrinfo.

// Lookups blocked right now.
int HangingLookupsUnderWay();
// Lets every blocked lookup, and every later one, fail at once.
void ReleaseHangingLookups();
// Makes later lookups block again.
void HoldHangingLookups();
