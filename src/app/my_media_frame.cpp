#include "app/my_media_frame.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMetaMethod>
#include <QResizeEvent>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>

#include "app/app_paths.h"
#include "app/caption_panel.h"
#include "app/dialogs.h"
#include "app/media_properties_form.h"
#include "app/report_list.h"
#include "app/shared_state.h"
#include "app/shell_helpers.h"
#include "media/flag_scope.h"
#include "media/media_columns.h"
#include "media/media_library.h"

namespace velmora {
namespace {

constexpr int kMediaTypeMinWidth = 100;
// How often a long walk lets window messages run.
constexpr std::int64_t kMessagesEveryMs = 50;

enum ActionTag { kLaunch = 1, kDelete = 2, kRename = 3, kLocate = 4, kEditDetails = 5 };

const QString kCaption = QStringLiteral("Velmora");

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int ClampMediaType(int media_type) {
  return media_type >= 0 && media_type < kMediaTypeCount ? media_type : 0;
}

}  // namespace

TMediaColumnLayout TfraMyMedia::ColumnLayout(int media_type) {
  TMediaColumnLayout layout;
  for (const TMediaColumn& column : MediaColumns(media_type)) {
    layout.names << QString::fromLatin1(column.name.data(), static_cast<qsizetype>(column.name.size()));
    layout.widths.push_back(column.width);
    layout.numeric.push_back(column.numeric);
  }
  return layout;
}

TfraMyMedia::TfraMyMedia(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fraMyMedia"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* caption = new TCaptionPanel(QStringLiteral(" My Media"), this);
  caption->setObjectName(QStringLiteral("pnlInfo01"));
  layout->addWidget(caption);
  lvwMyMedia = new TReportList(this);
  lvwMyMedia->setObjectName(QStringLiteral("lvwMyMedia"));
  lvwMyMedia->setContextMenuPolicy(Qt::CustomContextMenu);
  lvwMyMedia->header()->setSectionsClickable(true);
  layout->addWidget(lvwMyMedia, 1);

  popMyMedia = new QMenu(this);
  popMyMedia->setObjectName(QStringLiteral("popMyMedia"));
  auto add = [this](const char* name, const char* caption_text, int tag) {
    QAction* item = popMyMedia->addAction(QString::fromLatin1(caption_text));
    item->setObjectName(QString::fromLatin1(name));
    item->setData(tag);
    connect(item, &QAction::triggered, this, [this, tag] { emit actionTriggered(tag); });
  };
  add("mnuLaunchFile", "Launch File...", kLaunch);
  popMyMedia->addSeparator()->setObjectName(QStringLiteral("mnuSep01"));
  add("mnuDeleteFile", "Delete File", kDelete);
  add("mnuRenameFile", "Rename File...", kRename);
  add("mnuLocateFile", "Locate File...", kLocate);
  popMyMedia->addSeparator()->setObjectName(QStringLiteral("mnuSep02"));
  add("mnuEditFileDetails", "Edit File Details...", kEditDetails);
  connect(lvwMyMedia, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    popMyMedia->popup(lvwMyMedia->viewport()->mapToGlobal(pos));
  });
  connect(lvwMyMedia, &QTreeWidget::itemDoubleClicked, this, [this] { emit actionTriggered(kLaunch); });
  connect(lvwMyMedia->header(), &QHeaderView::sectionClicked, this,
          &TfraMyMedia::lvwMyMediaColumnClick);
  layout_ = ColumnLayout(0);
}

TfraMyMedia::~TfraMyMedia() = default;

TMediaLibrary& TfraMyMedia::Library() {
  if (!library_) {
    const QString root = SharedStateReady()
                             ? SharedState().program_folder
                             : ResolveAppPaths(QCoreApplication::arguments()).data_root;
    library_ = std::make_unique<TMediaLibrary>(QFile::encodeName(root).toStdString());
    library_->EnsureTable();
  }
  return *library_;
}

void TfraMyMedia::InitMyMediaPage() {
  scanned_ = false;
  sort_ = TMediaSortOrder();
  Library();
  SetMediaType(0);
}

void TfraMyMedia::SetMediaType(int media_type) {
  lvwMyMedia->setFocus();
  lvwMyMedia->setUpdatesEnabled(false);
  media_type_ = ClampMediaType(media_type);
  layout_ = ColumnLayout(media_type_);
  lvwMyMedia->SetColumns(layout_.names);
  lvwMyMedia->SetColumnMinWidth(0, kMediaTypeMinWidth);
  // The rows are not re-sorted after a rebuild, so no column shows a sort mark.
  lvwMyMedia->header()->setSortIndicatorShown(false);
  RefitColumns();
  lvwMyMedia->setUpdatesEnabled(true);
  // The rows are listed again for this type, now or when the running walk or
  // action ends.
  listed_type_ = -1;
  if (walking_) return;
  if (!scanned_) {
    scanned_ = true;
    RescanDownloads();
    return;
  }
  CatchUp();
}

