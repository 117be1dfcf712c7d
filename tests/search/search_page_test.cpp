#include "search/search_page.h"

#include <QPersistentModelIndex>

#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "net/core_factory.h"
#include "net/scripted_core.h"
#include "search/peer_text.h"
#include "search/search_filter.h"
#include "search/search_history.h"

namespace velmora {
namespace {

using net::ScriptedCoreState;
using Outcome = TSearchPage::TSearchOutcome;

class SearchPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scripted_ = net::makeScriptedCore(state_);
    core_.Core = scripted_;
    core_.Search = scripted_->GetSearch();
    core_.Meta = scripted_->GetMeta();
    page_.SetCore(&core_);
    state_->calls.clear();
  }

  // Starts a search of "q" for the media type; the scripted core gives ID 0.
  void Start(int media_type = 0) {
    ASSERT_EQ(page_.SearchClick({QStringLiteral("q"), media_type, false, false}, current_, {}),
              Outcome::kStarted);
  }
  void PutResult(std::int32_t id, const QString& name, std::int32_t size, QString artist = {},
                 std::int32_t hosts = 1) {
    ScriptedCoreState::Result result;
    result.name = name;
    result.size = size;
    result.hosts = hosts;
    result.schema = net::kSchemaAudio;
    if (!artist.isEmpty()) result.attributes[net::kAttributeArtist] = artist;
    state_->results[{current_, id}] = result;
  }
  bool Add(std::int32_t id) { return page_.AddResult(current_, id, filter_, current_); }
  QStringList Column(TResultColumn column) const {
    QStringList texts;
    for (int row = 0; row < page_.Model().RowCount(); ++row)
      texts << page_.Model().Row(row).ColumnText(static_cast<int>(column));
    return texts;
  }

  std::shared_ptr<ScriptedCoreState> state_ = std::make_shared<ScriptedCoreState>();
  std::shared_ptr<net::ScriptedCore> scripted_;
  net::TGnucDNACore core_;
  TSearchPage page_;
  TSearchFilter filter_{kFilterMinNameLength, kFilterMaxNameLength, kFilterMinSize,
                        kFilterMaxSize};
  std::int32_t current_ = kNoSearchId;
};

struct SearchCase {
  const char* query;
  int media_type;
  bool virus_filter;
  bool history;
  Outcome outcome;
  QStringList calls;  // with a search 3 running before the click
  std::int32_t current_after;
  QStringList history_after;
};

TEST_F(SearchPageTest, SearchClickFollowsItsSteps) {
  const SearchCase cases[] = {
      // The query goes out and into the history as typed, spaces and all.
      {" beatles ", 1, false, true, Outcome::kStarted,
       {"SearchEnd(3)", "SearchStart( beatles )"}, 0, {" beatles "}},
      {"beatles", 0, false, false, Outcome::kStarted, {"SearchEnd(3)", "SearchStart(beatles)"},
       0, {}},
      // The prompt check trims; the prompt itself is no query.
      {"  Enter your search keys ", 0, false, true, Outcome::kEmptyQuery, {}, 3, {}},
      {"", 0, false, true, Outcome::kEmptyQuery, {}, 3, {}},
      // Software with the virus filter on: the old search ends, nothing starts.
      {"setup", 5, true, true, Outcome::kRiskyFilesFiltered, {"SearchEnd(3)"}, 3, {}},
      {"setup", 4, true, true, Outcome::kStarted, {"SearchEnd(3)", "SearchStart(setup)"}, 0,
       {"setup"}},
      {"setup", 5, false, true, Outcome::kStarted, {"SearchEnd(3)", "SearchStart(setup)"}, 0,
       {"setup"}},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.query);
    state_->calls.clear();
    state_->nextSearchId = 0;
    current_ = 3;
    page_.Model().Append({3, 1, "Audio", "old.mp3", "unknown", 5, 1});
    TSearchHistory history;
    const Outcome outcome =
        page_.SearchClick({QString::fromUtf8(c.query), c.media_type, c.virus_filter, c.history},
                          current_, [&](const QString& text) { history.Add(text.toStdString()); });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(state_->calls, c.calls);
    EXPECT_EQ(current_, c.current_after);
    QStringList entries;
    for (const auto& entry : history.Entries()) entries << QString::fromStdString(entry);
    EXPECT_EQ(entries, c.history_after);
    const bool emptied = outcome != Outcome::kEmptyQuery;
    EXPECT_EQ(page_.Model().RowCount(), emptied ? 0 : 1);
    EXPECT_EQ(page_.StatusText(), emptied ? " Search results: 0" : " Search results: 1");
    page_.Model().Clear();
  }
}

