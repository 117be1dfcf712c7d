// What the start-up data fetched from the update server means: the first-run
// marker, the host cache version announced by the startup file, the seed
// files' addresses on the server and where a fetched seed is stored. Plain
// functions; nothing throws except std::bad_alloc.
#pragma once

#include <QString>
#include <QStringList>

namespace velmora::net {

inline constexpr char kFirstRunName[] = "firstrun";
inline constexpr char kStartupName[] = "startup";
inline constexpr char kUpdateCachesKey[] = "updatecaches";

// The address of a file below the server's base URL ("/data/firstrun.txt",
// "/data/startup.txt", "/data/cachedefault.net", ...); a base without a
// scheme is taken as http.
QString LiveUpdateUrl(const QString& serverBase, const QString& path);
QString FirstRunUrl(const QString& serverBase);
QString StartupUrl(const QString& serverBase);
QString SeedUrl(const QString& serverBase, const QString& seedName);

// The names of the three seed files, in fetch order.
QStringList SeedNames();
bool IsSeedName(const QString& name);

// True when the firstrun text, trimmed of spaces and control characters, is "f".
bool IsFirstRunOver(const QString& text);

// The "updatecaches" value of the startup text's key=value lines; empty when absent.
QString UpdateCachesValue(const QString& text);

// Writes a fetched seed to programFolder + "Data/" + name + ".net", replacing
// the file; false when it cannot be written or the name is not a seed's.
bool SaveCacheSeed(const QString& programFolder, const QString& name, const QString& text);

}  // namespace velmora::net
