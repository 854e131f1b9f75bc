#pragma once

#include <QString>
#include <string_view>

namespace UpdaterEngine {

// True when `candidate` is newer than `current`. Only the runs of ASCII digits count, each a
// 32-bit signed component that wraps like the original integers did; every other character
// separates. The shorter list is padded with zeros, and a full tie goes to the text with more
// components.
bool VersionIsNewer(QStringView current, QStringView candidate);
// The same over valid UTF-8 texts.
bool VersionIsNewerUtf8(std::string_view current, std::string_view candidate);

}  // namespace UpdaterEngine
