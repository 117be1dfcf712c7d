// The media library against a real MediaFiles table in a temporary data root.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/dataset/database.h"
#include "media/media_columns.h"
#include "media/media_statements.h"
#include "media/media_types.h"
#include "media_library_fixture.h"

namespace velmora {
namespace {

using testing::Bytes;
using testing::MediaLibraryTest;
using testing::PngHeader;
using testing::TaggedMp3;

const TMediaRow* Find(const std::vector<TMediaRow>& rows, const std::string& name) {
  for (const TMediaRow& row : rows) {
    if (row.fileName == name) return &row;
  }
  return nullptr;
}

std::array<std::string, kMediaColumnCount> Record(std::string type, std::string name,
                                                  std::string size) {
  std::array<std::string, kMediaColumnCount> values{};
  values[0] = std::move(type);
  values[1] = std::move(name);
  values[2] = std::move(size);
  return values;
}

TEST_F(MediaLibraryTest, FirstRescanAddsEveryFileWithTypeAndTitle) {
  Put("Report.pdf", "%PDF-1.4");
  Put("song.mp3", TaggedMp3("Tagged Title", "Someone"));
  Put("thing.xyz", "?");
  Put("pic.png", PngHeader(64, 32));
  Put(".hidden.mp3", "x");
  std::filesystem::create_directories(Downloads() / "sub");
  Put("sub/inner.mp3", "x");

  const TRescanResult result = library_.Rescan(0);
  EXPECT_EQ(result.fileCount, 4);
  EXPECT_EQ(result.added, 4);
  EXPECT_EQ(result.known, 0);
  ASSERT_EQ(result.rows.size(), 4u);
  EXPECT_TRUE(result.errors.empty());

  const auto report = Stored("Report.pdf");
  EXPECT_EQ(report[0], "Document");
  EXPECT_EQ(report[2], "8");
  EXPECT_EQ(report[3], "Report");
  const auto song = Stored("song.mp3");
  EXPECT_EQ(song[0], "Audio");
  EXPECT_EQ(song[3], "Tagged Title");
  EXPECT_EQ(song[4], "Someone");
  EXPECT_EQ(song[8], "128");
  EXPECT_EQ(Stored("thing.xyz")[0], "Other");
  const auto pic = Stored("pic.png");
  EXPECT_EQ(pic[9], "64");
  EXPECT_EQ(pic[10], "32");

  // Other is seen only under All.
  EXPECT_EQ(library_.List(0).size(), 4u);
  for (int type = 1; type < kMediaTypeCount; ++type) {
    for (const TMediaRow& row : library_.List(type)) EXPECT_NE(row.fileName, "thing.xyz");
  }
  const std::vector<TMediaRow> all = library_.List(0);
  const TMediaRow* listed = Find(all, "song.mp3");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->Detail(TMediaDetail::kTitle), "Tagged Title");
}

TEST_F(MediaLibraryTest, ScanOfOneTypeCountsEveryFile) {
  const char* names[] = {"a.mp3", "b.wav", "c.ogg", "d.pdf", "e.png", "f.zip",
                         "g.avi", "h.txt", "i.xyz", "j.exe"};
  for (const char* name : names) Put(name, "");
  const TRescanResult result = library_.Rescan(1);
  EXPECT_EQ(result.rows.size(), 3u);
  EXPECT_EQ(result.fileCount, 10);
  EXPECT_EQ(MediaStatusText(static_cast<std::int64_t>(result.rows.size()), result.fileCount),
            " Media files: 3 of 10");
  // Only the listed type was brought into the table.
  EXPECT_EQ(library_.ListRecords(0).size(), 3u);
}

TEST_F(MediaLibraryTest, KnownFileIsNotAnalysedAndShowsEditedDetails) {
  Put("song.mp3", TaggedMp3("Old", "Artist"));
  library_.Rescan(0);
  TParams edited('=');
  edited.SetValue("title", "New Title");
  edited.SetValue("artist", "Other Artist");
  edited.SetValue("year", "1999");
  ASSERT_TRUE(library_.UpdateDetails("song.mp3", edited));

  analysed_.clear();
  const TRescanResult again = library_.Rescan(0);
  EXPECT_TRUE(analysed_.empty());
  EXPECT_EQ(again.known, 1);
  EXPECT_EQ(again.added, 0);
  ASSERT_EQ(again.rows.size(), 1u);
  EXPECT_EQ(again.rows[0].Detail(TMediaDetail::kTitle), "New Title");
  EXPECT_EQ(again.rows[0].Detail(TMediaDetail::kYear), "1999");
  // Duration and quality are not editable and stay.
  EXPECT_EQ(again.rows[0].Detail(TMediaDetail::kQuality), "128");
}

TEST_F(MediaLibraryTest, NewFilesBetweenKnownOnesEachGetTheirOwnDetails) {
  // Known and new files alternate in name order: the known ones keep their
  // stored (edited) details, only the new ones are analysed and added, and
  // progress counts every file once.
  Put("a.pdf", "1");
  Put("c.pdf", "3");
  library_.Rescan(0);
  TParams edited('=');
  edited.SetValue("title", "Edited C");
  ASSERT_TRUE(library_.UpdateDetails("c.pdf", edited));
  Put("b.pdf", "2");
  Put("d.pdf", "4");

  analysed_.clear();
  std::vector<std::size_t> done;
  const TRescanResult result = library_.Rescan(0, [&](std::size_t at, std::size_t total) {
    EXPECT_EQ(total, 4u);
    done.push_back(at);
  });
  EXPECT_EQ(analysed_, (std::vector<std::string>{"b.pdf", "d.pdf"}));
  EXPECT_EQ(result.known, 2);
  EXPECT_EQ(result.added, 2);
  EXPECT_EQ(done, (std::vector<std::size_t>{1, 2, 3, 4}));
  ASSERT_EQ(result.rows.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a.pdf", "a"}, {"b.pdf", "b"}, {"c.pdf", "Edited C"}, {"d.pdf", "d"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(result.rows[i].fileName, expected[i].first);
    EXPECT_TRUE(result.rows[i].filled) << expected[i].first;
    EXPECT_EQ(result.rows[i].Detail(TMediaDetail::kTitle), expected[i].second);
  }
  EXPECT_EQ(Stored("d.pdf")[3], "d");
  EXPECT_EQ(library_.Rescan(0).known, 4);
}

TEST_F(MediaLibraryTest, AwkwardNamesAndTextsRoundTripThroughEveryStatement) {
  const std::vector<std::string> names = {
      "He said \"hi\".mp3", "a, b, c.mp3",  "[bracket] (paren).mp3", "Motörhead – Ünïcode.mp3",
      "quote'single.mp3",   "star*.mp3",    "\", \"x.mp3",           "semi;colon -- dash.mp3"};
  for (const std::string& name : names) Put(name, "data of " + name);
  const TRescanResult first = library_.Rescan(0);
  EXPECT_EQ(first.added, static_cast<int>(names.size()));
  EXPECT_TRUE(log_.empty()) << log_.front();

  const std::string text = "Tag \"with\" \", \"x\" [and] 'more' ü";
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(StoredCount(name), 1);
    TParams details('=');
    ASSERT_TRUE(library_.ReadMediaDetails(name, details));
    EXPECT_EQ(details.GetValue("mediatype"), "Audio");
    details.SetValue("title", text);
    details.SetValue("category", text);
    ASSERT_TRUE(library_.UpdateDetails(name, details));
    TParams back('=');
    ASSERT_TRUE(library_.ReadMediaDetails(name, back));
    EXPECT_EQ(back.GetValue("title"), text);
    EXPECT_EQ(back.GetValue("category"), text);
  }
  // Nothing new on the second walk: every name was found by its filter.
  analysed_.clear();
  EXPECT_EQ(library_.Rescan(0).known, static_cast<int>(names.size()));
  EXPECT_TRUE(analysed_.empty());

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string renamed = "new " + name;
    ASSERT_EQ(library_.Rename(name, renamed), TFileChange::kDone);
    EXPECT_TRUE(Exists(renamed));
    EXPECT_EQ(StoredCount(name), 0);
    EXPECT_EQ(StoredCount(renamed), 1);
    EXPECT_EQ(Stored(renamed)[0], "Audio");
    ASSERT_EQ(library_.Delete(renamed), TFileChange::kDone);
    EXPECT_FALSE(Exists(renamed));
    EXPECT_EQ(StoredCount(renamed), 0);
  }
  EXPECT_TRUE(library_.ListRecords(0).empty());
}

