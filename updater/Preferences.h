#pragma once

#include <QString>

// The updater's persisted preferences: string values under string keys, read from and written
// to the store on every use (nothing is cached). A write the store cannot make (a read-only or
// unreadable settings file) leaves the stored values as they were; it is logged, not raised.
namespace UpdaterEngine {

void SavePrefValue(const QString& key, const QString& value);
QString LoadPrefValue(const QString& key);  // empty when nothing (or no text) is stored

// The version offered last; empty for none.
QString LastUpdateVersion();
void SetLastUpdateVersion(const QString& value);

// Whether the application has been started before: true only for a stored "true".
bool SecondLaunchFlag();
void SetSecondLaunchFlag(bool value);

// The registry sub-key name made from the feed URL: "/" becomes "-", ":" is dropped.
QString MakeRegkeyname(const QString& url);

// Set once by Init from the feed URL; the store of a Windows build would live under it.
extern QString regkeyname;

}  // namespace UpdaterEngine
