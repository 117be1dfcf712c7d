// Small bounded tables of the overlay's routing: message GUIDs (and servent
// ids) mapped to the node id they came from, forgotten after a lifetime; the
// pong cache; and token buckets for flood limits. Times are milliseconds from
// a caller's steady clock, so tests can drive them. Not thread-safe; nothing
// throws.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include "net/core/message.h"

namespace velmora::netcore {

// Two generations: entries live between lifetime/2 and lifetime, and the table
// never holds more than 2 * maxPerGeneration entries.
class GuidRouteTable {
 public:
  GuidRouteTable(qint64 lifetimeMs, int maxPerGeneration)
      : halfLifeMs_(lifetimeMs / 2), maxPerGeneration_(maxPerGeneration) {}

  // Records guid -> nodeId. False when the guid was already known (a
  // duplicate); the first route is kept.
  bool add(const QByteArray& guid, int nodeId, qint64 nowMs);
  // Sets the route even when known (servent ids move between connections).
  void set(const QByteArray& guid, int nodeId, qint64 nowMs);
  // The node id; 0 when unknown or expired, -1 when known but its connection
  // has closed (still a duplicate, routed nowhere).
  int find(const QByteArray& guid, qint64 nowMs);
  bool contains(const QByteArray& guid, qint64 nowMs) { return find(guid, nowMs) != 0; }
  // Routes through a closed connection lead nowhere.
  void removeNode(int nodeId);
  qsizetype size() const { return current_.size() + previous_.size(); }

 private:
  void rotate(qint64 nowMs);

  qint64 halfLifeMs_;
  int maxPerGeneration_;
  qint64 rotatedAtMs_ = -1;
  QHash<QByteArray, int> current_;
  QHash<QByteArray, int> previous_;
};

// Recent pongs of other hosts, for answering pings without flooding them.
class PongCache {
 public:
  static constexpr int kMaxEntries = 200;
  static constexpr qint64 kLifetimeMs = 5 * 60 * 1000;

  void add(const Pong& pong, int fromNode, qint64 nowMs);
  // Up to `count` fresh pongs, newest first, not from `excludeNode`.
  QList<Pong> pick(int count, int excludeNode, qint64 nowMs) const;
  void removeNode(int nodeId);
  int size() const { return static_cast<int>(entries_.size()); }

 private:
  struct Entry {
    Pong pong;
    int node = 0;
    qint64 atMs = 0;
  };
  QList<Entry> entries_;  // newest first
};

// A token bucket: `ratePerSecond` tokens refill continuously up to `burst`.
class TokenBucket {
 public:
  TokenBucket(double ratePerSecond, double burst)
      : rate_(ratePerSecond), burst_(burst), tokens_(burst) {}
  bool take(qint64 nowMs, double cost = 1.0);

 private:
  double rate_;
  double burst_;
  double tokens_;
  qint64 lastMs_ = -1;
};

}  // namespace velmora::netcore