TEST_F(MediaLibraryTest, BrokenMediaFileIsAddedWithoutDetailsAndReportedOnce) {
  Put("a.mp3", TaggedMp3("First", "X"));
  Put("broken.avi", Bytes(3000, '\x05'));
  Put("c.pdf", "doc");
  const TRescanResult result = library_.Rescan(0);
  EXPECT_EQ(result.added, 3);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0], "broken.avi: Open Failed");
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                          [](const std::string& l) { return l.find("broken.avi") != std::string::npos; }),
            1);
  EXPECT_EQ(Stored("broken.avi")[3], "broken");
  EXPECT_EQ(Stored("broken.avi")[7], "");
  EXPECT_EQ(Stored("c.pdf")[3], "c");  // the walk went on past the broken file

  log_.clear();
  analysed_.clear();
  const TRescanResult again = library_.Rescan(0);
  EXPECT_TRUE(again.errors.empty());
  EXPECT_TRUE(analysed_.empty());
  EXPECT_TRUE(log_.empty());
}

TEST_F(MediaLibraryTest, FileOverTwoGigabytesKeepsItsTrueSize) {
  constexpr std::int64_t kSize = 3LL * 1024 * 1024 * 1024 + 5;
  Put("big.iso", "");
  ASSERT_EQ(::truncate((Downloads() / "big.iso").c_str(), kSize), 0);  // sparse
  const TRescanResult result = library_.Rescan(0);
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0].size, kSize);
  EXPECT_EQ(Stored("big.iso")[2], "3221225477");
  const std::vector<TMediaRow> listed = library_.List(5);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].SizeText(), "3221225477");
  analysed_.clear();
  EXPECT_EQ(library_.Rescan(0).known, 1);
  EXPECT_TRUE(analysed_.empty());
}

