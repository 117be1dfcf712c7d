// TfraMyMedia: the My Media page's controls (caption panel, the media list with
// the columns of the chosen media type, and its popup menu). Listing the
// library's rows comes with the media library. Owned by the main window through
// Qt parenting; GUI thread only; nothing throws.
#pragma once

#include <QStringList>
#include <QWidget>

#include <vector>

class QMenu;

namespace velmora {

class TReportList;

struct TMediaColumnLayout {
  QStringList names;
  std::vector<double> widths;
  std::vector<bool> numeric;
};

class TfraMyMedia : public QWidget {
  Q_OBJECT
 public:
  // The column layout of media type 0 (All) to 5 (Software); other indexes give All.
  static TMediaColumnLayout ColumnLayout(int media_type);

  explicit TfraMyMedia(QWidget* parent = nullptr);

  void InitMyMediaPage();
  // Rebuilds the list's columns for the media type and fits them.
  void SetMediaType(int media_type);
  int MediaType() const { return media_type_; }
  const std::vector<double>& ColumnWidths() const { return layout_.widths; }
  // Scans Downloads/, brings the library in step and lists it (after a finished download too).
  void RescanDownloads();
  // Runs the My Media action of tag 1 to 5 on the selected row.
  void MediaAction(int tag);

  TReportList* lvwMyMedia;
  QMenu* popMyMedia;

 signals:
  void actionTriggered(int tag);
  void statusTextChanged(int panel, const QString& text);

 private:
  int media_type_ = 0;
  TMediaColumnLayout layout_;
};

}  // namespace velmora
