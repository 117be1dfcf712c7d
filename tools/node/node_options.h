// Command line of velmora-node. Parsing only; no side effects.
// Throws: nothing; parseNodeOptions reports errors in `error`.
#pragma once

#include "net/gnuc_core.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora::node {

struct NodeOptions {
  net::GnucCoreOptions core;
  QString searchText;      // empty: no search
  int waitSeconds = 5;     // how long results are collected
  QString downloadChoice;  // empty, a result ID, or "best" (most hosts)
  int downloadTimeoutSeconds = 3600;
  int runSeconds = 0;        // 0: until interrupted (or done, with a search)
  bool measureLoop = false;  // report the longest event-loop stall at exit
  QString portFile;          // written with the bound port once listening
  // --browse: list this host's shared files and exit (no network joined).
  std::optional<QPair<QHostAddress, quint16>> browseHost;
};

// "ADDR:PORT" (IPv4) into its parts; nothing when malformed.
std::optional<QPair<QHostAddress, quint16>> parseHostPort(const QString& text);

// Fills `options` from `arguments` (argv, program name first). On failure
// returns false with a message in `error`; `--help` gives false with the
// usage text in `error` and `helpShown` set.
bool parseNodeOptions(const QStringList& arguments, NodeOptions& options, QString& error,
                      bool& helpShown);

}  // namespace velmora::node
