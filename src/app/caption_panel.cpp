#include "app/caption_panel.h"

#include <QPainter>

#include "app/shell_helpers.h"

namespace velmora {

TCaptionPanel::TCaptionPanel(const QString& caption, QWidget* parent) : QLabel(caption, parent) {
  QFont bold = font();
  bold.setBold(true);
  setFont(bold);
  const int height = std::max(kCaptionPanelHeight, fontMetrics().height() + 6);
  setFixedHeight(height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TCaptionPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor base = ColourFromValue(kCaptionColourValue);
  QLinearGradient fill(0, 0, 0, height());
  fill.setColorAt(0.0, base.lighter(112));
  fill.setColorAt(1.0, base.darker(108));
  p.fillRect(rect(), fill);
  // Soft bevel: a light line on top, a darker one below.
  p.setPen(base.lighter(135));
  p.drawLine(0, 0, width() - 1, 0);
  p.setPen(base.darker(135));
  p.drawLine(0, height() - 1, width() - 1, height() - 1);
  p.setPen(QColor(24, 60, 12));
  p.drawText(rect().adjusted(2, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace velmora