TEST_F(MediaLibraryTest, SizeTextThatIsNoNumberShowsNoSize) {
  ASSERT_TRUE(library_.ExecuteMediaSQL(InsertStatement(Record("Audio", "odd.mp3", "12kB"))));
  ASSERT_TRUE(library_.ExecuteMediaSQL(InsertStatement(Record("Audio", "fine.mp3", "7"))));
  const std::vector<TMediaRow> rows = library_.List(1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(Find(rows, "odd.mp3")->hasSize);
  EXPECT_EQ(Find(rows, "odd.mp3")->SizeText(), "");
  EXPECT_EQ(Find(rows, "fine.mp3")->SizeText(), "7");
}

TEST_F(MediaLibraryTest, FailedStatementAnswersFalseAndIsLogged) {
  EXPECT_FALSE(library_.ExecuteMediaSQL("INSERT INTO NoSuchTable VALUES (\"x\")"));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("MediaFiles statement failed"), std::string::npos);
  EXPECT_NE(log_[0].find("NoSuchTable"), std::string::npos);
}

TEST_F(MediaLibraryTest, RescanAskedDuringRescanRunsOnceMoreAfterIt) {
  Put("a.pdf", "1");
  Put("b.pdf", "2");
  int nested = 0;
  int calls = 0;
  const TRescanResult result = library_.Rescan(0, [&](std::size_t, std::size_t) {
    ++calls;
    if (nested++ == 0) {
      Put("late.pdf", "3");  // a download finishing meanwhile
      const TRescanResult inner = library_.Rescan(0);
      EXPECT_TRUE(inner.deferred);
      EXPECT_TRUE(inner.rows.empty());
      EXPECT_TRUE(library_.Busy());
      // Changes under a running walk are refused.
      EXPECT_EQ(library_.Delete("a.pdf"), TFileChange::kRefused);
      EXPECT_TRUE(Exists("a.pdf"));
    }
  });
  EXPECT_FALSE(result.deferred);
  EXPECT_FALSE(library_.Busy());
  // The second pass saw the late file and the first pass's rows as known.
  EXPECT_EQ(calls, 2 + 3);
  EXPECT_EQ(result.rows.size(), 3u);
  EXPECT_EQ(result.added, 1);
  EXPECT_EQ(result.known, 2);
  EXPECT_EQ(library_.ListRecords(0).size(), 3u);
}

