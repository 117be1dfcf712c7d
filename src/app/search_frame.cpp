#include "app/search_frame.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <optional>

#include "app/caption_panel.h"
#include "app/dialogs.h"
#include "app/search_history_ui.h"
#include "app/shared_state.h"

namespace velmora {
namespace {

constexpr int kHistoryDropDownLines = 20;
constexpr int kDownloadTag = 6;
constexpr int kMediaTypeMinWidth = 100;
constexpr int kTagColumn = static_cast<int>(TResultColumn::kTag);

bool IsEnterKey(QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

void ShowHint(QWidget* parent, const char* text) {
  ShowMessageBox(parent, QString::fromLatin1(text), QString::fromLatin1(kMessageCaption),
                 QMessageBox::Information, QMessageBox::Ok);
}

}  // namespace

const std::vector<double>& TfraSearch::ResultColumnWidths() {
  static const std::vector<double> widths = {90, 0.6, 0.4, 100, 100, 0};
  return widths;
}

TfraSearch::TfraSearch(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fraSearch"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* query_caption = new TCaptionPanel(QStringLiteral(" Search Query"), this);
  query_caption->setObjectName(QStringLiteral("pnlInfo01"));
  layout->addWidget(query_caption);

  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(6, 6, 6, 6);
  row->setSpacing(6);
  cmbSearchKeys = new QComboBox(bar);
  cmbSearchKeys->setObjectName(QStringLiteral("cmbSearchKeys"));
  cmbSearchKeys->setEditable(true);
  cmbSearchKeys->setInsertPolicy(QComboBox::NoInsert);
  cmbSearchKeys->setMaxVisibleItems(kHistoryDropDownLines);
  cmbSearchKeys->setMinimumWidth(160);
  cmbSearchKeys->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  cmbMediaType = new QComboBox(bar);
  cmbMediaType->setObjectName(QStringLiteral("cmbMediaType"));
  cmbMediaType->setToolTip(QStringLiteral("Choose your media type"));
  cmbMediaType->addItems({QStringLiteral("All Media Types"), QStringLiteral("Audio"),
                          QStringLiteral("Video"), QStringLiteral("Images"),
                          QStringLiteral("Documents"), QStringLiteral("Software")});
  cmdSearch = new QPushButton(QStringLiteral("Search Now"), bar);
  cmdSearch->setObjectName(QStringLiteral("cmdSearch"));
  cmdSearch->setEnabled(false);
  txtFindInResults = new QLineEdit(bar);
  txtFindInResults->setObjectName(QStringLiteral("txtFindInResults"));
  txtFindInResults->setPlaceholderText(QStringLiteral("Find in results"));
  txtFindInResults->setMinimumWidth(100);
  txtFindInResults->setMaximumWidth(200);
  cmdFindInResults = new QPushButton(QStringLiteral("Find"), bar);
  cmdFindInResults->setObjectName(QStringLiteral("cmdFindInResults"));
  cmdFindInResults->setToolTip(QStringLiteral("Find keywords in your search results"));
  cmdFindInResults->setEnabled(false);
  row->addWidget(cmbSearchKeys, 3);
  row->addWidget(cmbMediaType);
  row->addWidget(cmdSearch);
  row->addSpacing(12);
  row->addStretch(1);
  row->addWidget(txtFindInResults, 2);
  row->addWidget(cmdFindInResults);
  layout->addWidget(bar);

  auto* results_caption = new TCaptionPanel(QStringLiteral(" Search Results"), this);
  results_caption->setObjectName(QStringLiteral("pnlInfo02"));
  layout->addWidget(results_caption);

  lvwSearchResults = new TSearchResultList(this);
  lvwSearchResults->setObjectName(QStringLiteral("lvwSearchResults"));
  lvwSearchResults->setModel(&page_.Model());
  lvwSearchResults->SetColumnMinWidth(0, kMediaTypeMinWidth);
  lvwSearchResults->setColumnHidden(kTagColumn, true);
  layout->addWidget(lvwSearchResults, 1);

  popSearch = new QMenu(this);
  popSearch->setObjectName(QStringLiteral("popSearch"));
  QAction* download = popSearch->addAction(QStringLiteral("Download"));
  download->setData(kDownloadTag);
  popSearch->addSeparator();
  connect(download, &QAction::triggered, this, [this] { emit actionTriggered(kDownloadTag); });
  connect(lvwSearchResults, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    popSearch->popup(lvwSearchResults->viewport()->mapToGlobal(pos));
  });
  connect(lvwSearchResults, &QAbstractItemView::doubleClicked, this,
          [this] { DownloadSelected(); });
  connect(lvwSearchResults->header(), &QHeaderView::sectionClicked, this,
          &TfraSearch::lvwSearchResultsColumnClick);
  connect(cmdSearch, &QPushButton::clicked, this, &TfraSearch::cmdSearchClick);
  connect(cmdFindInResults, &QPushButton::clicked, this, &TfraSearch::cmdFindInResultsClick);
  connect(txtFindInResults, &QLineEdit::textChanged, this,
          [this] { cmdFindInResults->setText(QStringLiteral("Find")); });

  tmrShowResults.setSingleShot(true);
  tmrShowResults.setInterval(kFlushIntervalMs);
  connect(&tmrShowResults, &QTimer::timeout, this, [this] { page_.Model().Flush(); });