TEST_F(SearchPageTest, HistoryKeepsTwentySearchesAndExistingEntriesStayPut) {
  TSearchHistory history;
  auto search = [&](const QString& text) {
    page_.SearchClick({text, 0, false, true}, current_,
                      [&](const QString& entry) { history.Add(entry.toStdString()); });
  };
  for (int i = 1; i <= 21; ++i) search(QStringLiteral("query %1").arg(i));
  ASSERT_EQ(history.Size(), 20u);
  EXPECT_EQ(history.Entries().front(), "query 21");
  EXPECT_EQ(history.Entries().back(), "query 2");  // the first one went
  search(QStringLiteral("QUERY 10"));
  EXPECT_EQ(history.Entries().front(), "query 21");
  EXPECT_EQ(history.Size(), 20u);
  EXPECT_EQ(current_, 21);  // it was still searched
}

struct ResultCase {
  const char* label;
  int media_type;
  QString name;
  std::int32_t size;
  bool shown;
  QString type_caption;
  QString shown_name;
};

TEST_F(SearchPageTest, ResultsAreJudgedByMediaTypeFilterAndSafety) {
  const QString long_name = QString(5000, u'x') + QStringLiteral(".mp3");
  const ResultCase cases[] = {
      {"audio kept", 1, "song.MP3", 10, true, " Audio", "song.MP3"},
      {"video under audio", 1, "movie.avi", 10, false, {}, {}},
      {"unknown type under all", 0, "notes.xyz", 10, true, " Other", "notes.xyz"},
      {"no extension under all", 0, "README", 10, true, " Other", "README"},
      {"image under images", 3, "photo.JPEG", 10, true, " Image", "photo.JPEG"},
      {"filter: empty file", 0, "song.mp3", 0, false, {}, {}},
      {"filter: short name", 0, "b.mp", 10, false, {}, {}},
      {"2 GB and more arrive negative", 0, "huge.iso", INT32_MIN, false, {}, {}},
      {"empty name", 0, "", 10, false, {}, {}},
      {"largest size", 0, "big.iso", INT32_MAX, true, " Software", "big.iso"},
      {"markup stays text", 0, "<b>bold</b>.mp3", 10, true, " Audio", "<b>bold</b>.mp3"},
      {"line breaks and escapes", 0, "a\nb\r\x1b[31m.mp3", 10, true, " Audio",
       QStringLiteral("a\uFFFDb\uFFFD\uFFFD[31m.mp3")},
      {"direction override", 0, QStringLiteral("evil\u202Egpj.exe"), 10, true, " Software",
       QStringLiteral("evil\uFFFDgpj.exe")},
      {"very long name", 0, long_name, 10, true, " Audio",
       QString(kMaxPeerTextLength - 1, u'x') + QChar(u'\u2026')},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.label);
    state_->nextSearchId = 0;
    Start(c.media_type);
    PutResult(7, c.name, c.size);
    EXPECT_EQ(Add(7), c.shown);
    ASSERT_EQ(page_.Model().RowCount(), c.shown ? 1 : 0);
    if (!c.shown) continue;
    EXPECT_EQ(Column(TResultColumn::kMediaType), QStringList{c.type_caption});
    EXPECT_EQ(Column(TResultColumn::kFileName), QStringList{c.shown_name});
    EXPECT_EQ(Column(TResultColumn::kSize), QStringList{QString::number(c.size)});
    EXPECT_EQ(Column(TResultColumn::kTag), QStringList{"7"});
  }
}

TEST_F(SearchPageTest, ResultsOfAnEndedSearchAndFailingLookupsAddNothing) {
  Start();
  PutResult(1, "song.mp3", 10);
  state_->results[{5, 1}] = state_->results[{0, 1}];
  EXPECT_FALSE(page_.AddResult(5, 1, filter_, current_));
  // With no search running every result is taken (the search ID is not known).
  EXPECT_TRUE(page_.AddResult(5, 1, filter_, kNoSearchId));

  state_->failing.insert(QStringLiteral("ResultFileSize"));
  EXPECT_THROW(Add(1), std::exception);
  EXPECT_EQ(page_.Model().RowCount(), 1);
  page_.SetCore(nullptr);
  EXPECT_FALSE(Add(1));
}

