#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "platform/system/PreferenceStore.h"
#include "updater/Preferences.h"
#include "updater/UpdaterEngine.h"

static void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace {

// Asked once: asking opens the store, which would parse (and cache) the file a test has just
// prepared.
QString FilePath() {
  static const QString path = PreferenceStore::FilePath();
  return path;
}
QString Folder() {
  return QFileInfo(FilePath()).absolutePath();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList FilesInFolder() {
  return QDir(Folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

ino_t InodeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Makes permission checks apply to this thread while the tests run as root (as CI does): the
// configuration tree is handed to an unprivileged user and the file-system identity switched to
// it. Without root, permissions apply anyway and nothing changes.
class PermissionsApply {
 public:
  explicit PermissionsApply(const QString& tree) {
    if (::geteuid() != 0) return;
    Chown(tree);
    QDirIterator it(tree, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) Chown(it.next());
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    switched_ = true;
  }
  ~PermissionsApply() {
    if (!switched_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }

 private:
  static constexpr uid_t kNobody = 65534;
  static void Chown(const QString& path) {
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kNobody, kNobody), 0);
  }
  bool switched_ = false;
};

class PreferencesTest : public testing::Test {
 protected:
  void SetUp() override {
    QFile::setPermissions(Folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::remove(Folder());  // a test may have put a plain file in the folder's place
    QDir(Folder()).removeRecursively();
  }
};

TEST_F(PreferencesTest, NothingStoredReadsEmptyAndFalse) {
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), QString());
  EXPECT_FALSE(UpdaterEngine::SecondLaunchFlag());
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("test")), QString());
}

TEST_F(PreferencesTest, FlagIsStoredAsTrueOrFalseAndWrittenAtOnce) {
  UpdaterEngine::SetSecondLaunchFlag(true);
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("SecondLaunchFlag")), u"true");
  EXPECT_TRUE(UpdaterEngine::SecondLaunchFlag());
  EXPECT_TRUE(ReadFile(FilePath()).contains("SecondLaunchFlag=true"));

  UpdaterEngine::SetSecondLaunchFlag(false);
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("SecondLaunchFlag")), u"false");
  EXPECT_FALSE(UpdaterEngine::SecondLaunchFlag());
  EXPECT_TRUE(ReadFile(FilePath()).contains("SecondLaunchFlag=false"));
}

TEST_F(PreferencesTest, FlagReadsTrueOnlyForTheTextTrue) {
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"TRUE", true}, {"True", true},   {"1", false},     {"yes", false},
      {"0", false},   {"", false},    {"false", false}, {"true ", false}, {"truth", false}};
  for (const auto& [text, expected] : cases) {
    UpdaterEngine::SavePrefValue(QStringLiteral("SecondLaunchFlag"), QString::fromUtf8(text));
    EXPECT_EQ(UpdaterEngine::SecondLaunchFlag(), expected) << '"' << text << '"';
  }
}

TEST_F(PreferencesTest, TextsComeBackExactly) {
  // Texts that the INI format would otherwise read as a list, a typed value or a comment.
  const char* texts[] = {"1.2",   "",      "1, 2",        "@Variant(1)", "@Invalid()",
                         "a=b;c", "ünï",   "line\nbreak", "\"q\"",       " padded ",
                         "#1",    "\\x41", "\"open",      "a;\"b"};
  for (const char* text : texts) {
    UpdaterEngine::SetLastUpdateVersion(QString::fromUtf8(text));
    EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), QString::fromUtf8(text));
  }
  // What the store writes itself always parses: no copy is ever kept.
  EXPECT_EQ(FilesInFolder(), QStringList{"TestSuite.ini"});
}

