// Turns a file name received from a peer into one that is safe to create
// inside our Downloads folder, and picks a name that does not overwrite an
// existing file. Pure functions over text plus one directory lookup.
#pragma once

#include <QString>

namespace velmora::netcore {

constexpr int kMaxFileNameBytes = 240;  // UTF-8 bytes, below the usual 255 limit

// Removes path components ("a/../b" keeps "a_b"), "..", control and format
// characters and characters other systems reject; trims dots and blanks at
// both ends; prefixes reserved device names ("CON", "nul.txt") with "_";
// shortens long names keeping the extension. Returns an empty string when
// nothing usable is left.
QString safeFileName(const QString& untrusted);

// `dir`/`name`, or `dir`/"name (1).ext", "name (2).ext", ... for the first
// one that does not exist yet. `name` must already be safe.
QString uniqueFilePath(const QString& dir, const QString& name);

}  // namespace velmora::netcore
