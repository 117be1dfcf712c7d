/*
 * Tests ShareIndex against a temporary folder holding two generated media files, a text file, a
 * hidden file and a file in a subfolder. Each test builds an index over that folder with a cache
 * file under Data, then calls rescan and waits for pendingHashCount to reach zero, because hashing
 * finishes later. It then checks lookups by digest and index, keyword matching, enabling and
 * disabling, the hash cache, rescans, and files added afterwards.
 */
#include "net/core/transfer/share_index.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <atomic>

#include "transfer_test_support.h"

namespace velmora::netcore {
namespace {

using namespace transfer_test;

class ShareIndexTest : public ::testing::Test {
 protected:
  // root_ is a new temporary directory for each test, so every test starts from the same files.
  void SetUp() override {
    ensureCoreApp();
    ASSERT_TRUE(root_.isValid());
    folder_ = root_.filePath("Downloads");
    cache_ = root_.filePath("Data/sharehash.txt");
    ASSERT_TRUE(writeFile(folder_ + "/Some Artist - Great Song.mp3", song_));
    ASSERT_TRUE(writeFile(folder_ + "/holiday_video.avi", video_));
    ASSERT_TRUE(writeFile(folder_ + "/notes.txt", "twelve bytes"));
    ASSERT_TRUE(writeFile(folder_ + "/.hidden.txt", "secret"));
    ASSERT_TRUE(writeFile(folder_ + "/sub/inner.mp3", "not shared"));
  }

  // Polls pendingHashCount for up to 10 seconds after starting a rescan.
  static void waitHashed(ShareIndex& index) {
    index.rescan();
    ASSERT_TRUE(waitUntil([&] { return index.pendingHashCount() == 0; }, 10000));
  }

