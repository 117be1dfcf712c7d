#include "app/app_artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace velmora {
namespace {

const QColor kDeepBlue(22, 52, 112);
const QColor kBrandBlue(122, 150, 223);
const QColor kBrandGreen(156, 222, 90);

// The splash outline: a rounded body with a round badge below it.
constexpr int kBodyHeight = 232;
constexpr int kBodyRadius = 26;
constexpr int kBadgeRadius = 46;
constexpr int kBadgeCentreY = kSplashHeight - kBadgeRadius;

QPainterPath SplashOutline() {
  QPainterPath body;
  body.addRoundedRect(QRectF(0, 0, kSplashWidth, kBodyHeight), kBodyRadius, kBodyRadius);
  QPainterPath badge;
  badge.addEllipse(QPointF(kSplashWidth / 2.0, kBadgeCentreY), kBadgeRadius, kBadgeRadius);
  return body.united(badge);
}

// The mark: three linked nodes forming a "V" on a round field.
void PaintMark(QPainter& p, const QRectF& box, bool with_field) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double s = box.width();
  if (with_field) {
    QRadialGradient field(box.center() - QPointF(s * 0.15, s * 0.2), s * 0.75);
    field.setColorAt(0.0, kBrandBlue.lighter(125));
    field.setColorAt(1.0, kDeepBlue);
    p.setPen(QPen(QColor(255, 255, 255, 220), std::max(1.0, s * 0.04)));
    p.setBrush(field);
    p.drawEllipse(box.adjusted(s * 0.03, s * 0.03, -s * 0.03, -s * 0.03));
  }
  const QPointF left(box.left() + s * 0.28, box.top() + s * 0.32);
  const QPointF right(box.left() + s * 0.72, box.top() + s * 0.32);
  const QPointF bottom(box.left() + s * 0.5, box.top() + s * 0.74);
  p.setPen(QPen(Qt::white, std::max(1.5, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath vee;
  vee.moveTo(left);
  vee.lineTo(bottom);
  vee.lineTo(right);
  p.drawPath(vee);
  p.setPen(QPen(kDeepBlue, std::max(1.0, s * 0.025)));
  p.setBrush(kBrandGreen);
  const double r = s * 0.085;
  for (const QPointF& node : {left, right, bottom}) p.drawEllipse(node, r, r);
  p.restore();
}

}  // namespace

QPixmap PaintAppIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  PaintMark(p, QRectF(0, 0, size, size), true);
  return pixmap;
}

QIcon MakeAppIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) icon.addPixmap(PaintAppIcon(size));
  return icon;
}

