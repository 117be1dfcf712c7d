#include "app/search_frame.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "app/search_history_ui.h"
#include "app/shared_state.h"
#include "app_fixture.h"
#include "net/core_factory.h"
#include "net/scripted_core.h"

namespace velmora {
namespace {

using net::ScriptedCoreState;

class SearchFrameTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Init();
    scripted_ = net::makeScriptedCore(state_);
    core_.Core = scripted_;
    core_.Search = scripted_->GetSearch();
    core_.Meta = scripted_->GetMeta();
    frame_ = std::make_unique<TfraSearch>();
    frame_->resize(900, 500);
    frame_->InitSearchPage();
    frame_->SetCore(&core_);
    frame_->cmdSearch->setEnabled(true);
    frame_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    state_->calls.clear();
  }
  void TearDown() override {
    frame_.reset();
    AppFixture::TearDown();
  }

  void Search(const QString& text, int media_type = 0) {
    frame_->cmbSearchKeys->setEditText(text);
    frame_->cmbMediaType->setCurrentIndex(media_type);
    frame_->cmdSearch->click();
  }
  // Raises the result as the core's event would, then lets the list show it.
  void Arrive(std::int32_t id, const QString& name, std::int32_t size, std::int32_t hosts = 1) {
    ScriptedCoreState::Result result;
    result.name = name;
    result.size = size;
    result.hosts = hosts;
    state_->results[{SharedState().current_search_id, id}] = result;
    frame_->AddResult(SharedState().current_search_id, id);
  }
  void ShowArrived() {
    QTRY_COMPARE(frame_->Page().Model().PendingCount(), 0);
  }
  QString Cell(int row, TResultColumn column) const {
    const auto* model = frame_->lvwSearchResults->model();
    return model->data(model->index(row, static_cast<int>(column))).toString();
  }
  void DoubleClickRow(int row) {
    auto* list = frame_->lvwSearchResults;
    const QRect rect = list->visualRect(list->model()->index(row, 1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  }

  std::shared_ptr<ScriptedCoreState> state_ = std::make_shared<ScriptedCoreState>();
  std::shared_ptr<net::ScriptedCore> scripted_;
  net::TGnucDNACore core_;
  std::unique_ptr<TfraSearch> frame_;
};

TEST_F(SearchFrameTest, SearchNowStartsTheTypedQueryAndKeepsItInTheHistory) {
  QSignalSpy status(frame_.get(), &TfraSearch::statusTextChanged);
  Search(QStringLiteral(" two words "), 1);
  EXPECT_EQ(state_->calls, QStringList{"SearchStart( two words )"});
  EXPECT_EQ(SharedState().current_search_id, 0);
  ASSERT_EQ(frame_->cmbSearchKeys->count(), 1);
  EXPECT_EQ(frame_->cmbSearchKeys->itemText(0), " two words ");
  ASSERT_EQ(status.count(), 1);
  EXPECT_EQ(status.at(0).at(0).toInt(), 2);
  EXPECT_EQ(status.at(0).at(1).toString(), " Search results: 0");

  // Enter in the query box searches again and is swallowed; the old search ends.
  QTest::keyClick(frame_->cmbSearchKeys->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(state_->calls.mid(1), (QStringList{"SearchEnd(0)", "SearchStart( two words )"}));
  EXPECT_TRUE(boxes_.isEmpty());
}

TEST_F(SearchFrameTest, HintsForAnEmptyQueryAndForFilteredSoftware) {
  frame_->cmbSearchKeys->setEditText(QStringLiteral("Enter your search keys"));
  frame_->cmdSearch->click();
  EXPECT_EQ(frame_->cmbSearchKeys->currentText(), "");
  EXPECT_TRUE(state_->calls.isEmpty());

  Search(QStringLiteral("tool"));
  Arrive(1, QStringLiteral("tool.zip"), 5);
  SharedState().options->FilterVirusFiles = true;
  Search(QStringLiteral("setup"), 5);
  EXPECT_EQ(boxes_, (QStringList{"Message: Please enter one or more keywords and try again.",
                                 "Message: Most files will be filtered because your virus filter "
                                 "is active. You can change this option in the Options dialog."}));
  EXPECT_EQ(state_->calls.last(), "SearchEnd(0)");
  EXPECT_EQ(SharedState().current_search_id, 0);
  EXPECT_EQ(frame_->lvwSearchResults->model()->rowCount(), 0);
  EXPECT_FALSE(frame_->cmdFindInResults->isEnabled());
}

TEST_F(SearchFrameTest, ResultsShowAsPlainTextInBatches) {
  QSignalSpy status(frame_.get(), &TfraSearch::statusTextChanged);
  Search(QStringLiteral("song"));
  Arrive(1, QStringLiteral("<b>loud</b> &amp; song.mp3"), 12345, 3);
  Arrive(2, QStringLiteral("clip.avi"), 9);
  Arrive(3, QStringLiteral("empty.mp3"), 0);  // filtered: 0 bytes
  state_->failing.insert(QStringLiteral("ResultFileName"));
  Arrive(4, QStringLiteral("broken.mp3"), 9);  // the core fails: dropped
  state_->failing.clear();
  EXPECT_EQ(status.last().at(1).toString(), " Search results: 2");
  EXPECT_TRUE(frame_->cmdFindInResults->isEnabled());
  ShowArrived();
  ASSERT_EQ(frame_->lvwSearchResults->model()->rowCount(), 2);
  EXPECT_EQ(Cell(0, TResultColumn::kMediaType), " Audio");
  EXPECT_EQ(Cell(0, TResultColumn::kFileName), "<b>loud</b> &amp; song.mp3");
  EXPECT_EQ(Cell(0, TResultColumn::kArtist), "unknown");
  EXPECT_EQ(Cell(0, TResultColumn::kSize), "12345");
  EXPECT_EQ(Cell(0, TResultColumn::kHosts), "3");
  EXPECT_EQ(Cell(1, TResultColumn::kTag), "2");
  EXPECT_TRUE(frame_->lvwSearchResults->isColumnHidden(static_cast<int>(TResultColumn::kTag)));

  state_->results[{0, 2}].hosts = 8;
  state_->results[{0, 2}].schema = net::kSchemaVideo;
  state_->results[{0, 2}].attributes[net::kAttributeArtist] = QStringLiteral("Director");
  frame_->UpdateResult(0, 2);
  EXPECT_EQ(Cell(1, TResultColumn::kArtist), "Director");
  EXPECT_EQ(Cell(1, TResultColumn::kHosts), "8");

  // Odd rows are pale blue (colour value 16775408).
  EXPECT_TRUE(frame_->lvwSearchResults->alternatingRowColors());
  EXPECT_EQ(frame_->lvwSearchResults->palette().color(QPalette::AlternateBase),
            QColor(240, 248, 255));
}

TEST_F(SearchFrameTest, DoubleClickStartsOneDownloadEachTime) {
  QSignalSpy started(frame_.get(), &TfraSearch::downloadStarted);
  QSignalSpy actions(frame_.get(), &TfraSearch::actionTriggered);
  Search(QStringLiteral("song"));
  Arrive(5, QStringLiteral("first.mp3"), 10);
  Arrive(6, QStringLiteral("second.mp3"), 10);
  ShowArrived();
  frame_->DownloadSelected();  // nothing selected
  EXPECT_EQ(started.count(), 0);

  DoubleClickRow(1);
  DoubleClickRow(1);
  ASSERT_EQ(started.count(), 2);
  EXPECT_NE(started.at(0).at(0).value<std::int32_t>(), started.at(1).at(0).value<std::int32_t>());
  EXPECT_EQ(state_->calls.filter("ResultDownload"),
            (QStringList{"ResultDownload(0,6)", "ResultDownload(0,6)"}));
  EXPECT_EQ(actions.count(), 0);

  // The popup's "Download" is tag 6, run by the main window like the menu item.
  ASSERT_EQ(frame_->popSearch->actions().size(), 2);
  EXPECT_TRUE(frame_->popSearch->actions().at(1)->isSeparator());
  frame_->popSearch->actions().at(0)->trigger();
  ASSERT_EQ(actions.count(), 1);
  EXPECT_EQ(actions.at(0).at(0).toInt(), 6);
  EXPECT_EQ(started.count(), 2);
}

TEST_F(SearchFrameTest, FindAndFindNextWalkDownTheResults) {
  Search(QStringLiteral("x"));
  const QStringList names = {"alpha.avi", "beta.mp3", "gamma.avi", "delta.MP3", "omega.mp3"};
  for (int i = 0; i < names.size(); ++i) Arrive(i, names[i], 10);
  ShowArrived();
  auto* list = frame_->lvwSearchResults;

  frame_->txtFindInResults->setText(QStringLiteral(" MP3"));
  frame_->cmdFindInResults->click();
  EXPECT_EQ(list->SelectedRow(), 1);
  EXPECT_EQ(frame_->cmdFindInResults->text(), "Find Next");
  QTest::keyClick(frame_->txtFindInResults, Qt::Key_Return);  // Enter finds too
  EXPECT_EQ(list->SelectedRow(), 3);
  frame_->cmdFindInResults->click();
  EXPECT_EQ(list->SelectedRow(), 4);
  frame_->cmdFindInResults->click();  // nothing further: nothing changes
  EXPECT_EQ(list->SelectedRow(), 4);
  EXPECT_EQ(frame_->cmdFindInResults->text(), "Find Next");

  // Editing the text starts again from the top.
  frame_->txtFindInResults->setText(QStringLiteral("avi"));
  EXPECT_EQ(frame_->cmdFindInResults->text(), "Find");
  frame_->cmdFindInResults->click();
  EXPECT_EQ(list->SelectedRow(), 0);

  frame_->txtFindInResults->setText(QStringLiteral("  "));
  frame_->cmdFindInResults->click();
  EXPECT_EQ(boxes_.last(),
            "Message: Please enter a string you want to find in your search results.");
  EXPECT_EQ(list->SelectedRow(), 0);
  EXPECT_TRUE(list->hasFocus());
}

TEST_F(SearchFrameTest, FoundRowShowsWithTheRowAboveItAtTheTop) {
  Search(QStringLiteral("x"));
  for (int i = 0; i < 100; ++i) {
    Arrive(i, i == 60 ? QStringLiteral("target.mp3") : QStringLiteral("file %1.avi").arg(i), 10);
  }
  frame_->txtFindInResults->setText(QStringLiteral("target"));
  frame_->cmdFindInResults->click();
  auto* list = frame_->lvwSearchResults;
  EXPECT_EQ(list->SelectedRow(), 60);
  EXPECT_EQ(list->indexAt(QPoint(1, 1)).row(), 59);
}

TEST_F(SearchFrameTest, HeaderClicksSortSizesByValue) {
  Search(QStringLiteral("x"));
  Arrive(1, QStringLiteral("ten.mp3"), 10);
  Arrive(2, QStringLiteral("Two.mp3"), 2);
  Arrive(3, QStringLiteral("hundred.mp3"), 100);
  auto* header = frame_->lvwSearchResults->header();
  const int size = static_cast<int>(TResultColumn::kSize);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(size) + 5, header->height() / 2));
  EXPECT_EQ(frame_->lvwSearchResults->model()->rowCount(), 3);  // sorting shows every row
  EXPECT_EQ(Cell(0, TResultColumn::kSize), "2");
  EXPECT_EQ(Cell(2, TResultColumn::kSize), "100");
  EXPECT_EQ(header->sortIndicatorSection(), size);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  frame_->lvwSearchResultsColumnClick(size);
  EXPECT_EQ(Cell(0, TResultColumn::kSize), "100");
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  frame_->lvwSearchResultsColumnClick(static_cast<int>(TResultColumn::kFileName));
  EXPECT_EQ(Cell(0, TResultColumn::kFileName), "hundred.mp3");
  EXPECT_EQ(Cell(2, TResultColumn::kFileName), "Two.mp3");
}

TEST_F(SearchFrameTest, ColumnsFitTheListWithTheTagHidden) {
  FitListColumns(*frame_->lvwSearchResults, TfraSearch::ResultColumnWidths(), 800);
  auto* list = frame_->lvwSearchResults;
  EXPECT_TRUE(list->isColumnHidden(5));
  EXPECT_EQ(list->VisibleColumnWidth(0), 100);  // 90 raised to the minimum
  EXPECT_GT(list->VisibleColumnWidth(1), list->VisibleColumnWidth(2));
  EXPECT_EQ(list->columnCount(), 6);
}

}  // namespace
}  // namespace velmora
