#include "search/peer_text.h"

namespace velmora {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';
constexpr char16_t kEllipsis = u'\u2026';

bool IsDirectionControl(char16_t c) {
  return c == u'\u061C' || c == u'\u200E' || c == u'\u200F' || (c >= u'\u202A' && c <= u'\u202E') ||
         (c >= u'\u2066' && c <= u'\u2069');
}

bool IsUnsafe(QChar c) {
  switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      return IsDirectionControl(c.unicode());
  }
}

}  // namespace

QString SafePeerText(const QString& text, qsizetype max_length) {
  if (max_length < 1) max_length = 1;
  QString out;
  const bool cut = text.size() > max_length;
  qsizetype end = cut ? max_length - 1 : text.size();
  if (cut && end > 0 && QChar::isHighSurrogate(text.at(end - 1).unicode())) --end;
  out.reserve(end + 1);
  for (qsizetype i = 0; i < end; ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < end && text.at(i + 1).isLowSurrogate()) {
      out.append(c);
      out.append(text.at(++i));
    } else if (c.isSurrogate() || IsUnsafe(c)) {
      out.append(QChar(kReplacement));
    } else {
      out.append(c);
    }
  }
  if (cut) out.append(QChar(kEllipsis));
  return out;
}

}  // namespace velmora
