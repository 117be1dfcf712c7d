#include "net/core/route_table.h"

#include <algorithm>

namespace velmora::netcore {

void GuidRouteTable::rotate(qint64 nowMs) {
  if (rotatedAtMs_ < 0) rotatedAtMs_ = nowMs;
  if (nowMs - rotatedAtMs_ >= halfLifeMs_) {
    // A whole lifetime passed without lookups: both generations are stale.
    if (nowMs - rotatedAtMs_ >= 2 * halfLifeMs_) {
      previous_.clear();
    } else {
      previous_ = std::move(current_);
    }
    current_.clear();
    rotatedAtMs_ = nowMs;
  } else if (current_.size() >= maxPerGeneration_) {
    previous_ = std::move(current_);
    current_.clear();
    rotatedAtMs_ = nowMs;
  }
}

bool GuidRouteTable::add(const QByteArray& guid, int nodeId, qint64 nowMs) {
  rotate(nowMs);
  if (current_.contains(guid) || previous_.contains(guid)) return false;
  current_.insert(guid, nodeId);
  return true;
}

void GuidRouteTable::set(const QByteArray& guid, int nodeId, qint64 nowMs) {
  rotate(nowMs);
  previous_.remove(guid);
  current_.insert(guid, nodeId);
}

int GuidRouteTable::find(const QByteArray& guid, qint64 nowMs) {
  rotate(nowMs);
  if (const auto it = current_.constFind(guid); it != current_.constEnd()) return it.value();
  if (const auto it = previous_.constFind(guid); it != previous_.constEnd()) return it.value();
  return 0;
}

void GuidRouteTable::removeNode(int nodeId) {
  // Keep the GUIDs (they still mark duplicates) but route them nowhere.
  for (auto it = current_.begin(); it != current_.end(); ++it) {
    if (it.value() == nodeId) it.value() = -1;
  }
  for (auto it = previous_.begin(); it != previous_.end(); ++it) {
    if (it.value() == nodeId) it.value() = -1;
  }
}

void PongCache::add(const Pong& pong, int fromNode, qint64 nowMs) {
  entries_.removeIf(
      [&](const Entry& e) { return e.pong.port == pong.port && e.pong.address == pong.address; });
  entries_.prepend({pong, fromNode, nowMs});
  while (entries_.size() > kMaxEntries) entries_.removeLast();
}

QList<Pong> PongCache::pick(int count, int excludeNode, qint64 nowMs) const {
  QList<Pong> result;
  for (const Entry& entry : entries_) {
    if (result.size() >= count) break;
    if (nowMs - entry.atMs > kLifetimeMs) break;  // newest first: the rest is older
    if (entry.node == excludeNode) continue;
    result.append(entry.pong);
  }
  return result;
}

void PongCache::removeNode(int nodeId) {
  entries_.removeIf([&](const Entry& e) { return e.node == nodeId; });
}

bool TokenBucket::take(qint64 nowMs, double cost) {
  if (lastMs_ >= 0 && nowMs > lastMs_) {
    tokens_ = std::min(burst_, tokens_ + rate_ * static_cast<double>(nowMs - lastMs_) / 1000.0);
  }
  lastMs_ = std::max(lastMs_, nowMs);
  if (tokens_ < cost) return false;
  tokens_ -= cost;
  return true;
}

}  // namespace velmora::netcore
