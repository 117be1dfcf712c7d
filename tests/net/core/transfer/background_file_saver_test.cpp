#include "net/core/transfer/background_file_saver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "transfer_test_support.h"

namespace velmora::netcore {
namespace {

QByteArray contentsOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

TEST(BackgroundFileSaver, NewestContentsWinAndPendingOnesSurviveDestruction) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Data/list.json"));
  {
    BackgroundFileSaver saver(path);
    for (int i = 0; i < 200; ++i) saver.save(QByteArray::number(i));
    EXPECT_TRUE(saver.flush());
    EXPECT_EQ(contentsOf(path), "199");
    saver.save("last words");
  }
  EXPECT_EQ(contentsOf(path), "last words");
  EXPECT_EQ(QDir(dir.filePath(QStringLiteral("Data"))).entryList(QDir::Files),
            QStringList{QStringLiteral("list.json")});  // no temporary file left behind
}

TEST(BackgroundFileSaver, ReportsAFileThatCannotBeWritten) {
  QTemporaryDir dir;
  ASSERT_TRUE(transfer_test::writeFile(dir.filePath(QStringLiteral("blocker")), "a file"));
  BackgroundFileSaver saver(dir.filePath(QStringLiteral("blocker/list.json")));
  saver.save("x");
  EXPECT_FALSE(saver.flush());
  EXPECT_EQ(contentsOf(dir.filePath(QStringLiteral("blocker"))), "a file");
}

}  // namespace
}  // namespace velmora::netcore