TEST_F(SearchPageTest, ArtistArrivesLaterAndHostsFollowUpdates) {
  Start();
  PutResult(1, "track.mp3", 10, {}, 1);
  PutResult(2, "other.mp3", 10, QStringLiteral("Band"), 1);
  ASSERT_TRUE(Add(1));
  ASSERT_TRUE(Add(2));
  EXPECT_EQ(Column(TResultColumn::kArtist), (QStringList{"unknown", "Band"}));

  state_->results[{0, 1}].attributes[net::kAttributeArtist] = QStringLiteral("Late\nArtist");
  state_->results[{0, 1}].hosts = 4;
  state_->results[{0, 2}].attributes[net::kAttributeArtist] = QStringLiteral("Changed");
  EXPECT_TRUE(page_.UpdateResult(0, 1));
  EXPECT_TRUE(page_.UpdateResult(0, 2));  // a known artist is kept
  EXPECT_EQ(Column(TResultColumn::kArtist), (QStringList{QStringLiteral("Late\uFFFDArtist"), "Band"}));
  EXPECT_EQ(Column(TResultColumn::kHosts), (QStringList{"4", "1"}));

  state_->calls.clear();
  EXPECT_FALSE(page_.UpdateResult(0, 99));
  EXPECT_TRUE(state_->calls.isEmpty());
}

TEST_F(SearchPageTest, AttributeNamesCompareWithoutAsciiCase) {
  Start();
  PutResult(1, "track.mp3", 10);
  state_->results[{0, 1}].schema = 9;
  state_->results[{0, 1}].attributes = {{4, "Somebody"}, {5, "Other"}};
  state_->schemas[9] = {{3, "title"}, {4, "ARTIST"}, {5, "artist"}};
  EXPECT_EQ(page_.LookupResultAttribute(0, 1, QStringLiteral("artist")), "Somebody");
  EXPECT_EQ(page_.LookupResultAttribute(0, 1, QStringLiteral("album")), "");
  state_->schemas[9] = {{4, QStringLiteral("\u0130rtist")}};  // not ASCII: no match
  EXPECT_EQ(page_.LookupResultAttribute(0, 1, QStringLiteral("irtist")), "");
}

TEST_F(SearchPageTest, ColumnClicksSortNumbersByValueAndNamesWithoutCase) {
  Start();
  const std::pair<const char*, std::int32_t> rows[] = {
      {"b-song.mp3", 10}, {"A-song.mp3", 2}, {"c-song.avi", 100}, {"B-song.mp3", 2}};
  for (int i = 0; i < 4; ++i) {
    PutResult(i, rows[i].first, rows[i].second);
    ASSERT_TRUE(Add(i));
  }
  page_.Model().Flush();
  const QPersistentModelIndex selected = page_.Model().index(2, 1);  // c-song.avi

  page_.ColumnClick(static_cast<int>(TResultColumn::kSize));
  EXPECT_EQ(Column(TResultColumn::kSize), (QStringList{"2", "2", "10", "100"}));
  EXPECT_EQ(Column(TResultColumn::kTag), (QStringList{"1", "3", "0", "2"}));  // stable
  EXPECT_EQ(selected.row(), 3);
  page_.ColumnClick(static_cast<int>(TResultColumn::kSize));
  EXPECT_TRUE(page_.SortDescending());
  EXPECT_EQ(Column(TResultColumn::kSize), (QStringList{"100", "10", "2", "2"}));

  page_.ColumnClick(static_cast<int>(TResultColumn::kFileName));  // another column: ascending
  EXPECT_FALSE(page_.SortDescending());
  EXPECT_EQ(Column(TResultColumn::kFileName),
            (QStringList{"A-song.mp3", "b-song.mp3", "B-song.mp3", "c-song.avi"}));
  page_.ColumnClick(static_cast<int>(TResultColumn::kMediaType));
  EXPECT_EQ(Column(TResultColumn::kMediaType),
            (QStringList{" Audio", " Audio", " Audio", " Video"}));
  const QStringList before = Column(TResultColumn::kTag);
  page_.ColumnClick(static_cast<int>(TResultColumn::kTag));  // all equal: order kept
  EXPECT_EQ(Column(TResultColumn::kTag), before);

  // Later results are appended at the end of a sorted list, and still found.
  PutResult(9, "a-first.mp3", 1);
  ASSERT_TRUE(Add(9));
  EXPECT_EQ(page_.Model().RowCount() - 1, page_.Model().FindRow(0, 9));
  EXPECT_EQ(page_.Model().FindRow(0, 2), 3);
}

