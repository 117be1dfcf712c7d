/*
 * Tests safeFileName, which turns a peer's name into a single plain file name, and uniqueFilePath,
 * which picks a path in a folder that no entry uses yet. A table pairs inputs with their cleaned
 * form. The path test creates files in a temporary directory one by one and checks the numbering.
 */
#include "net/core/transfer/safe_file_name.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "transfer_test_support.h"

namespace velmora::netcore {
namespace {

// Separators become "_" and "." or ".." parts are dropped. Control and bidi characters vanish.
// Leading dots and trailing dots or spaces are cut, and characters such as ?<*> become "_".
// Reserved device names like CON, nul.txt and Com1 get a leading "_", while console.txt does not.
// A name left with nothing returns empty, and non-ASCII letters pass unchanged.
TEST(SafeFileName, CleansHostileNames) {
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"song.mp3", u"song.mp3"},
      {u"../../etc/passwd", u"etc_passwd"},
      {u"..\\..\\windows\\win.ini", u"windows_win.ini"},
      {u"/abs/path.txt", u"abs_path.txt"},
      {u"a/./b/../c.txt", u"a_b_c.txt"},
      {u"..", u""},
      {u"...", u""},
      {u" . ", u""},
      {u"", u""},
      {u"/", u""},
      {u"\x01\x1f\x7f", u""},
      {u"tab\there\nnew.txt", u"tabherenew.txt"},
      {u".hidden", u"hidden"},
      {u"name.   ", u"name"},
      {u"what?<*>.txt", u"what____.txt"},
      {u"CON", u"_CON"},
      {u"nul.txt", u"_nul.txt"},
      {u"Com1.mp3", u"_Com1.mp3"},
      {u"console.txt", u"console.txt"},
      {u"evil\u202Etxt.exe", u"eviltxt.exe"},
      {u"Beyonc\u00e9 \u2013 \u65e5\u672c.mp3", u"Beyonc\u00e9 \u2013 \u65e5\u672c.mp3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safeFileName(QString::fromUtf16(c.in)), QString::fromUtf16(c.out))
        << QString::fromUtf16(c.in).toStdString();
  }
}

TEST(SafeFileName, ShortensLongNamesKeepingTheExtension) {
  // 300 two-byte characters plus ".flac" is over 600 UTF-8 bytes, so the name must be cut, and cut
  // in the stem.
  const QString longName = QString(300, QChar(u'\u00e9')) + QStringLiteral(".flac");
  const QString safe = safeFileName(longName);
  EXPECT_LE(safe.toUtf8().size(), kMaxFileNameBytes);
  EXPECT_TRUE(safe.endsWith(QStringLiteral(".flac")));
  // Over 100 characters remain, so the name is shortened, not replaced.
  EXPECT_GT(safe.size(), 100);
}

TEST(SafeFileName, UniquePathNeverOverwrites) {
  transfer_test::ensureCoreApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString first = uniqueFilePath(dir.path(), QStringLiteral("a.mp3"));
  EXPECT_EQ(first, dir.filePath(QStringLiteral("a.mp3")));
  ASSERT_TRUE(transfer_test::writeFile(first, "x"));
  const QString second = uniqueFilePath(dir.path(), QStringLiteral("a.mp3"));
  // The number goes before the extension and starts at 1.
  EXPECT_EQ(second, dir.filePath(QStringLiteral("a (1).mp3")));
  ASSERT_TRUE(transfer_test::writeFile(second, "y"));
  EXPECT_EQ(uniqueFilePath(dir.path(), QStringLiteral("a.mp3")),
            dir.filePath(QStringLiteral("a (2).mp3")));
  // A dangling link is taken too.
  ASSERT_TRUE(
      QFile::link(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("b"))));
  // A link whose target is missing still counts as taken, so the check looks at the entry itself.
  EXPECT_EQ(uniqueFilePath(dir.path(), QStringLiteral("b")), dir.filePath(QStringLiteral("b (1)")));
}

}  // namespace
}  // namespace velmora::netcore
