/*
 * Tests host name resolution and MD5 hashing. ResolveHostName answers at once. LookupHostName
 * answers later through the event loop, to a receiver that must still exist, and can be routed
 * through a test resolver. Md5Hex hashes in one call. Md5Digest is fed in pieces, and its result
 * must match Md5Hex for the same bytes.
 */
#include <gtest/gtest.h>

#include <QtCore/qtestsupport_core.h>
#include <QHostAddress>
#include <memory>

#include "platform/network/HostResolver.h"
#include "platform/system/Md5.h"

// Lets gtest print QString values in failure messages as quoted UTF-8 text instead of raw bytes.
static void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace {

// A size of -1 reads up to the first NUL. An explicit size keeps embedded NULs, which the
// "\0.invalid" cases below depend on.
QString Name(const char* utf8, qsizetype size = -1) {
  return QString::fromUtf8(utf8, size);
}

TEST(ResolveHostName, LoopbackNamesGiveAnAddress) {
  // User info, ports, brackets and upper case must all be peeled off before the look-up. Every one
  // of these is expected to give a loopback address.
  const char* names[] = {"localhost",
                         "LOCALHOST",
                         "localhost:8080",
                         "user@localhost",
                         "user:pw@localhost:8080",
                         "127.0.0.1",
                         "127.0.0.1:80",
                         "[::1]:80",
                         "::1",
                         "[::1]",
                         "a@b@localhost"};
  for (const char* name : names) {
    const QString address = ResolveHostName(Name(name));
    EXPECT_TRUE(QHostAddress(address).isLoopback()) << name << " gave " << address.toStdString();
  }
  // The returned text is the bare address, so brackets, port and user info are all dropped.
  EXPECT_EQ(ResolveHostName(Name("[::1]:80")), u"::1");
  EXPECT_EQ(ResolveHostName(Name("user@127.0.0.1:8080")), u"127.0.0.1");
}

TEST(ResolveHostName, NamesThatCannotResolveGiveEmptyText) {
  // None of these reaches a name server: each is refused before the look-up.
  const QString names[] = {
      Name(""),
      Name("name.invalid"),
      Name("sub.name.INVALID:80"),
      Name("invalid"),
      Name("user@"),
      Name(":8080"),
      Name("@"),
      Name("[::1"),
      Name("a b"),
      Name("local\thost"),
      Name("localhost\n"),
      Name("../localhost"),
      Name("a..b"),
      Name("127.0.0.1\0.invalid", 18),
      Name("localhost\0.invalid", 18),
      QString(64, u'a') + QStringLiteral(".example"),
      QString(300, u'a'),
      QString(1 << 20, u'.'),
      (QString(60, u'a') + u'.').repeated(5),
      QString(QChar(0xFFFF)) + QChar(0xD800),
  };
  // Only the first 40 characters are printed, since one of the names is a million dots long.
  for (const QString& name : names)
    EXPECT_EQ(ResolveHostName(name), QString()) << name.left(40).toStdString();
}

// Both answers must come later from the event loop, never inside LookupHostName, and within 20
// seconds.
TEST(LookupHostName, AnswersFromTheEventLoopAndNotAfterTheReceiverHasGone) {
  QStringList answers;
  QObject receiver;
  LookupHostName(Name("localhost:8080"), &receiver,
                 [&answers](const QString& address) { answers << address; });
  LookupHostName(Name("name.invalid"), &receiver,
                 [&answers](const QString& address) { answers << address; });
  EXPECT_TRUE(answers.isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&answers] { return answers.size() == 2; }, 20000));
  // Each answer is its own name's, whichever thread finished first.
  EXPECT_EQ(answers.count(QString()), 1);
  answers.removeAll(QString());
  EXPECT_TRUE(QHostAddress(answers.value(0)).isLoopback()) << answers.value(0).toStdString();

  bool late = false;
  // The receiver is destroyed before the event loop runs, so the callback must be dropped rather
  // than run.
  auto gone = std::make_unique<QObject>();
  LookupHostName(Name("localhost"), gone.get(), [&late](const QString&) { late = true; });
  gone.reset();
  QTest::qWait(200);
  EXPECT_FALSE(late);
}

// asked is already filled after the resolver is reset, so the resolver ran during the call. Its
// synchronous answers still reach the callback only later, in qWait, and only the first one.
TEST(LookupHostName, TestResolverSeesTheNameAsGivenAndOnlyItsFirstAnswerCounts) {
  QStringList asked;
  SetHostResolverForTesting([&asked](const QString& name, const HostAnswer& answer) {
    asked << name;
    answer(QStringLiteral("192.0.2.1"));
    answer(QStringLiteral("192.0.2.2"));
  });
  QStringList answers;
  QObject receiver;
  LookupHostName(Name("user@feed.invalid:80"), &receiver,
                 [&answers](const QString& address) { answers << address; });
  SetHostResolverForTesting({});
  EXPECT_EQ(asked, QStringList{"user@feed.invalid:80"});
  EXPECT_TRUE(answers.isEmpty()) << "answered inside the call";
  QTest::qWait(50);
  EXPECT_EQ(answers, QStringList{"192.0.2.1"});
}

// Known digests, including the empty input, a million 'a' bytes and two bytes holding a NUL and
// 0xFF.
TEST(Md5Hex, KnownVectors) {
  const std::pair<QByteArray, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {QByteArray("1234567890").repeated(8), "57edf4a22be3c955ac49da2e2107b67a"},
      {QByteArray(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
      {QByteArray("\0\xff", 2), "d07d34efac6328007ad67c7e0a985e00"},
  };
  for (const auto& [bytes, digest] : cases)
    EXPECT_EQ(Md5Hex(bytes), Name(digest)) << bytes.left(20).toStdString();
}

// A view into the middle of "xxabcxx" must hash only "abc". A default view hashes as empty input.
TEST(Md5Hex, DigestsTheViewInPlace) {
  const QByteArray body = "xxabcxx";
  EXPECT_EQ(Md5Hex(QByteArrayView(body).sliced(2, 3)), u"900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex(QByteArrayView()), u"d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5Digest, PiecesGiveTheDigestOfTheWholeWhereverTheyAreCut) {
  QByteArray bytes(300, Qt::Uninitialized);
  // Fills the bytes with i * 37 mod 256, so the content is not uniform. For example, byte 7 is 259
  // mod 256 = 3.
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 37 % 256);
  const QString whole = Md5Hex(bytes);
  Md5Digest digest;
  // The cuts fall on both sides of the 64-byte MD5 block boundary and at both ends. The empty Add
  // between the two pieces must change nothing.
  for (const qsizetype cut : {qsizetype(0), qsizetype(1), qsizetype(63), qsizetype(64),
                              qsizetype(65), qsizetype(299), qsizetype(300)}) {
    digest.Reset();
    digest.Add(QByteArrayView(bytes).first(cut));
    digest.Add(QByteArrayView());
    digest.Add(QByteArrayView(bytes).sliced(cut));
    EXPECT_EQ(digest.Hex(), whole) << "cut at " << cut;
  }
  // Reading the digest does not end it.
  digest.Reset();
  digest.Add("ab");
  EXPECT_EQ(digest.Hex(), Md5Hex("ab"));
  // Adding after Hex continues from "ab", so the digest equals that of "abc".
  digest.Add("c");
  EXPECT_EQ(digest.Hex(), u"900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