TEST_F(PreferencesTest, ValuesThatAreNotTextReadEmpty) {
  // How another program's or a hand-edited value that is not a text appears in the INI file.
  ASSERT_TRUE(QDir().mkpath(Folder()));
  WriteFile(FilePath(),
            "[General]\n"
            "list=1, 2\n"
            "bytes=@ByteArray(1.2)\n"
            "date=@DateTime(\\0\\0\\0\\x10\\0\\0\\0\\0\\0\\0%\\x84\\xe3\\0\\xa8\\x88\\x88\\x1)\n"
            "rect=@Rect(1 2 3 4)\n"
            "none=@Invalid()\n"
            "quoted=\"1, 2\"\n"
            "number=5\n");
  for (const char* key : {"list", "bytes", "date", "rect", "none"})
    EXPECT_EQ(UpdaterEngine::LoadPrefValue(QString::fromUtf8(key)), QString()) << key;
  // In an INI file a number is stored as its text.
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("quoted")), u"1, 2");
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("number")), u"5");

  WriteFile(FilePath(), "[General]\nSecondLaunchFlag=true, true\n");
  EXPECT_FALSE(UpdaterEngine::SecondLaunchFlag());
}

TEST_F(PreferencesTest, EveryCallSeesTheStoreAsItIsNow) {
  UpdaterEngine::SetLastUpdateVersion(QStringLiteral("1.2"));
  EXPECT_EQ(QSettings(FilePath(), QSettings::IniFormat).value("LastUpdateVersion").toString(),
            u"1.2");

  QSettings(FilePath(), QSettings::IniFormat).setValue("LastUpdateVersion", QStringLiteral("1.3"));
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), u"1.3");

  // Changed behind the store's back, as another instance of the application would.
  WriteFile(FilePath(), "[General]\nLastUpdateVersion=1.4.1\n");
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), u"1.4.1");
}

TEST_F(PreferencesTest, WriteReplacesTheFileWholeAndKeepsOtherKeys) {
  UpdaterEngine::SavePrefValue(QStringLiteral("test"), QStringLiteral("1"));
  const ino_t before = InodeOf(FilePath());
  ASSERT_NE(before, 0u);

  UpdaterEngine::SetLastUpdateVersion(QStringLiteral("2.0"));
  // A new file renamed over the old one: a crash mid-write leaves the old file whole.
  EXPECT_NE(InodeOf(FilePath()), before);
  EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"TestSuite.ini"});
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("test")), u"1");
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), u"2.0");
}

// A file the user or another program left with lines that do not parse.
struct StrayCase {
  const char* name;
  QByteArray bytes;
  const char* lastUpdateVersion;  // as read around the stray line
};

const StrayCase kStrayCases[] = {
    {"note", "[General]\nSecondLaunchFlag=true\na note without a value\nLastUpdateVersion=1.1\n",
     "1.1"},
    {"unclosed section", "[General]\nSecondLaunchFlag=true\nLastUpdateVersion=1.1\n[Unclosed\n",
     "1.1"},
    {"unterminated quote",
     "[General]\nSecondLaunchFlag=true\nLastUpdateVersion=1.1\nnote \"unterminated\n", "1.1"},
    {"binary", QByteArray("SecondLaunchFlag=true\nLastUpdateVersion=1.1\n\x01\xff[\x00\xfe", 49),
     "1.1"},
    // QSettings would read on over the line break, into the lines after the quote.
    {"quote left open",
     "[General]\nnote=\"unterminated\nSecondLaunchFlag=true\nLastUpdateVersion=1.1\n", "1.1"},
    {"quotes left open on two lines",
     "[General]\nnote=\"a\nSecondLaunchFlag=true\nLastUpdateVersion=1.1\nother=b\"\n", "1.1"},
    // What follows an unclosed section header belongs to that section.
    {"values in an unclosed section", "SecondLaunchFlag=true\n[Unclosed\nLastUpdateVersion=1.1\n",
     ""},
};

