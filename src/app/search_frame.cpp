#include "app/search_frame.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/caption_panel.h"
#include "app/report_list.h"
#include "app/search_history_ui.h"

namespace velmora {
namespace {

constexpr int kHistoryDropDownLines = 20;
constexpr int kDownloadTag = 6;
constexpr int kMediaTypeMinWidth = 100;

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

  lvwSearchResults = new TReportList(this);
  lvwSearchResults->setObjectName(QStringLiteral("lvwSearchResults"));
  lvwSearchResults->SetColumns({QStringLiteral("Media Type"), QStringLiteral("File Name"),
                                QStringLiteral("Artist"), QStringLiteral("Size"),
                                QStringLiteral("Hosts"), QStringLiteral("Tag")});
  lvwSearchResults->SetColumnMinWidth(0, kMediaTypeMinWidth);
  lvwSearchResults->setContextMenuPolicy(Qt::CustomContextMenu);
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
  connect(lvwSearchResults, &QTreeWidget::itemDoubleClicked, this,
          [this] { emit actionTriggered(kDownloadTag); });

  cmbSearchKeys->installEventFilter(this);
  if (cmbSearchKeys->lineEdit() != nullptr) cmbSearchKeys->lineEdit()->installEventFilter(this);
}

void TfraSearch::InitSearchPage() {
  cmbMediaType->setCurrentIndex(0);
  FillHistoryCombo(*cmbSearchKeys);
  cmbSearchKeys->setEditText(QLatin1String(kSearchPrompt));
}

bool TfraSearch::eventFilter(QObject* watched, QEvent* event) {
  // Entering the query box clears the prompt text.
  if (event->type() == QEvent::FocusIn &&
      (watched == cmbSearchKeys || watched == cmbSearchKeys->lineEdit()) &&
      cmbSearchKeys->currentText() == QLatin1String(kSearchPrompt)) {
    cmbSearchKeys->setEditText(QString());
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velmora

namespace velmora {

void TfraSearch::SetCore(net::TGnucDNACore* /*core*/) {}
void TfraSearch::AddResult(std::int32_t /*searchId*/, std::int32_t /*resultId*/) {}
void TfraSearch::UpdateResult(std::int32_t /*searchId*/, std::int32_t /*resultId*/) {}
void TfraSearch::DownloadSelected() {}

}  // namespace velmora
