// Where Velmora keeps its files. The data root (the program folder of the
// original design) holds Downloads/ and Data/; the configuration folder holds the
// settings and the autostart entry. Pure functions over the arguments and the
// environment given; nothing throws.
#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

struct TAppPaths {
  QString data_root;   // with a trailing "/"
  QString config_dir;  // $XDG_CONFIG_HOME or ~/.config, no trailing "/"
};

// `--root DIR` (or `--root=DIR`) on the command line, else $VELMORA_HOME, else
// $XDG_DATA_HOME/velmora, else ~/.local/share/velmora.
TAppPaths ResolveAppPaths(const QStringList& arguments);

// True when the arguments carry the switch "minimize" after "/" or "-", any case.
bool HasMinimizeSwitch(const QStringList& arguments);

}  // namespace velmora
