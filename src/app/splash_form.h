// TfrmSplash: the shaped, borderless window with the program's picture and
// version, shown modally at start (closes after 5 seconds or on a click) and as
// the About box (closes only on a click). The window's shape comes from a mask
// picture by pixel classes. Owned by whoever shows it; GUI thread only; nothing
// throws.
#pragma once

#include <QDialog>
#include <QImage>
#include <QRegion>
#include <QTimer>

class QLabel;

namespace velmora {

enum class MaskPixelClass { White, Red, Blue, Green, Black };

MaskPixelClass ClassifyMaskPixel(int red, int green, int blue);
// Union of the row runs of white or red pixels: the part of the window that shows.
QRegion SplashRegionFromMask(const QImage& mask);

inline constexpr int kSplashMilliseconds = 5000;
inline constexpr const char* kVersionText = "Version 1.0.0";
inline constexpr const char* kMakerNotice = "\u00a9 2026\nVelmora team";

class TfrmSplash : public QDialog {
  Q_OBJECT
 public:
  // About mode: no timer, closes only on a click. Pictures default to the
  // program's own; tests hand in small ones.
  explicit TfrmSplash(bool about_mode = false, QWidget* parent = nullptr, QImage picture = {},
                      QImage mask = {});

  bool AboutMode() const { return about_mode_; }
  QTimer& SplashTimer() { return tmrSplash_; }
  QLabel* VersionLabel() const { return lblVersion_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool about_mode_;
  QImage picture_;
  QImage mask_;
  QLabel* lblVersion_;
  QLabel* lblNotice_;
  QTimer tmrSplash_;
};

}  // namespace velmora
