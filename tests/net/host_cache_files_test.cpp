#include "net/host_cache_files.h"
#include "net/scripted_core.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace velmora::net {
namespace {

TEST(MergeCacheTextTest, SortsDropsCaseDuplicatesAndEndsLinesWithCrLf) {
  const struct {
    const char* cache;
    const char* seed;
    const char* merged;
  } cases[] = {
      {"b\r\na", "A\r\nc", "a\r\nb\r\nc\r\n"},  // A equals a: the cache's spelling stays
      {"", "", ""},
      {"", "  y\nx\n\n", "x\r\ny\r\n"},             // seed only, trimmed, LF line ends
      {"h2:1\rH1:1\r", " \t", "H1:1\r\nh2:1\r\n"},  // CR line ends, blank seed
      {"a\r\n\r\nb", "", "\r\na\r\nb\r\n"},         // an inner empty line is a line
      {"10.0.0.1:6346\r\n10.0.0.1:6346", "10.0.0.1:6346", "10.0.0.1:6346\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MergeCacheText(c.cache, c.seed), QByteArray(c.merged)) << c.cache << " + " << c.seed;
  }
}

class HostCacheFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = dir.path() + QStringLiteral("/");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("Data")));
  }
  void Write(const char* name, const QByteArray& text) {
    QFile file(root + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  QByteArray Read(const char* name) const {
    QFile file(root + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  QTemporaryDir dir;
  QString root;
};

TEST_F(HostCacheFilesTest, SeedsMergeIntoTheirCachesAndMissingFilesCountAsEmpty) {
  Write("Data/cache.net", "b\r\na\r\n");
  Write("Data/cachedefault.net", "A\r\nc");
  Write("Data/ultracachedefault.net", "127.0.0.1:7000\n");
  MergeCacheSeeds(root);
  EXPECT_EQ(Read("Data/cache.net"), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(Read("Data/ultracache.net"), "127.0.0.1:7000\r\n");
  EXPECT_EQ(Read("Data/webcache.net"), "");            // written although both were missing
  EXPECT_EQ(Read("Data/cachedefault.net"), "A\r\nc");  // seeds stay as they are
}

TEST_F(HostCacheFilesTest, CachesAreLoadedAndSavedWithFullPathsInOrder) {
  auto state = std::make_shared<ScriptedCoreState>();
  auto core = makeScriptedCore(state);
  auto cache = core->GetCache();
  state->calls.clear();
  LoadHostCaches(*cache, root);
  SaveHostCaches(*cache, root);
  const QStringList expected = {
      "NodeCacheLoad(" + root + "Data/cache.net)",
      "UltraCacheLoad(" + root + "Data/ultracache.net)",
      "WebCacheLoad(" + root + "Data/webcache.net)",
      "NodeCacheSave(" + root + "Data/cache.net)",
      "UltraCacheSave(" + root + "Data/ultracache.net)",
      "WebCacheSave(" + root + "Data/webcache.net)",
  };
  EXPECT_EQ(state->calls, expected);
}

}  // namespace
}  // namespace velmora::net