TEST_F(MediaLibraryTest, RenameAndDeleteStayInsideDownloads) {
  Put("keep.mp3", "k");
  Put("other.mp3", "o");
  library_.Rescan(0);
  std::filesystem::create_directories(Root() / "Data" / "x");
  const std::vector<std::string> refused = {"",        ".",          "..",
                                            "../keep.mp3", "a/b.mp3", "/tmp/x.mp3",
                                            std::string("nul\0.mp3", 8)};
  for (const std::string& bad : refused) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(library_.Rename("keep.mp3", bad), TFileChange::kRefused);
    EXPECT_EQ(library_.Rename(bad, "fine.mp3"), TFileChange::kRefused);
    EXPECT_EQ(library_.Delete(bad), TFileChange::kRefused);
  }
  EXPECT_TRUE(Exists("keep.mp3"));
  // An existing target is not overwritten.
  EXPECT_EQ(library_.Rename("keep.mp3", "other.mp3"), TFileChange::kFailed);
  EXPECT_TRUE(Exists("keep.mp3"));
  EXPECT_EQ(StoredCount("keep.mp3"), 1);
  EXPECT_EQ(library_.Delete("missing.mp3"), TFileChange::kFailed);
  // A folder of that name is not deleted.
  std::filesystem::create_directories(Downloads() / "folder.mp3");
  EXPECT_EQ(library_.Delete("folder.mp3"), TFileChange::kFailed);
  EXPECT_TRUE(std::filesystem::is_directory(Downloads() / "folder.mp3"));
}

TEST_F(MediaLibraryTest, ReplacedFileGetsASecondRowAndRenameTakesBoth) {
  Put("clip.avi", "short");
  library_.SetAnalyzer([](const std::string&, TParams& details) { details.Clear(); });
  library_.Rescan(0);
  Put("clip.avi", "much longer");
  EXPECT_EQ(library_.Rescan(0).added, 1);
  EXPECT_EQ(StoredCount("clip.avi"), 2);
  TParams details('=');
  EXPECT_FALSE(library_.ReadMediaDetails("clip.avi", details));  // not exactly one
  EXPECT_EQ(details.Count(), 0u);
  // Renaming keeps the stored type even though the extension changes.
  ASSERT_EQ(library_.Rename("clip.avi", "clip.mpg"), TFileChange::kDone);
  EXPECT_EQ(StoredCount("clip.mpg"), 2);
  EXPECT_EQ(Stored("clip.mpg")[0], "Video");
  ASSERT_EQ(library_.Delete("clip.mpg"), TFileChange::kDone);
  EXPECT_EQ(StoredCount("clip.mpg"), 0);
}

TEST_F(MediaLibraryTest, DuplicateRowsOfOneFileDoNotGrowWithEveryRescan) {
  Put("dup.pdf", "same");
  ASSERT_TRUE(library_.ExecuteMediaSQL(InsertStatement(Record("Document", "dup.pdf", "4"))));
  ASSERT_TRUE(library_.ExecuteMediaSQL(InsertStatement(Record("Document", "dup.pdf", "4"))));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(library_.Rescan(0).added, 0);
  EXPECT_EQ(StoredCount("dup.pdf"), 2);
}

