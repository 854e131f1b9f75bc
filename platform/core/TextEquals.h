#pragma once

#include <QString>
#include <string_view>

// The one text equality of the system: letter case is ignored (Unicode case folding), so an
// upper-case MD5 text or a "TRUE" stored by hand compare equal to their lower-case forms.
bool TextEquals(QStringView a, QStringView b);

// The same equality of two UTF-8 texts, without converting them when both are ASCII.
bool TextEqualsUtf8(std::string_view a, std::string_view b);
