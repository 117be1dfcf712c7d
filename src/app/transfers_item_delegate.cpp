#include "app/transfers_item_delegate.h"

#include <QPainter>

#include "app/report_list_look.h"
#include "app/shell_helpers.h"
#include "transfers/transfer_list_model.h"
#include "transfers/transfer_texts.h"

namespace velmora {

namespace {

constexpr int kMediaTypeColumn = 0;
constexpr int kPercent = 100;

}  // namespace

TTransferItemDelegate::TTransferItemDelegate(int progress_column, QObject* parent)
    : QStyledItemDelegate(parent), progress_column_(progress_column) {}

void TTransferItemDelegate::initStyleOption(QStyleOptionViewItem* option,
                                            const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (index.column() != kMediaTypeColumn) return;
  // Only the last part of a peer's name is looked at: the icon follows the
  // extension and nothing on disk is consulted.
  const QString name = transfers::FileNamePart(
      index.data(transfers::TTransferListModel::kFileNameRole).toString());
  option->icon = TSystemImageList::Instance().Icon(GetSystemIconIndex(name));
  option->features |= QStyleOptionViewItem::HasDecoration;
  option->decorationSize =
      QSize(TSystemImageList::kSmallIconSize, TSystemImageList::kSmallIconSize);
}

void TTransferItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  if (index.column() == progress_column_) {
    PaintProgress(*painter, option, index);
    return;
  }
  QStyledItemDelegate::paint(painter, option, index);
}

void TTransferItemDelegate::PaintProgress(QPainter& painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  QColor background = option.palette.color(QPalette::Base);
  if (selected) {
    background = option.palette.color(QPalette::Active, QPalette::Highlight);
  } else if (index.row() % 2 == 1) {
    background = ColourFromValue(kOddRowColourValue);
  }
  painter.fillRect(option.rect, background);

  const QVariant progress = index.data(transfers::TTransferListModel::kProgressRole);
  if (!progress.isValid()) return;
  const int percent = std::clamp(progress.toInt(), 0, kPercent);
  QRect bar = option.rect.adjusted(1, 2, -1, -2);
  if (bar.width() <= 0 || bar.height() <= 0) return;
  painter.fillRect(bar, option.palette.color(QPalette::Light));
  painter.save();
  painter.setPen(ColourFromValue(kProgressFrameColourValue));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(bar.adjusted(0, 0, -1, -1));
  painter.restore();
  bar.adjust(2, 2, -2, -2);
  if (bar.width() <= 0 || bar.height() <= 0) return;
  const auto filled = static_cast<int>(
      transfers::RoundHalfEven(static_cast<double>(percent) * bar.width() / kPercent));
  bar.setWidth(filled);
  if (filled > 0) painter.fillRect(bar, ColourFromValue(kProgressFillColourValue));
}

}  // namespace velmora