  cmbSearchKeys->installEventFilter(this);
  if (cmbSearchKeys->lineEdit() != nullptr) cmbSearchKeys->lineEdit()->installEventFilter(this);
  txtFindInResults->installEventFilter(this);
}

TfraSearch::~TfraSearch() {
  // The model dies with page_, before the list (a child widget) goes.
  lvwSearchResults->setModel(nullptr);
}

void TfraSearch::InitSearchPage() {
  cmbMediaType->setCurrentIndex(0);
  FillHistoryCombo(*cmbSearchKeys);
  cmbSearchKeys->setEditText(QLatin1String(kSearchPromptText));
  page_.ResetSort();
  lvwSearchResults->header()->setSortIndicatorShown(false);
}

void TfraSearch::SetCore(net::TGnucDNACore* core) {
  page_.SetCore(core);
}

bool TfraSearch::eventFilter(QObject* watched, QEvent* event) {
  const bool query_box = watched == cmbSearchKeys || watched == cmbSearchKeys->lineEdit();
  // Entering the query box clears the prompt text.
  if (query_box && event->type() == QEvent::FocusIn &&
      cmbSearchKeys->currentText() == QLatin1String(kSearchPromptText)) {
    cmbSearchKeys->setEditText(QString());
  }
  if (query_box && IsEnterKey(event)) {
    cmdSearchClick();
    return true;
  }
  if (watched == txtFindInResults && IsEnterKey(event)) {
    cmdFindInResultsClick();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TfraSearch::cmdSearchClick() {
  if (!SharedStateReady()) return;
  if (TSearchPage::IsPrompt(cmbSearchKeys->currentText())) cmbSearchKeys->setEditText(QString());
  TSharedState& shared = SharedState();
  const TSearchPage::TSearchRequest request{cmbSearchKeys->currentText(),
                                            cmbMediaType->currentIndex(),
                                            shared.options->FilterVirusFiles,
                                            shared.options->UseSearchHistory};
  std::optional<TSearchPage::TSearchOutcome> outcome;
  try {
    outcome = page_.SearchClick(request, shared.current_search_id, [this](const QString& text) {
      AddToSearchHistory(*cmbSearchKeys, text);
    });
  } catch (const std::exception&) {
    // The core failed part-way; the list shows whatever the page got to.
  }
  if (outcome == TSearchPage::TSearchOutcome::kEmptyQuery) {
    ShowHint(this, kEmptyQueryMessage);
    return;
  }
  tmrShowResults.stop();
  cmdFindInResults->setEnabled(page_.Model().RowCount() > 0);
  emit statusTextChanged(kStatusPanel, page_.StatusText());
  if (outcome == TSearchPage::TSearchOutcome::kRiskyFilesFiltered) {
    ShowHint(this, kRiskyFilesMessage);
  }
}

void TfraSearch::AddResult(std::int32_t searchId, std::int32_t resultId) {
  if (!SharedStateReady()) return;
  try {
    const TSharedState& shared = SharedState();
    if (!page_.AddResult(searchId, resultId, *shared.search_filter, shared.current_search_id)) {
      return;
    }
  } catch (const std::exception&) {
    return;
  }
  if (!tmrShowResults.isActive()) tmrShowResults.start();
  ResultCountChanged();
}

void TfraSearch::UpdateResult(std::int32_t searchId, std::int32_t resultId) {
  try {
    page_.UpdateResult(searchId, resultId);
  } catch (const std::exception&) {
    // The row keeps what it showed.
  }
}

void TfraSearch::ResultCountChanged() {
  emit statusTextChanged(kStatusPanel, page_.StatusText());
  if (!cmdFindInResults->isEnabled()) cmdFindInResults->setEnabled(true);
}

void TfraSearch::DownloadSelected() {
  const int row = lvwSearchResults->SelectedRow();
  if (row < 0) return;
  try {
    if (const auto download = page_.DownloadRow(row)) emit downloadStarted(*download);
  } catch (const std::exception&) {
    // No download started; the Transfers page gets no row.
  }
}

void TfraSearch::cmdFindInResultsClick() {
  const QString needle = TSearchPage::FindNeedle(txtFindInResults->text());
  if (needle.isEmpty()) {
    ShowHint(this, kEmptyFindMessage);
  } else {
    const bool from_top = cmdFindInResults->text() == QLatin1String("Find");
    const int start = from_top ? 0 : lvwSearchResults->SelectedRow() + 1;
    const int row = page_.FindInResults(needle, start);
    if (row >= 0) {
      lvwSearchResults->SelectRow(row);
      // The row just above the match goes to the top, so the match shows with
      // its neighbour above it.
      if (row > 0) {
        lvwSearchResults->scrollTo(page_.Model().index(row - 1, 0),
                                   QAbstractItemView::PositionAtTop);
      }
      cmdFindInResults->setText(QStringLiteral("Find Next"));
    }
  }
  lvwSearchResults->setFocus();
}

void TfraSearch::lvwSearchResultsColumnClick(int column) {
  page_.ColumnClick(column);
  QHeaderView* header = lvwSearchResults->header();
  header->setSortIndicatorShown(true);
  header->setSortIndicator(column, page_.SortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

}  // namespace velmora