void TfraMyMedia::CatchUp() {
  if (walking_) return;
  if (rescan_pending_) {
    RescanDownloads();
    return;
  }
  if (listed_type_ == media_type_) return;
  {
    const TFlagScope walk(walking_);
    while (listed_type_ != media_type_) {
      listed_type_ = media_type_;
      rows_ = Library().List(listed_type_, [this](std::size_t, std::size_t) { LetMessagesRun(); });
    }
  }
  ShowRows();
  PublishStatus();
  if (rescan_pending_) RescanDownloads();
}

void TfraMyMedia::RescanDownloads() {
  if (walking_) {
    // Downloads finishing one after another: one more rescan after this walk.
    rescan_pending_ = true;
    return;
  }
  do {
    rescan_pending_ = false;
    {
      const TFlagScope walk(walking_);
      lvwMyMedia->clear();
      rows_.clear();
      listed_type_ = media_type_;
      TRescanResult result =
          Library().Rescan(listed_type_, [this](std::size_t, std::size_t) { LetMessagesRun(); });
      file_count_ = result.fileCount;
      rows_ = std::move(result.rows);
      // The media type changed meanwhile: list the library's rows of the new one.
      while (listed_type_ != media_type_) {
        listed_type_ = media_type_;
        rows_ = Library().List(listed_type_, [this](std::size_t, std::size_t) { LetMessagesRun(); });
      }
    }
    ShowRows();
    PublishStatus();
  } while (rescan_pending_);
}

void TfraMyMedia::LetMessagesRun() {
  const std::int64_t now = NowMs();
  if (now - last_messages_ms_ < kMessagesEveryMs) return;
  last_messages_ms_ = now;
  QCoreApplication::processEvents();
}

void TfraMyMedia::SetItemTexts(QTreeWidgetItem& item, const TMediaRow& row) const {
  const std::vector<TMediaColumn>& columns = MediaColumns(media_type_);
  for (std::size_t c = 0; c < columns.size(); ++c)
    item.setText(static_cast<int>(c), FromUtf8(MediaCellText(row, columns[c])));
}

void TfraMyMedia::ShowRows() {
  lvwMyMedia->setUpdatesEnabled(false);
  lvwMyMedia->clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows_.size()));
  TSystemImageList& icons = TSystemImageList::Instance();
  for (const TMediaRow& row : rows_) {
    auto* item = new QTreeWidgetItem();
    SetItemTexts(*item, row);
    item->setIcon(0, icons.Icon(GetSystemIconIndex(FromUtf8(row.fileName))));
    items.append(item);
  }
  lvwMyMedia->addTopLevelItems(items);
  RefitColumns();
  lvwMyMedia->setUpdatesEnabled(true);
}

void TfraMyMedia::RefitColumns() {
  // The scroll bar range is brought up to date first, so its room is known.
  lvwMyMedia->doItemsLayout();
  FitListColumns(*lvwMyMedia, layout_.widths, lvwMyMedia->width());
}

void TfraMyMedia::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RefitColumns();
}

void TfraMyMedia::PublishStatus() {
  status_text_ = FromUtf8(MediaStatusText(static_cast<std::int64_t>(rows_.size()), file_count_));
  if (isSignalConnected(QMetaMethod::fromSignal(&TfraMyMedia::statusTextChanged))) {
    emit statusTextChanged(kStatusPanel, status_text_);
    return;
  }
  if (QLabel* panel = window()->findChild<QLabel*>(QStringLiteral("sbrPanel%1").arg(kStatusPanel)))
    panel->setText(status_text_);
}

void TfraMyMedia::lvwMyMediaColumnClick(int column) {
  if (walking_ || column < 0 || column >= static_cast<int>(layout_.names.size())) return;
  const int selected = SelectedRow();
  const std::string selected_name =
      selected >= 0 ? rows_[static_cast<std::size_t>(selected)].fileName : std::string();
  sort_.Click(column);
  sort_.Apply(rows_, MediaColumns(media_type_));
  ShowRows();
  lvwMyMedia->header()->setSortIndicatorShown(true);
  lvwMyMedia->header()->setSortIndicator(
      column, sort_.Descending() ? Qt::DescendingOrder : Qt::AscendingOrder);
  if (selected_name.empty()) return;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].fileName != selected_name) continue;
    QTreeWidgetItem* item = lvwMyMedia->topLevelItem(static_cast<int>(i));
    lvwMyMedia->setCurrentItem(item);
    lvwMyMedia->scrollToItem(item);
    break;
  }
}