TEST_F(PreferencesTest, StrayLinesAreReadAroundAndKeptInACopyAtTheFirstWrite) {
  for (const StrayCase& c : kStrayCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(QDir().mkpath(Folder()));
    WriteFile(FilePath(), c.bytes);
    // Twice: the second pass meets the file as QSettings has cached it.
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_TRUE(UpdaterEngine::SecondLaunchFlag());
      EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), QString::fromUtf8(c.lastUpdateVersion));
    }
    EXPECT_EQ(FilesInFolder(), QStringList{"TestSuite.ini"});

    // A launch: Init records the flag; a later offer stores its version.
    UpdaterEngine::SetSecondLaunchFlag(true);
    EXPECT_EQ(FilesInFolder(), QStringList({"TestSuite.ini", "TestSuite.ini.bak"}));
    EXPECT_EQ(ReadFile(FilePath() + ".bak"), c.bytes);
    UpdaterEngine::SetLastUpdateVersion(QStringLiteral("1.2"));
    EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), u"1.2");
    EXPECT_TRUE(UpdaterEngine::SecondLaunchFlag());
    EXPECT_EQ(FilesInFolder(), QStringList({"TestSuite.ini", "TestSuite.ini.bak"}));
    EXPECT_EQ(ReadFile(FilePath() + ".bak"), c.bytes);
    QSettings rewritten(FilePath(), QSettings::IniFormat);
    rewritten.allKeys();
    EXPECT_EQ(rewritten.status(), QSettings::NoError);
    EXPECT_EQ(rewritten.value("SecondLaunchFlag").toString(), u"true");
    EXPECT_FALSE(rewritten.contains("note"));
  }
}

TEST_F(PreferencesTest, ResetRepairsAStrayFileWithoutReplacingAnEarlierCopy) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  WriteFile(FilePath() + ".bak", "an earlier copy");
  const QByteArray bytes = "[General]\nSecondLaunchFlag=true\nLastUpdateVersion=1.1\nstray\n";
  WriteFile(FilePath(), bytes);
  UpdaterEngine::Reset();
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("LastUpdateVersion")), u"");
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("SecondLaunchFlag")), u"false");
  EXPECT_EQ(FilesInFolder(),
            QStringList({"TestSuite.ini", "TestSuite.ini.bak", "TestSuite.ini.bak1"}));
  EXPECT_EQ(ReadFile(FilePath() + ".bak"), "an earlier copy");
  EXPECT_EQ(ReadFile(FilePath() + ".bak1"), bytes);
  EXPECT_FALSE(ReadFile(FilePath()).contains("stray"));
}

TEST_F(PreferencesTest, CopiesAreNotRepeatedAndTheirCountNeverStopsASave) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  const QByteArray bytes = "[General]\nLastUpdateVersion=1.1\nstray\n";
  for (int i = 0; i < 100; ++i)
    WriteFile(FilePath() + ".bak" + (i ? QString::number(i) : QString()),
              "copy " + QByteArray::number(i));
  WriteFile(FilePath(), bytes);
  EXPECT_TRUE(PreferenceStore::Save(QStringLiteral("SecondLaunchFlag"), "true"));
  EXPECT_EQ(ReadFile(FilePath() + ".bak100"), bytes);
  EXPECT_EQ(FilesInFolder().size(), 102);

  // The same stray file again, as another program may leave it: its copy is already kept.
  WriteFile(FilePath(), bytes);
  EXPECT_TRUE(PreferenceStore::Save(QStringLiteral("SecondLaunchFlag"), "true"));
  EXPECT_EQ(FilesInFolder().size(), 102);
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), u"1.1");
  EXPECT_FALSE(ReadFile(FilePath()).contains("stray"));
}

TEST_F(PreferencesTest, UnreadableFileReadsEmptyAndIsNeverReplaced) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  const QByteArray bytes = "[General]\nLastUpdateVersion=1.2\nother=1\n";
  WriteFile(FilePath(), bytes);
  ASSERT_TRUE(QFile::setPermissions(FilePath(), QFile::WriteOwner));
  {
    PermissionsApply permissions(QFileInfo(Folder()).absolutePath());
    EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), QString());
    EXPECT_FALSE(PreferenceStore::Save(QStringLiteral("LastUpdateVersion"), "1.3"));
  }
  ASSERT_TRUE(QFile::setPermissions(FilePath(), QFile::ReadOwner | QFile::WriteOwner));
  EXPECT_EQ(ReadFile(FilePath()), bytes);
}

