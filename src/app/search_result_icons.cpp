#include "app/search_result_icons.h"

#include <algorithm>

#include "app/shell_helpers.h"
#include "search/search_result_row.h"

namespace velmora {
namespace {

constexpr int kIconColumn = static_cast<int>(TResultColumn::kMediaType);
constexpr int kNameColumn = static_cast<int>(TResultColumn::kFileName);
constexpr qsizetype kMaxExtensionLength = 16;

// The extension of the name's last path component, lower case, with its point.
QString ExtensionOf(const QString& name) {
  const qsizetype separator = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
  const qsizetype dot = name.lastIndexOf(u'.');
  // Longer "extensions" are no file type; they would only fill the cache.
  if (dot < 0 || dot < separator || name.size() - dot > kMaxExtensionLength) return {};
  return name.mid(dot).toLower();
}

}  // namespace

void TSearchResultIcons::initStyleOption(QStyleOptionViewItem* option,
                                         const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (index.column() != kIconColumn) return;
  const QString extension = ExtensionOf(index.siblingAtColumn(kNameColumn).data().toString());
  auto it = icon_of_extension_.constFind(extension);
  if (it == icon_of_extension_.constEnd()) {
    // A bare name of this extension: never a path that could be looked at on disk.
    it = icon_of_extension_.insert(extension,
                                   GetSystemIconIndex(QStringLiteral("file") + extension));
  }
  option->icon = TSystemImageList::Instance().Icon(*it);
  option->features |= QStyleOptionViewItem::HasDecoration;
  option->decorationSize = QSize(TSystemImageList::kSmallIconSize, TSystemImageList::kSmallIconSize);
}

}  // namespace velmora