  QTemporaryDir root_;
  QString folder_;
  QString cache_;
  // Different pattern seeds keep the two files' digests apart.
  QByteArray song_ = patternBytes(100000, 1);
  QByteArray video_ = patternBytes(70000, 2);
};

TEST_F(ShareIndexTest, HashesTheFolderAndFindsFiles) {
  ShareIndex index(folder_, cache_);
  QSignalSpy finished(&index, &ShareIndex::hashingFinished);
  waitHashed(index);
  EXPECT_GE(finished.count(), 1);

  const QList<SharedFile> files = index.files();
  ASSERT_EQ(files.size(), 3);  // no hidden file, nothing from subfolders
  EXPECT_EQ(index.sharedFileCount(), 3u);
  // The sizes are summed before dividing: 170012 / 1024 is 166.
  EXPECT_EQ(index.sharedKilobytes(), (100000u + 70000u + 12u) / 1024u);

  const auto song = index.fileBySha1(sha1Of(song_));
  ASSERT_TRUE(song);
  EXPECT_EQ(song->name, "Some Artist - Great Song.mp3");
  EXPECT_EQ(song->size, 100000u);
  // Here the schema and attributes follow from the file name and extension: "Artist - Title"
  // splits at the dash, and underscores become spaces.
  EXPECT_EQ(song->metadata.schema, "audio");
  EXPECT_EQ(song->metadata.attributes.value("artist"), "Some Artist");
  EXPECT_EQ(song->metadata.attributes.value("title"), "Great Song");
  EXPECT_EQ(index.fileByIndex(song->index)->path, song->path);
  EXPECT_FALSE(index.fileByIndex(9999));

  const auto video = index.fileBySha1(sha1Of(video_));
  ASSERT_TRUE(video);
  EXPECT_EQ(video->metadata.schema, "video");
  EXPECT_EQ(video->metadata.attributes.value("title"), "holiday video");
}

TEST_F(ShareIndexTest, MatchesKeywordsAndDigests) {
  ShareIndex index(folder_, cache_);
  waitHashed(index);

  // Sorting makes the comparison independent of match order.
  auto names = [](const QList<HitFile>& hits) {
    QStringList out;
    for (const HitFile& h : hits) out.append(h.name);
    out.sort();
    return out;
  };
  EXPECT_EQ(names(index.match("great SONG", {}, 10)), QStringList{"Some Artist - Great Song.mp3"});
  EXPECT_EQ(names(index.match("holiday", {}, 10)), QStringList{"holiday_video.avi"});
  EXPECT_TRUE(index.match("great missing", {}, 10).isEmpty());
  // Keywords match whole words, and every word must match, as "great missing" shows.
  EXPECT_TRUE(index.match("gre", {}, 10).isEmpty());  // words, not fragments
  EXPECT_TRUE(index.match("", {}, 10).isEmpty());
  // Known digests match and unknown ones are ignored. A limit of 1 caps the result even when both
  // files are shared.
  EXPECT_EQ(names(index.match("", {sha1Of(video_), sha1Of("nothing")}, 10)),
            QStringList{"holiday_video.avi"});
  EXPECT_EQ(index.match("", {sha1Of(video_), sha1Of(song_)}, 1).size(), 1);

  const QList<HitFile> hit = index.match("artist", {}, 10);
  ASSERT_EQ(hit.size(), 1);
  EXPECT_EQ(hit[0].sha1, sha1Of(song_));
  EXPECT_EQ(hit[0].metadata.value("artist"), "Some Artist");

  const QStringList words = index.routingKeywords();
  for (const char* w : {"some", "artist", "great", "song", "mp3", "holiday", "video", "notes"}) {
    EXPECT_TRUE(words.contains(w)) << w;
  }

  // While disabled the index answers nothing but keeps its data, which returns when it is enabled
  // again.
  index.setEnabled(false);
  EXPECT_TRUE(index.match("song", {sha1Of(song_)}, 10).isEmpty());
  EXPECT_TRUE(index.routingKeywords().isEmpty());
  EXPECT_EQ(index.sharedFileCount(), 0u);
  EXPECT_FALSE(index.fileBySha1(sha1Of(song_)));
  index.setEnabled(true);
  EXPECT_TRUE(index.fileBySha1(sha1Of(song_)));
}

TEST_F(ShareIndexTest, CacheSparesRehashingUnchangedFiles) {
  const QString notes = folder_ + "/notes.txt";
  {
    ShareIndex index(folder_, cache_);
    waitHashed(index);
  }
  // The cache exists by the time the first index is destroyed.
  ASSERT_TRUE(QFile::exists(cache_));
  // Same size and time stamp but other bytes: only a cached digest survives this.
  QFile f(notes);
  const QDateTime mtime = QFileInfo(notes).lastModified();
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  f.write("TWELVE BYTES");
  f.flush();
  // Restoring the old modification time makes size and time match the cache entry, so the cached
  // digest of "twelve bytes" is used.
  f.setFileTime(mtime, QFileDevice::FileModificationTime);
  f.close();
  {
    ShareIndex index(folder_, cache_);
    waitHashed(index);
    EXPECT_TRUE(index.fileBySha1(sha1Of("twelve bytes")));
    EXPECT_FALSE(index.fileBySha1(sha1Of("TWELVE BYTES")));
  }
  // A new time stamp makes it hash again.
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  // A changed modification time no longer matches the cache entry, so the new content is hashed.
  f.setFileTime(mtime.addSecs(60), QFileDevice::FileModificationTime);
  f.close();
  ShareIndex index(folder_, cache_);
  waitHashed(index);
  EXPECT_TRUE(index.fileBySha1(sha1Of("TWELVE BYTES")));

  // Damaged cache lines are skipped, not trusted.
  ASSERT_TRUE(writeFile(cache_, "garbage\n\t\t\t\nAAAA\t1\t2\t/x\n"));
  ShareIndex fresh(folder_, cache_);
  waitHashed(fresh);
  // All three files are shared again despite the damaged lines.
  EXPECT_EQ(fresh.files().size(), 3);
}

TEST_F(ShareIndexTest, RescanDropsVanishedFilesAndKeepsIndexes) {
  ShareIndex index(folder_, cache_);
  waitHashed(index);
  // Indexes stay stable across rescans, so a stored index still names the same file after other
  // files change.
  const quint32 songIndex = index.fileBySha1(sha1Of(song_))->index;
  ASSERT_TRUE(QFile::remove(folder_ + "/holiday_video.avi"));
  ASSERT_TRUE(writeFile(folder_ + "/new.mp3", "new"));
  waitHashed(index);
  EXPECT_FALSE(index.fileBySha1(sha1Of(video_)));
  EXPECT_TRUE(index.fileBySha1(sha1Of("new")));
  EXPECT_EQ(index.fileBySha1(sha1Of(song_))->index, songIndex);
}

TEST_F(ShareIndexTest, UsesThePluggedMetadataReaderAndKnownDigests) {
  ShareIndex index(folder_, cache_);
  std::atomic<int> calls{0};
  // Installed before the scan, the reader is called once per shared file: three calls for three
  // files.
  index.setMetadataReader([&calls](const QString& path) {
    ++calls;
    FileMetadata m;
    if (path.endsWith(".mp3")) {
      m.schema = "audio";
      m.attributes.insert("artist", "Tagged Band");
    }
    return m;
  });
  waitHashed(index);
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(index.match("tagged band", {}, 5).size(), 1);

  // A verified download is shared under the digest it came with.
  const QByteArray bytes = patternBytes(5000, 9);
  ASSERT_TRUE(writeFile(folder_ + "/fetched.mp3", bytes));
  index.addFile(folder_ + "/fetched.mp3", sha1Of(bytes));
  ASSERT_TRUE(waitUntil([&] { return index.pendingHashCount() == 0; }, 5000));
  EXPECT_TRUE(index.fileBySha1(sha1Of(bytes)));
  // Files outside the shared folder are refused.
  ASSERT_TRUE(writeFile(root_.filePath("outside.mp3"), "x"));
  index.addFile(root_.filePath("outside.mp3"), sha1Of("x"));
  // Zero right after the call shows that no hashing was even queued for the outside file.
  EXPECT_EQ(index.pendingHashCount(), 0);
  EXPECT_FALSE(index.fileBySha1(sha1Of("x")));
}

}  // namespace
}  // namespace velmora::netcore
