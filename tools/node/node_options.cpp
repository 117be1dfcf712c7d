#include "node_options.h"

#include <QCommandLineParser>

namespace velmora::node {

std::optional<QPair<QHostAddress, quint16>> parseHostPort(const QString& text) {
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0) return std::nullopt;
  QHostAddress address;
  if (!address.setAddress(text.left(colon)) ||
      address.protocol() != QAbstractSocket::IPv4Protocol) {
    return std::nullopt;
  }
  bool ok = false;
  const uint port = text.mid(colon + 1).toUInt(&ok);
  if (!ok || port > 65535) return std::nullopt;
  return QPair<QHostAddress, quint16>(address, static_cast<quint16>(port));
}

namespace {

bool isLocalAddress(const QHostAddress& address) {
  static const QPair<QHostAddress, int> kPrivate[] = {
      QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
      QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
      QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
  };
  if (address.isLoopback() || address.isLinkLocal()) return true;
  for (const auto& subnet : kPrivate) {
    if (address.isInSubnet(subnet)) return true;
  }
  return false;
}

}  // namespace

bool parseNodeOptions(const QStringList& arguments, NodeOptions& options, QString& error,
                      bool& helpShown) {
  helpShown = false;
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Runs the Velmora network core without a window: joins the network, shares the\n"
      "Downloads folder of the data root, and can search and download."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help."));
  const QCommandLineOption root(QStringLiteral("root"),
                                QStringLiteral("Data root (Downloads/, Incomplete/, Data/)."),
                                QStringLiteral("dir"));
  const QCommandLineOption listen(QStringLiteral("listen"),
                                  QStringLiteral("Listening address and port (port 0: any)."),
                                  QStringLiteral("addr:port"), QStringLiteral("0.0.0.0:6346"));
  const QCommandLineOption peer(QStringLiteral("peer"),
                                QStringLiteral("Peer to connect to (repeatable)."),
                                QStringLiteral("addr:port"));
  const QCommandLineOption ultrapeer(QStringLiteral("ultrapeer"),
                                     QStringLiteral("Always act as an ultrapeer."));
  const QCommandLineOption leaf(QStringLiteral("leaf"), QStringLiteral("Always act as a leaf."));
  const QCommandLineOption noShare(QStringLiteral("no-share"), QStringLiteral("Share nothing."));
  const QCommandLineOption allowPrivate(
      QStringLiteral("allow-private"),
      QStringLiteral("Use private and loopback peers (implied by such --peer or --listen)."));
  const QCommandLineOption search(QStringLiteral("search"),
                                  QStringLiteral("Search once connected and print the results."),
                                  QStringLiteral("text"));
  const QCommandLineOption wait(QStringLiteral("wait"),
                                QStringLiteral("Seconds to collect results (default 5)."),
                                QStringLiteral("seconds"), QStringLiteral("5"));
  const QCommandLineOption download(
      QStringLiteral("download"),
      QStringLiteral("Download a result (its ID, or \"best\" for most hosts) and exit when done."),
      QStringLiteral("id|best"));
  const QCommandLineOption downloadTimeout(QStringLiteral("download-timeout"),
                                           QStringLiteral("Seconds before a download gives up."),
                                           QStringLiteral("seconds"), QStringLiteral("3600"));
  const QCommandLineOption runSeconds(QStringLiteral("run-seconds"),
                                      QStringLiteral("Stop after this many seconds (0: never)."),
                                      QStringLiteral("seconds"), QStringLiteral("0"));
  const QCommandLineOption measureLoop(
      QStringLiteral("measure-loop"),
      QStringLiteral("Report the longest event-loop stall on standard error at exit."));
  const QCommandLineOption portFile(QStringLiteral("port-file"),
                                    QStringLiteral("Write the listening port to this file."),
                                    QStringLiteral("path"));
  const QCommandLineOption browse(
      QStringLiteral("browse"),
      QStringLiteral("Print the files a host shares (browse host) and exit."),
      QStringLiteral("addr:port"));
  parser.addOptions({help, root, listen, peer, ultrapeer, leaf, noShare, allowPrivate, search, wait,
                     download, downloadTimeout, runSeconds, measureLoop, portFile, browse});
  if (!parser.parse(arguments)) {
    error = parser.errorText();
    return false;
  }
  if (parser.isSet(help)) {
    error = parser.helpText();
    helpShown = true;
    return false;
  }
  if (!parser.positionalArguments().isEmpty()) {
    error = QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
    return false;
  }
  if (parser.isSet(ultrapeer) && parser.isSet(leaf)) {
    error = QStringLiteral("--ultrapeer and --leaf exclude each other");
    return false;
  }

  net::GnucCoreOptions& core = options.core;
  core.dataRoot = parser.isSet(root) ? parser.value(root) : net::GnucCore::defaultDataRoot();
  const auto listenAt = parseHostPort(parser.value(listen));
  if (!listenAt) {
    error = QStringLiteral("Bad --listen value: %1").arg(parser.value(listen));
    return false;
  }
  core.listenAddress = listenAt->first;
  core.listenPort = listenAt->second;
  core.allowPrivateAddresses = parser.isSet(allowPrivate) || isLocalAddress(listenAt->first);
  for (const QString& text : parser.values(peer)) {
    const auto hostPort = parseHostPort(text);
    if (!hostPort || hostPort->second == 0) {
      error = QStringLiteral("Bad --peer value: %1").arg(text);
      return false;
    }
    if (isLocalAddress(hostPort->first)) core.allowPrivateAddresses = true;
    core.peers.append(*hostPort);
  }
  if (parser.isSet(ultrapeer)) core.mode = netcore::UltrapeerMode::Ultrapeer;
  if (parser.isSet(leaf)) core.mode = netcore::UltrapeerMode::Leaf;
  core.disableSharing = parser.isSet(noShare);

  const auto number = [&](const QCommandLineOption& option, int& out) {
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < 0) {
      error =
          QStringLiteral("Bad --%1 value: %2").arg(option.names().first(), parser.value(option));
      return false;
    }
    out = value;
    return true;
  };
  if (!number(wait, options.waitSeconds) || !number(runSeconds, options.runSeconds) ||
      !number(downloadTimeout, options.downloadTimeoutSeconds)) {
    return false;
  }
  options.searchText = parser.value(search).trimmed();
  options.downloadChoice = parser.value(download).trimmed();
  if (!options.downloadChoice.isEmpty() && options.searchText.isEmpty()) {
    error = QStringLiteral("--download needs --search");
    return false;
  }
  if (!options.downloadChoice.isEmpty() && options.downloadChoice != QLatin1String("best")) {
    bool ok = false;
    const int id = options.downloadChoice.toInt(&ok);
    if (!ok || id < 0) {
      error = QStringLiteral("Bad --download value: %1").arg(options.downloadChoice);
      return false;
    }
  }
  if (parser.isSet(browse)) {
    options.browseHost = parseHostPort(parser.value(browse));
    if (!options.browseHost || options.browseHost->second == 0) {
      error = QStringLiteral("Bad --browse value: %1").arg(parser.value(browse));
      return false;
    }
  }
  options.measureLoop = parser.isSet(measureLoop);
  options.portFile = parser.value(portFile);
  return true;
}

}  // namespace velmora::node
