// TTransferItemDelegate: draws the transfer lists' cells: the file's small icon
// beside the media type, and the download progress as a bar in place of its
// number. Texts are drawn as plain text. Owned by its list through Qt
// parenting; GUI thread only; nothing throws.
#pragma once

#include <QStyledItemDelegate>

namespace velmora {

// Windows colour values (0x00BBGGRR) of the progress bar.
inline constexpr unsigned kProgressFrameColourValue = 8421504;  // grey 808080
inline constexpr unsigned kProgressFillColourValue = 14653050;  // DF967A as blue-green-red

class TTransferItemDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  // `progress_column`: the column drawn as a bar, -1 for none.
  TTransferItemDelegate(int progress_column, QObject* parent);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  void PaintProgress(QPainter& painter, const QStyleOptionViewItem& option,
                     const QModelIndex& index) const;

  int progress_column_;
};

}  // namespace velmora
