#pragma once

#include <QString>

// The preference backend: string values under string keys in the user's INI file of the
// organisation "Vantorel" and the application "TestSuite" ($XDG_CONFIG_HOME, else ~/.config).
// Every call opens the store afresh; nothing is held between calls.
namespace PreferenceStore {

// The text stored under `key`. Empty when nothing is stored, when the stored value is not text
// (a list, a byte array, an "@Variant" value), or when the file cannot be read. Lines that do not
// parse, a line that leaves a quote open at its end among them, are passed over: the values
// around them are read.
QString Load(const QString& key);

// Stores `value` under `key` and writes the file at once, atomically (a new file replaces the
// old one). A file with lines that do not parse is first copied beside itself as it was
// ("TestSuite.ini.bak", or "TestSuite.ini.bak1", ... when that exists; no copy when one already
// holds the same bytes), then rewritten from the values that were read. False, with the file left
// as it was, when the file cannot be read, the copy cannot be made, or the file cannot be replaced.
bool Save(const QString& key, const QString& value);

// The file the store lives in.
QString FilePath();

}  // namespace PreferenceStore
