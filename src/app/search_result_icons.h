// TSearchResultIcons: draws the results list's rows, giving the "Media Type"
// column the small system icon of the row's file name. The icon is judged by
// the name's extension alone; peer names never reach the file system. Owned by
// its list through Qt parenting. GUI thread only; nothing throws.
#pragma once

#include <QHash>
#include <QStyledItemDelegate>

namespace velmora {

class TSearchResultIcons : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  // Icon index of the system image list by lower-case extension.
  mutable QHash<QString, int> icon_of_extension_;
};

}  // namespace velmora
