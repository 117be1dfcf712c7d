// TCaptionPanel: the coloured caption strip above each page's list (colour value
// 5955228, a soft bevel, bold white text). Owned through Qt parenting; GUI
// thread only; nothing throws.
#pragma once

#include <QLabel>

namespace velmora {

inline constexpr unsigned kCaptionColourValue = 5955228;
inline constexpr int kCaptionPanelHeight = 21;

class TCaptionPanel : public QLabel {
  Q_OBJECT
 public:
  TCaptionPanel(const QString& caption, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmora
