#pragma once

#include <QString>

// The one text equality of the system: letter case is ignored (Unicode case folding), so an
// upper-case MD5 text or a "TRUE" stored by hand compare equal to their lower-case forms.
bool TextEquals(QStringView a, QStringView b);