TEST_F(PreferencesTest, ReadOnlyFolderRefusesWritesAndForgetsNothing) {
  UpdaterEngine::SavePrefValue(QStringLiteral("test"), QStringLiteral("1"));
  const QByteArray bytes = ReadFile(FilePath());
  {
    PermissionsApply permissions(QFileInfo(Folder()).absolutePath());
    ASSERT_TRUE(QFile::setPermissions(Folder(), QFile::ReadOwner | QFile::ExeOwner));
    EXPECT_FALSE(PreferenceStore::Save(QStringLiteral("LastUpdateVersion"), "1.3"));
    EXPECT_NO_THROW(UpdaterEngine::SetLastUpdateVersion(QStringLiteral("1.3")));
    // The refused value is not reported as stored, and the stored one is still read.
    EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), QString());
    EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("test")), u"1");

    ASSERT_TRUE(
        QFile::setPermissions(Folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_TRUE(PreferenceStore::Save(QStringLiteral("SecondLaunchFlag"), "true"));
  }
  EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), QString());
  EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("test")), u"1");
  EXPECT_TRUE(UpdaterEngine::SecondLaunchFlag());
  EXPECT_NE(ReadFile(FilePath()), bytes);
}

// A file that is a link into a read-only folder: the write would land beside the link's target.
TEST_F(PreferencesTest, LinkIntoAReadOnlyFolderRefusesWritesAndForgetsNothing) {
  const QString tree = QFileInfo(Folder()).absolutePath();
  const QString target = tree + "/real/TestSuite.ini";
  QDir(tree + "/real").removeRecursively();
  ASSERT_TRUE(QDir().mkpath(Folder()));
  ASSERT_TRUE(QDir().mkpath(tree + "/real"));
  for (const QByteArray& bytes :
       {QByteArray("[General]\nLastUpdateVersion=1.1\ntest=1\n"),
        QByteArray("[General]\nLastUpdateVersion=1.1\ntest=1\nstray\n")}) {
    SCOPED_TRACE(bytes.toStdString());
    QFile::remove(FilePath());
    WriteFile(target, bytes);
    ASSERT_TRUE(QFile::link(target, FilePath()));
    {
      PermissionsApply permissions(tree);
      ASSERT_TRUE(QFile::setPermissions(tree + "/real", QFile::ReadOwner | QFile::ExeOwner));
      for (int launch = 0; launch < 3; ++launch) {
        EXPECT_FALSE(PreferenceStore::Save(QStringLiteral("LastUpdateVersion"), "1.2"));
        EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), u"1.1");
        EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("test")), u"1");
      }
      EXPECT_EQ(FilesInFolder(), QStringList{"TestSuite.ini"});
      ASSERT_TRUE(QFile::setPermissions(tree + "/real",
                                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
      EXPECT_TRUE(PreferenceStore::Save(QStringLiteral("SecondLaunchFlag"), "true"));
    }
    EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), u"1.1");
    EXPECT_TRUE(UpdaterEngine::SecondLaunchFlag());
    EXPECT_TRUE(ReadFile(target).contains("SecondLaunchFlag=true"));
  }
  QDir(tree + "/real").removeRecursively();
}

TEST_F(PreferencesTest, FolderThatCannotBeMadeRefusesWrites) {
  WriteFile(Folder(), "a plain file where the folder belongs");
  EXPECT_FALSE(PreferenceStore::Save(QStringLiteral("SecondLaunchFlag"), "true"));
  EXPECT_NO_THROW(UpdaterEngine::SetSecondLaunchFlag(true));
  EXPECT_FALSE(UpdaterEngine::SecondLaunchFlag());
  EXPECT_FALSE(PreferenceStore::Save(QString(), "x"));
}

TEST(MakeRegkeyname, ReplacesSlashesThenDropsColons) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8765/Vantorel/appcast.xml", "http--127.0.0.18765-Vantorel-appcast.xml"},
      {"https://example.com/feed", "https--example.com-feed"},
      {"://", "--"},
      {":::", ""},
      {"", ""},
      {"plain-name.xml", "plain-name.xml"},
      {"a/:/b", "a--b"},
  };
  for (const auto& [url, expected] : cases)
    EXPECT_EQ(UpdaterEngine::MakeRegkeyname(QString::fromUtf8(url)), QString::fromUtf8(expected))
        << url;
}

}  // namespace
