#include "net/core/transfer/safe_file_name.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace velmora::netcore {

namespace {

bool isUnsafeChar(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) return true;
  // Bidirectional overrides and other invisible format characters can make a
  // name look like another ("evil\u202Etxt.exe").
  return c.category() == QChar::Other_Format;
}

bool isRejectedBySomeSystems(QChar c) {
  switch (c.unicode()) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'|':
    case u'?':
    case u'*':
      return true;
    default:
      return false;
  }
}

bool isReservedDeviceName(const QString& name) {
  // The part before the first dot counts ("nul.txt" is reserved too).
  const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
  static const QRegularExpression reserved(
      QStringLiteral("^(CON|PRN|AUX|NUL|CLOCK\\$|COM[0-9]|LPT[0-9])$"));
  return reserved.match(stem).hasMatch();
}

QString trimDotsAndBlanks(const QString& s) {
  qsizetype begin = 0;
  qsizetype end = s.size();
  auto trimmable = [](QChar c) { return c == QLatin1Char('.') || c.isSpace(); };
  while (begin < end && trimmable(s[begin])) ++begin;
  while (end > begin && trimmable(s[end - 1])) --end;
  return s.mid(begin, end - begin);
}

// Shortens `name` to at most kMaxFileNameBytes of UTF-8, keeping a short extension.
QString shorten(const QString& name) {
  if (name.toUtf8().size() <= kMaxFileNameBytes) return name;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  QString ext;
  QString stem = name;
  if (dot > 0 && name.size() - dot <= 16) {
    ext = name.mid(dot);
    stem = name.left(dot);
  }
  const qsizetype budget = kMaxFileNameBytes - ext.toUtf8().size();
  while (!stem.isEmpty() && stem.toUtf8().size() > budget) {
    stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
  }
  return trimDotsAndBlanks(stem) + ext;
}

// A dangling symbolic link does not "exist" but must not be replaced either.
bool isFree(const QString& path) {
  const QFileInfo info(path);
  return !info.exists() && !info.isSymLink();
}

}  // namespace

QString safeFileName(const QString& untrusted) {
  // Keep only the real name parts: "." and ".." components and empty ones go.
  QStringList parts;
  for (const QString& part : untrusted.split(QRegularExpression(QStringLiteral("[/\\\\]")))) {
    const QString p = part.trimmed();
    if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..")) continue;
    parts.append(p);
  }
  QString joined = parts.join(QLatin1Char('_'));

  QString cleaned;
  cleaned.reserve(joined.size());
  for (QChar c : joined) {
    if (isUnsafeChar(c)) continue;
    cleaned.append(isRejectedBySomeSystems(c) ? QChar(u'_') : c);
  }
  // ".." inside a name is harmless once separators are gone, but a name made
  // only of dots is not a name.
  cleaned = trimDotsAndBlanks(cleaned);
  if (cleaned.isEmpty()) return {};
  if (isReservedDeviceName(cleaned)) cleaned.prepend(QLatin1Char('_'));
  cleaned = shorten(cleaned);
  return cleaned;
}

QString uniqueFilePath(const QString& dir, const QString& name) {
  const QDir folder(dir);
  QString candidate = folder.filePath(name);
  if (isFree(candidate)) return candidate;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString ext = dot > 0 ? name.mid(dot) : QString();
  for (int n = 1;; ++n) {
    candidate = folder.filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext));
    if (isFree(candidate)) return candidate;
  }
}

}  // namespace velmora::netcore