int TfraMyMedia::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = lvwMyMedia->selectedItems();
  if (selected.isEmpty()) return -1;
  const int index = lvwMyMedia->indexOfTopLevelItem(selected.front());
  return index >= 0 && index < static_cast<int>(rows_.size()) ? index : -1;
}

QString TfraMyMedia::DownloadsPath(const std::string& file_name) const {
  const std::filesystem::path path =
      file_name.empty() ? library_->DownloadsFolder() : library_->DownloadsFolder() / file_name;
  return QFileInfo(QFile::decodeName(QByteArray::fromStdString(path.string()))).absoluteFilePath();
}

void TfraMyMedia::MediaAction(int tag) {
  if (walking_) return;  // the list is being rebuilt
  const int row = SelectedRow();
  if (row < 0 || !library_) return;
  {
    // The boxes and dialogs below let messages run: a rescan or a type change
    // asked for meanwhile waits until the action is done with its row.
    const TFlagScope busy(walking_);
    RunAction(tag, row);
  }
  CatchUp();
}

void TfraMyMedia::RunAction(int tag, int row) {
  switch (tag) {
    case kLaunch:
      LaunchFile(row);
      break;
    case kDelete:
      DeleteFile(row);
      break;
    case kRename:
      RenameFile(row);
      break;
    case kLocate:
      ShellOpen(DownloadsPath({}));
      break;
    case kEditDetails:
      EditFileDetails(row);
      break;
    default:
      break;
  }
}

void TfraMyMedia::LaunchFile(int row) {
  // A name from the table could point out of the folder; such a row opens nothing.
  const std::string& name = rows_[static_cast<std::size_t>(row)].fileName;
  if (!TMediaLibrary::IsPlainFileName(name)) return;
  ShellOpen(DownloadsPath(name));
}

void TfraMyMedia::DeleteFile(int row) {
  const std::string name = rows_[static_cast<std::size_t>(row)].fileName;
  const QString shown = FromUtf8(name);
  if (ShowMessageBox(this, QStringLiteral("Do you really want to delete this file ?\n") + shown,
                     kCaption, QMessageBox::Question,
                     QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  if (library_->Delete(name) != TFileChange::kDone) {
    ShowMessageBox(this, QStringLiteral("Unable to delete\n") + shown, kCaption,
                   QMessageBox::Warning);
    return;
  }
  rows_.erase(rows_.begin() + row);
  delete lvwMyMedia->takeTopLevelItem(row);
  if (file_count_ > 0) --file_count_;
  PublishStatus();
}

void TfraMyMedia::RenameFile(int row) {
  TMediaRow& media_row = rows_[static_cast<std::size_t>(row)];
  QInputDialog box(this);
  box.setObjectName(QStringLiteral("dlgRenameFile"));
  box.setWindowTitle(QStringLiteral("Rename File"));
  box.setLabelText(QStringLiteral("Enter the new name for the file."));
  box.setTextValue(FromUtf8(media_row.fileName));
  if (RunModal(box) != QDialog::Accepted) return;
  const std::string new_name = box.textValue().toStdString();
  if (new_name == media_row.fileName) return;
  if (library_->Rename(media_row.fileName, new_name) != TFileChange::kDone) {
    ShowMessageBox(this, QStringLiteral("Unable to rename the file."), kCaption,
                   QMessageBox::Warning);
    return;
  }
  // Type, icon and details stay as they were, as the table's row does.
  media_row.fileName = new_name;
  if (QTreeWidgetItem* item = lvwMyMedia->topLevelItem(row)) SetItemTexts(*item, media_row);
}

void TfraMyMedia::EditFileDetails(int row) {
  TMediaRow& media_row = rows_[static_cast<std::size_t>(row)];
  TParams details('=');
  const bool found = library_->ReadMediaDetails(media_row.fileName, details);
  TfrmMediaProperties dialog(
      [this](std::string_view media_type, std::string_view column) {
        return library_->DistinctValues(media_type, column);
      },
      this);
  dialog.Details = &details;
  RunModal(dialog);
  // Without exactly one row of that name there is nothing to edit: saving the
  // empty details would blank every row of the name.
  if (!dialog.Accepted || !found) return;
  media_row.Fill(media_type_, details);
  if (QTreeWidgetItem* item = lvwMyMedia->topLevelItem(row)) SetItemTexts(*item, media_row);
  library_->UpdateDetails(media_row.fileName, details);
}

}  // namespace velmora
