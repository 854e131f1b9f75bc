/*
 * Runs the updater's built-in checks and reports them all in one message box. It checks host
 * extraction from three URL shapes, a table of version comparisons and a round trip through the
 * preference store. Each failed check adds one line to the report, and a run with no failures
 * shows "OK". The store check writes the key "test" persistently and leaves it there.
 */
#include <QStringList>

#include "platform/core/TextEquals.h"
#include "platform/gui/MessageBox.h"
#include "updater/Preferences.h"
#include "updater/UpdaterEngine.h"
#include "updater/VersionIsNewer.h"

namespace UpdaterEngine {

namespace {

// A plain host name: no scheme, port, user part or path.
constexpr char16_t kTestHost[] = u"updates.example.com";

// One comparison: whether candidate must count as newer than current.
struct VersionTestCase {
  const char16_t* current;
  const char16_t* candidate;
  bool newer;
};

// Most orderings appear in both directions, so a comparator that always gives the same answer
// fails about half the rows. The rows also pin down that extending a version makes it newer, and
// that a later part counts only when the earlier parts tie.
constexpr VersionTestCase kVersionCases[] = {
    {u"1", u"2", true},
    {u"2", u"1", false},
    {u"1", u"1.2", true},
    {u"1.2", u"1", false},
    {u"1.1", u"1.2", true},
    {u"1.2", u"1.1", false},
    {u"1.1", u"1.1.1", true},
    {u"1.2", u"1.1.1", false},
    {u"1.1.1", u"1.1.2", true},
    {u"1.1.2", u"1.1.1", false},
    {u"1.1.1r1", u"1.1.1r2", true},
    {u"1.1.1r2", u"1.1.1r1", false},
    {u"2.0.1b12", u"2.0.2", true},
    {u"2.0.1.12", u"2.0.2", true},
    {u"1.21", u"1.22.5", true},
    {u"1.21.1.3", u"1.25", true},
    {u"1.22.5", u"1.21", false},
    {u"1.25", u"1.21.1.3", false},
};

}  // namespace

void TestCases() {
  QStringList failures;
  const QString host = QString::fromUtf16(kTestHost);

  const QString urls[] = {QStringLiteral("http://") + host + QStringLiteral("/test/file"),
                          QStringLiteral("https://") + host + QStringLiteral("/"),
                          QStringLiteral("http://") + host};
  // Each URL shape must yield the bare host: with a path, with a lone slash, and with no path at
  // all.
  for (int i = 0; i < 3; ++i) {
    const QString result = findDomainName(urls[i]);
    if (!TextEquals(result, host))
      failures << QStringLiteral("findDomainName %1 failed: ").arg(i + 1) + result;
  }

  int number = 0;
  for (const VersionTestCase& c : kVersionCases) {
    // Counting from 1, so a failure message names its row in the table.
    ++number;
    if (VersionIsNewer(QStringView(c.current), QStringView(c.candidate)) != c.newer)
      failures << QStringLiteral("VersionIsNewer %1 failed").arg(number);
  }

  // If the store refuses the write, it logs the refusal rather than raising it, so the failure
  // shows up here only as the value read back.
  SavePrefValue(QStringLiteral("test"), QStringLiteral("1"));
  if (!TextEquals(LoadPrefValue(QStringLiteral("test")), u"1"))
    failures << QStringLiteral("Preferences failed.");

  // Failures are joined one per line.
  MsgBox(failures.isEmpty() ? QStringLiteral("OK") : failures.join(u'\n'));
}

}  // namespace UpdaterEngine
