// TfraMyMedia: the My Media page: the caption panel, the list of the Downloads
// folder's files with the columns of the chosen media type, its popup menu and
// the file actions (launch, delete, rename, locate, edit details). The page only
// shows what the media library (src/media) reads, decides and stores: rows,
// column texts, sorting and status texts come from there.
//
// Owned by the main window through Qt parenting; owns its library object. GUI
// thread only. Long walks let window messages run; while one runs, a rescan is
// folded into one more pass after it, a media type change is listed when it ends
// and file actions are ignored. Nothing throws except std::bad_alloc.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "media/media_row.h"
#include "media/media_sort_order.h"

class QMenu;
class QTreeWidgetItem;

namespace velmora {

class TMediaLibrary;
class TReportList;

struct TMediaColumnLayout {
  QStringList names;
  std::vector<double> widths;
  std::vector<bool> numeric;
};

class TfraMyMedia : public QWidget {
  Q_OBJECT
 public:
  // Status bar panel that shows the page's counts.
  static constexpr int kStatusPanel = 1;

  // The column layout of media type 0 (All) to 5 (Software); other indexes give All.
  static TMediaColumnLayout ColumnLayout(int media_type);

  explicit TfraMyMedia(QWidget* parent = nullptr);
  ~TfraMyMedia() override;

  // Uses the library of the shared state's data root (made on first use when
  // this is not called).
  void InitMyMediaPage();
  // Rebuilds the columns for the media type; the first call scans Downloads/,
  // later ones list the library's rows of that type.
  void SetMediaType(int media_type);
  int MediaType() const { return media_type_; }
  const std::vector<double>& ColumnWidths() const { return layout_.widths; }
  // Scans Downloads/, brings the library in step and lists it (after a finished download too).
  void RescanDownloads();
  // Runs the My Media action of tag 1 to 5 on the selected row.
  void MediaAction(int tag);
  // A click on a column header: sorts by it, a second click reverses.
  void lvwMyMediaColumnClick(int column);

  // The library the page shows (made from the shared state's data root on first use).
  TMediaLibrary& Library();
  // Rows in list order.
  const std::vector<TMediaRow>& Rows() const { return rows_; }
  std::int32_t FileCount() const { return file_count_; }
  const QString& StatusText() const { return status_text_; }
  const TMediaSortOrder& SortOrder() const { return sort_; }

  TReportList* lvwMyMedia;
  QMenu* popMyMedia;

  // statusTextChanged gives the text for a panel of the main window's status bar.
  // When nothing is connected, the page writes the window's panel label
  // "sbrPanel<N>" itself.
 protected:
  void resizeEvent(QResizeEvent* event) override;

 signals:
  void actionTriggered(int tag);
  void statusTextChanged(int panel, const QString& text);

 private:
  int media_type_ = 0;
  TMediaColumnLayout layout_;
  std::unique_ptr<TMediaLibrary> library_;
  std::vector<TMediaRow> rows_;
  std::int32_t file_count_ = 0;
  QString status_text_;
  TMediaSortOrder sort_;
  bool scanned_ = false;
  bool walking_ = false;
  bool rescan_pending_ = false;
  int listed_type_ = -1;  // media type the rows belong to; -1: to be listed again
  std::int64_t last_messages_ms_ = 0;

  // Fits the columns to the list, leaving room for a vertical scroll bar.
  void RefitColumns();
  void ShowRows();
  // Lists the rows again when a type change or a rescan waited for a walk or an
  // action to end.
  void CatchUp();
  void RunAction(int tag, int row);
  void SetItemTexts(QTreeWidgetItem& item, const TMediaRow& row) const;
  void PublishStatus();
  // The selected row's index in rows_, or -1.
  int SelectedRow() const;
  QString DownloadsPath(const std::string& file_name) const;
  void LaunchFile(int row);
  void DeleteFile(int row);
  void RenameFile(int row);
  void EditFileDetails(int row);
  // Lets window messages run now and then during a walk.
  void LetMessagesRun();
};

}  // namespace velmora