TEST(SearchResultRow, NumericComparisonNeverOverflows) {
  TSearchResultRow low;
  TSearchResultRow high;
  low.size = INT32_MIN;
  high.size = INT32_MAX;
  EXPECT_LT(CompareResultRows(low, high, static_cast<int>(TResultColumn::kSize)), 0);
  EXPECT_GT(CompareResultRows(high, low, static_cast<int>(TResultColumn::kSize)), 0);
}

TEST_F(SearchPageTest, FindLooksThroughTheVisibleColumnsFromTheStartRow) {
  Start();
  PutResult(1, "Intro.avi", 12345, QStringLiteral("Band"), 1);
  PutResult(2, "Second.MP3", 10, {}, 777);
  PutResult(6, "third.mp3", 10);
  for (int id : {1, 2, 6}) ASSERT_TRUE(Add(id));
  struct FindCase {
    const char* find_text;
    int start_row;
    int found;
  };
  const FindCase cases[] = {
      {" MP3 ", 0, 1}, {"mp3", 2, 2},      {"mp3", 3, -1},     {"2345", 0, 0},  // size column
      {" audio", 0, 1}, {"777", 0, 1},     {"band", 1, -1},    {"unknown", 0, 1},
      {"   ", 0, -1},    {"mp3", -5, 1},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.find_text);
    EXPECT_EQ(page_.FindInResults(TSearchPage::FindNeedle(c.find_text), c.start_row), c.found);
  }
  // The hidden result ID column is not searched.
  EXPECT_EQ(page_.FindInResults(QStringLiteral("6"), 2), -1);
  EXPECT_EQ(page_.Model().PendingCount(), 0);
}

TEST_F(SearchPageTest, EveryDownloadStartsItsOwnDownload) {
  Start();
  PutResult(4, "song.mp3", 10);
  ASSERT_TRUE(Add(4));
  state_->calls.clear();
  const auto first = page_.DownloadRow(0);
  const auto second = page_.DownloadRow(0);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(state_->calls, (QStringList{"ResultDownload(0,4)", "ResultDownload(0,4)"}));
  EXPECT_FALSE(page_.DownloadRow(1));
  EXPECT_FALSE(page_.DownloadRow(-1));
  page_.SetCore(nullptr);
  EXPECT_FALSE(page_.DownloadRow(0));
}

TEST(SearchResultsModel, RowsReachViewsInBatchesAndTheListIsBounded) {
  TSearchResultsModel model;
  int inserted_batches = 0;
  QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) {
                     ++inserted_batches;
                     EXPECT_EQ(first, 0);
                     EXPECT_EQ(last, 99);
                   });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(model.Append({0, i, "Audio", "x.mp3", "unknown", 1, 1}));
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.RowCount(), 100);
  model.SetHosts(50, 9);  // a pending row changes quietly
  model.Flush();
  model.Flush();
  EXPECT_EQ(inserted_batches, 1);
  EXPECT_EQ(model.rowCount(), 100);
  EXPECT_EQ(model.data(model.index(50, 4)).toString(), "9");
  EXPECT_EQ(model.headerData(5, Qt::Horizontal).toString(), "Tag");

  for (int i = 100; i < TSearchResultsModel::kMaxRows; ++i)
    ASSERT_TRUE(model.Append({0, i, "Audio", "x.mp3", "unknown", 1, 1}));
  EXPECT_FALSE(model.Append({0, -1, "Audio", "x.mp3", "unknown", 1, 1}));
  EXPECT_EQ(model.FindRow(0, -1), -1);
}

}  // namespace
}  // namespace velmora
