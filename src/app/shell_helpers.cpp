#include "app/shell_helpers.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>

#include <cmath>

#include "app/report_list.h"
#include "app/report_list_look.h"

namespace velmora {
namespace {

std::unique_ptr<TSystemImageList>& ImageListHolder() {
  static std::unique_ptr<TSystemImageList> holder;
  return holder;
}

void ReleaseImageList() {
  ImageListHolder().reset();
}

QIcon GenericFileIcon() {
  if (auto* style = QApplication::style()) return style->standardIcon(QStyle::SP_FileIcon);
  return {};
}

}  // namespace

QColor ColourFromValue(unsigned value) {
  return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>((value >> 16) & 0xFF));
}

QUrl ShellOpenUrl(const QString& target) {
  if (target.startsWith(u'/')) return QUrl::fromLocalFile(target);
  const QUrl url(target, QUrl::StrictMode);
  if (url.isValid() && !url.scheme().isEmpty() && target.contains(QLatin1String("://"))) return url;
  if (target.startsWith(QLatin1String("mailto:"))) return QUrl(target);
  return QUrl(QStringLiteral("http://") + target);
}

void ShellOpen(const QString& target) {
  QDesktopServices::openUrl(ShellOpenUrl(target));
}

TSystemImageList& TSystemImageList::Instance() {
  auto& holder = ImageListHolder();
  if (!holder) {
    holder = std::make_unique<TSystemImageList>();
    // Icons must go before the application object that their pixmaps need.
    qAddPostRoutine(ReleaseImageList);
  }
  return *holder;
}

int TSystemImageList::IndexOf(const QString& name) {
  const QFileInfo info(name);
  const bool on_disk = QDir::isAbsolutePath(name);
  const QString suffix = on_disk ? QString() : info.completeSuffix().toLower();
  if (!suffix.isEmpty()) {
    if (auto it = by_suffix_.find(suffix); it != by_suffix_.end()) return it->second;
  }
  const int index = IndexOfType(name, info);
  if (!suffix.isEmpty()) by_suffix_.emplace(suffix, index);
  return index;
}

int TSystemImageList::IndexOfType(const QString& name, const QFileInfo& info) {
  QString key;
  QIcon icon;
  // Only absolute paths are looked at on disk: bare names (search results from
  // the network, list rows) are judged by their extension alone.
  if (QDir::isAbsolutePath(name) && info.isDir()) {
    key = QStringLiteral("inode/directory");
  } else {
    static const QMimeDatabase mime_db;
    const QMimeType mime = mime_db.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    key = mime.name();
  }
  if (auto it = by_key_.find(key); it != by_key_.end()) return it->second;

  if (key == QLatin1String("inode/directory")) {
    icon = QFileIconProvider().icon(QFileIconProvider::Folder);
  } else {
    static const QMimeDatabase mime_db;
    const QMimeType mime = mime_db.mimeTypeForName(key);
    icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
  }
  if (icon.isNull()) icon = GenericFileIcon();
  icons_.push_back(icon);
  const int index = static_cast<int>(icons_.size()) - 1;
  by_key_.emplace(key, index);
  return index;
}

QIcon TSystemImageList::Icon(int index) const {
  if (index < 0 || index >= Count()) return {};
  return icons_[static_cast<std::size_t>(index)];
}

int GetSystemIconIndex(const QString& name) {
  return TSystemImageList::Instance().IndexOf(name);
}

void AttachSystemImageList(QAbstractItemView& view) {
  view.setIconSize(QSize(TSystemImageList::kSmallIconSize, TSystemImageList::kSmallIconSize));
}

std::vector<int> ComputeColumnWidths(int list_width, const std::vector<double>& table,
                                     const std::vector<int>& min_widths) {
  std::vector<int> widths(table.size(), 0);
  auto min_of = [&min_widths](std::size_t i) { return i < min_widths.size() ? min_widths[i] : 0; };
  long long fixed = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i] <= 1.0) continue;
    widths[i] = std::max(static_cast<int>(std::floor(table[i])), min_of(i));
    fixed += widths[i];
  }
  const long long remaining = std::max(0LL, static_cast<long long>(list_width) - fixed);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i] > 1.0) continue;
    const double share = std::max(0.0, table[i]) * static_cast<double>(remaining);
    widths[i] = static_cast<int>(std::floor(share));
    if (widths[i] > 0) widths[i] = std::max(widths[i], min_of(i));
  }
  return widths;
}

void FitListColumns(TReportList& list, const std::vector<double>& table, int list_width) {
  std::vector<int> min_widths;
  for (std::size_t i = 0; i < table.size(); ++i) {
    min_widths.push_back(list.ColumnMinWidth(static_cast<int>(i)));
  }
  FitViewColumns(list, table, min_widths, list_width);
}

void SetComponentsVisible(QObject& form, const QStringList& names, bool visible) {
  for (const QString& name : names) {
    QObject* child = form.findChild<QObject*>(name);
    if (child == nullptr) continue;
    if (auto* action = qobject_cast<QAction*>(child)) {
      action->setVisible(visible);
    } else if (auto* widget = qobject_cast<QWidget*>(child)) {
      widget->setVisible(visible);
    }
  }
}

}  // namespace velmora
