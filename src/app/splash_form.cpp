#include "app/splash_form.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "app/app_artwork.h"

namespace velmora {
namespace {

constexpr int kBright = 148;
constexpr int kDark = 108;
constexpr int kRedLimit = 200;
constexpr int kVersionTop = 16;
constexpr int kNoticeLeft = 248;
constexpr int kNoticeTop = 184;

}  // namespace

MaskPixelClass ClassifyMaskPixel(int red, int green, int blue) {
  if (red >= kBright && green >= kBright && blue >= kBright) return MaskPixelClass::White;
  if (red >= kBright && green <= kRedLimit && blue <= kRedLimit) return MaskPixelClass::Red;
  if (red <= kDark && green <= kDark && blue >= kBright) return MaskPixelClass::Blue;
  if (red <= kDark && green >= kBright && blue <= kDark) return MaskPixelClass::Green;
  return MaskPixelClass::Black;
}

QRegion SplashRegionFromMask(const QImage& mask) {
  QRegion region;
  const QImage rgb = mask.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    int x = 0;
    while (x < rgb.width()) {
      const auto cls = ClassifyMaskPixel(qRed(line[x]), qGreen(line[x]), qBlue(line[x]));
      int end = x + 1;
      while (end < rgb.width() &&
             ClassifyMaskPixel(qRed(line[end]), qGreen(line[end]), qBlue(line[end])) == cls) {
        ++end;
      }
      if (cls == MaskPixelClass::White || cls == MaskPixelClass::Red) {
        region += QRect(x, y, end - x, 1);
      }
      x = end;
    }
  }
  return region;
}

TfrmSplash::TfrmSplash(bool about_mode, QWidget* parent, QImage picture, QImage mask)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog),
      about_mode_(about_mode),
      picture_(picture.isNull() ? MakeSplashPicture() : std::move(picture)),
      mask_(mask.isNull() ? MakeSplashMask() : std::move(mask)),
      lblVersion_(new QLabel(this)),
      lblNotice_(new QLabel(this)) {
  setObjectName(QStringLiteral("frmSplash"));
  setWindowTitle(QStringLiteral("Velmora"));
  setFixedSize(mask_.size());
  setMask(SplashRegionFromMask(mask_));
  setAttribute(Qt::WA_OpaquePaintEvent);

  QFont bold = font();
  bold.setBold(true);
  for (QLabel* label : {lblVersion_, lblNotice_}) {
    label->setFont(bold);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setStyleSheet(QStringLiteral("color: #e8f0ff; background: transparent;"));
    // Clicks on the labels close the window like clicks on the picture.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  lblVersion_->setObjectName(QStringLiteral("lblVersion"));
  lblVersion_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lblVersion_->setGeometry(0, kVersionTop, width(), lblVersion_->fontMetrics().height() + 2);
  lblNotice_->setObjectName(QStringLiteral("lblNotice"));
  lblNotice_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblNotice_->move(kNoticeLeft, kNoticeTop);

  tmrSplash_.setInterval(kSplashMilliseconds);
  tmrSplash_.setSingleShot(true);
  connect(&tmrSplash_, &QTimer::timeout, this, &QDialog::accept);
}

void TfrmSplash::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, picture_);
}

void TfrmSplash::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  lblVersion_->setText(QLatin1String(kVersionText));
  lblNotice_->setText(QString::fromUtf8(kMakerNotice));
  lblNotice_->adjustSize();
  if (!about_mode_) tmrSplash_.start();
}

void TfrmSplash::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) accept();
}

void TfrmSplash::keyPressEvent(QKeyEvent* event) {
  // Escape closes like a click; the base class would reject, which is the same here.
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace velmora
