// Texts that peers choose (file names, metadata) made safe to show in a list:
// one line, no control or text-direction characters, bounded length. The list
// shows them as plain text; nothing here interprets markup. Nothing throws
// except std::bad_alloc.
#pragma once

#include <QString>

namespace velmora {

// Longest text shown for one column; longer texts are cut and end in "…".
inline constexpr qsizetype kMaxPeerTextLength = 1024;

// Replaces control characters (line breaks, tabs, escapes), characters that
// reverse or isolate the text direction (which can make "evil\u202Egpj.exe"
// read as a picture), line and paragraph separators and unpaired surrogates by
// U+FFFD, and cuts the text to `max_length` characters without splitting a
// surrogate pair.
QString SafePeerText(const QString& text, qsizetype max_length = kMaxPeerTextLength);

}  // namespace velmora