QImage MakeSplashPicture() {
  QImage image(kSplashWidth, kSplashHeight, QImage::Format_RGB32);
  image.fill(kDeepBlue);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  QLinearGradient sky(0, 0, 0, kSplashHeight);
  sky.setColorAt(0.0, QColor(58, 96, 178));
  sky.setColorAt(0.55, kDeepBlue);
  sky.setColorAt(1.0, QColor(12, 28, 66));
  p.fillRect(image.rect(), sky);

  // Faint network of peers behind the title.
  p.setPen(QPen(QColor(255, 255, 255, 38), 1.2));
  const QPointF peers[] = {{30, 60},  {90, 40},  {150, 76},  {214, 44},  {282, 70},
                           {336, 40}, {60, 170}, {118, 198}, {236, 204}, {300, 160}};
  for (const auto& a : peers) {
    for (const auto& b : peers) {
      const QPointF d = a - b;
      if (&a < &b && QPointF::dotProduct(d, d) < 95.0 * 95.0) p.drawLine(a, b);
    }
  }
  p.setBrush(QColor(156, 222, 90, 90));
  p.setPen(Qt::NoPen);
  for (const auto& peer : peers) p.drawEllipse(peer, 3.5, 3.5);

  // Title and tag line.
  QFont title(QStringLiteral("Sans Serif"));
  title.setPixelSize(50);
  title.setBold(true);
  title.setLetterSpacing(QFont::PercentageSpacing, 104);
  p.setFont(title);
  p.setPen(QColor(0, 0, 0, 90));
  const QRect title_box(0, 74, kSplashWidth, 64);
  p.drawText(title_box.translated(2, 2), Qt::AlignCenter, QStringLiteral("Velmora"));
  p.setPen(Qt::white);
  p.drawText(title_box, Qt::AlignCenter, QStringLiteral("Velmora"));

  QFont tag(QStringLiteral("Sans Serif"));
  tag.setPixelSize(13);
  p.setFont(tag);
  p.setPen(QColor(214, 228, 255));
  p.drawText(QRect(0, 138, kSplashWidth, 22), Qt::AlignCenter,
             QStringLiteral("Find, share and keep your music, films and pictures"));

  // Green rule under the title.
  QLinearGradient rule(60, 0, 300, 0);
  rule.setColorAt(0.0, QColor(156, 222, 90, 0));
  rule.setColorAt(0.5, kBrandGreen);
  rule.setColorAt(1.0, QColor(156, 222, 90, 0));
  p.fillRect(QRectF(60, 166, 240, 2), rule);

  // Badge with the mark, and a thin light rim following the outline.
  const QRectF badge(kSplashWidth / 2.0 - kBadgeRadius + 6, kBadgeCentreY - kBadgeRadius + 6,
                     2.0 * kBadgeRadius - 12, 2.0 * kBadgeRadius - 12);
  PaintMark(p, badge, true);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255, 110), 2));
  p.drawPath(SplashOutline());
  return image;
}

QImage MakeSplashMask() {
  QImage mask(kSplashWidth, kSplashHeight, QImage::Format_RGB888);
  mask.fill(Qt::black);
  QPainter p(&mask);
  p.setRenderHint(QPainter::Antialiasing, false);  // pure colours only
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPath(SplashOutline());
  return mask;
}

QIcon MakePageGlyph(PageGlyph glyph) {
  constexpr int kSize = 24;
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QPen outline(kDeepBlue, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (glyph) {
    case PageGlyph::MyMedia: {
      // A music note over a folder.
      p.setPen(outline);
      p.setBrush(QColor(246, 206, 96));
      p.drawRoundedRect(QRectF(2, 8, 20, 13), 2, 2);
      p.drawRect(QRectF(2, 6, 8, 3));
      p.setBrush(kBrandBlue);
      p.drawEllipse(QPointF(9.5, 17), 2.6, 2.2);
      p.drawEllipse(QPointF(16.5, 15.5), 2.6, 2.2);
      p.drawLine(QPointF(12, 17), QPointF(12, 10));
      p.drawLine(QPointF(19, 15.5), QPointF(19, 8.5));
      p.drawLine(QPointF(12, 10), QPointF(19, 8.5));
      break;
    }
    case PageGlyph::Search: {
      p.setPen(QPen(kDeepBlue, 2.2));
      p.setBrush(QColor(214, 232, 255));
      p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
      p.setPen(QPen(kDeepBlue, 3.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(15, 15), QPointF(21, 21));
      break;
    }
    case PageGlyph::Transfers: {
      p.setPen(Qt::NoPen);
      QPainterPath down;
      down.moveTo(4, 3);
      down.lineTo(10, 3);
      down.lineTo(10, 12);
      down.lineTo(13, 12);
      down.lineTo(7, 20);
      down.lineTo(1, 12);
      down.lineTo(4, 12);
      down.closeSubpath();
      p.setBrush(QColor(92, 176, 60));
      p.drawPath(down);
      QPainterPath up;
      up.moveTo(14, 21);
      up.lineTo(20, 21);
      up.lineTo(20, 12);
      up.lineTo(23, 12);
      up.lineTo(17, 4);
      up.lineTo(11, 12);
      up.lineTo(14, 12);
      up.closeSubpath();
      p.setBrush(kBrandBlue);
      p.drawPath(up);
      break;
    }
  }
  return QIcon(pixmap);
}

}  // namespace velmora
