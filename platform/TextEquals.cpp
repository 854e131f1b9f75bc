/*
 * Compares two texts for equality, ignoring letter case.
 */
#include "platform/TextEquals.h"

bool TextEquals(QStringView a, QStringView b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}
