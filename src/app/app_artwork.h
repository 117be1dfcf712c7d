// Velmora's pictures, drawn in code so no binary resources are needed: the
// application icon, the splash picture and its shape mask, and the page buttons'
// glyphs. Every call returns a new value object; GUI thread only (needs the
// application object); nothing throws.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace velmora {

inline constexpr int kSplashWidth = 360;
inline constexpr int kSplashHeight = 278;

enum class PageGlyph { MyMedia, Search, Transfers };

QPixmap PaintAppIcon(int size);
QIcon MakeAppIcon();
// The colour picture of the splash window.
QImage MakeSplashPicture();
// The splash mask: white where the window shows, black where it is cut away.
QImage MakeSplashMask();
QIcon MakePageGlyph(PageGlyph glyph);

}  // namespace velmora
