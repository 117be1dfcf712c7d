// Small helpers the windows share: opening a file or web page with the desktop,
// file icons by name (the "system image list"), fitting list columns, showing
// and hiding components by object name, and Windows colour values. GUI thread
// only. Nothing throws except std::bad_alloc.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <unordered_map>
#include <vector>

class QAbstractItemView;
class QObject;

class QFileInfo;

namespace velmora {

class TReportList;

// A Windows colour value 0x00BBGGRR as a colour.
QColor ColourFromValue(unsigned value);

// The URL the desktop is asked to open: a local path as a file URL, a text with a
// scheme as it is, and a web target without scheme with "http://" in front.
QUrl ShellOpenUrl(const QString& target);
// Opens the target with the desktop's handler; the result is ignored.
void ShellOpen(const QString& target);

// The process-wide list of small file icons. Indexes stay valid for the life of
// the process; the list is freed when the application object is destroyed.
class TSystemImageList {
 public:
  static constexpr int kSmallIconSize = 16;

  static TSystemImageList& Instance();
  // Index of the icon for a file name or path: a folder's icon for an absolute
  // path of an existing folder, else the icon of the name's type as judged by its
  // extension alone.
  int IndexOf(const QString& name);
  QIcon Icon(int index) const;
  int Count() const { return static_cast<int>(icons_.size()); }

 private:
  int IndexOfType(const QString& name, const QFileInfo& info);

  std::vector<QIcon> icons_;
  std::unordered_map<QString, int> by_key_;
  // Bare names with a dot, by their lower-case suffix from the first dot: looking up
  // the MIME type once a row made long lists slow to fill.
  std::unordered_map<QString, int> by_suffix_;
};

int GetSystemIconIndex(const QString& name);
// Makes the view draw the small system icons.
void AttachSystemImageList(QAbstractItemView& view);

// Column widths from a table of entries: above 1 a width in pixels (rounded
// down, raised to the column's minimum), 1 or less a fraction of what the fixed
// columns leave (never below 0). 0 means the column is hidden.
std::vector<int> ComputeColumnWidths(int list_width, const std::vector<double>& table,
                                     const std::vector<int>& min_widths = {});
// Applies ComputeColumnWidths to the list; a fractional column that comes out at 0
// is hidden so it cannot be dragged open. Columns beyond the table are left alone.
// `list_width` below 0 takes the list's own client width; a hidden list that was
// never laid out is given the width it will have.
void FitListColumns(TReportList& list, const std::vector<double>& table, int list_width = -1);

// Sets the visibility of each named child (a widget or an action) of `form`, in
// list order; names that do not exist are skipped.
void SetComponentsVisible(QObject& form, const QStringList& names, bool visible);

}  // namespace velmora