TEST_F(MediaLibraryTest, VideoListingShowsResolutionAndDistinctArtists) {
  auto video = [&](const char* name, const char* artist, const char* width) {
    auto values = Record("Video", name, "10");
    values[4] = artist;
    values[9] = width;
    values[10] = "480";
    ASSERT_TRUE(library_.ExecuteMediaSQL(InsertStatement(values)));
  };
  video("b.avi", "Zed", "640");
  video("a.avi", "Abe", "320");
  video("c.avi", "Zed", "640");
  video("d.avi", "", "");
  auto song = Record("Audio", "s.mp3", "1");
  song[4] = "Audio Only";
  ASSERT_TRUE(library_.ExecuteMediaSQL(InsertStatement(song)));

  const std::vector<TMediaRow> rows = library_.List(2);
  ASSERT_EQ(rows.size(), 4u);
  const auto& columns = MediaColumns(2);
  EXPECT_EQ(columns[6].name, "Resolution");
  EXPECT_EQ(MediaCellText(*Find(rows, "a.avi"), columns[6]), "320 x 480");
  EXPECT_EQ(MediaCellText(*Find(rows, "d.avi"), columns[6]), " x 480");
  EXPECT_EQ(library_.DistinctValues("Video", "fArtist"), (std::vector<std::string>{"Abe", "Zed"}));
  EXPECT_EQ(library_.DistinctValues("Audio", "fArtist"), std::vector<std::string>{"Audio Only"});
  EXPECT_TRUE(library_.DistinctValues("Video", "fArtist; DROP").empty());
}

TEST_F(MediaLibraryTest, TableAndDataFolderAreCreatedWhenMissing) {
  const std::filesystem::path fresh = Root() / "fresh";
  TMediaLibrary library(fresh);
  library.SetLog([](const std::string&) {});
  ASSERT_TRUE(library.EnsureTable());
  EXPECT_TRUE(std::filesystem::exists(fresh / "Data" / "MediaFiles.dat"));
  EXPECT_TRUE(library.EnsureTable());  // an existing table is kept
  EXPECT_TRUE(library.ExecuteMediaSQL(InsertStatement(Record("Audio", "x.mp3", "1"))));
  EXPECT_TRUE(library.EnsureTable());
  EXPECT_EQ(library.ListRecords(0).size(), 1u);
  // No Downloads/ folder: an empty scan, reported.
  EXPECT_EQ(library.Rescan(0).fileCount, 0);
}

// The same library code with its table inside one single-file database.
TEST_F(MediaLibraryTest, LibraryWorksInASingleFileDatabase) {
  const std::filesystem::path storeFile = Root() / "library.vdb";
  TVazuDatabase store;
  store.SetDatabaseName("LibraryStore");
  store.SetDatabaseFileName(storeFile.string());
  store.Open();
  TMediaLibrary library(Root());
  library.UseDatabase("LibraryStore");
  library.SetLog([this](const std::string& line) { log_.push_back(line); });
  ASSERT_TRUE(library.EnsureTable());
  Put("He said \"hi\".mp3", TaggedMp3("Quoted", "Someone"));
  Put("notes.pdf", "%PDF-1.4");
  EXPECT_EQ(library.Rescan(0).added, 2);
  EXPECT_EQ(library.Rescan(0).known, 2);
  EXPECT_EQ(library.Rename("notes.pdf", "kept.pdf"), TFileChange::kDone);
  EXPECT_EQ(library.Delete("He said \"hi\".mp3"), TFileChange::kDone);
  store.Close();
  ASSERT_TRUE(std::filesystem::is_regular_file(storeFile));

  store.Open();
  const std::vector<TMediaRow> rows = library.List(0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].fileName, "kept.pdf");
  EXPECT_EQ(rows[0].Detail(TMediaDetail::kTitle), "notes");
  EXPECT_TRUE(log_.empty()) << log_.front();
  store.Close();
}

}  // namespace
}  // namespace velmora
