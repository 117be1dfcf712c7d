#include "net/connection_point.h"

#include <QMetaObject>

namespace velmora::net {

ConnectionPoint::~ConnectionPoint() = default;

HResult ConnectionPoint::QueryInterface(const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
    *object = static_cast<IConnectionPoint*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HResult ConnectionPoint::GetConnectionInterface(Guid* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = m_iid;
  return S_OK;
}

HResult ConnectionPoint::Advise(IUnknown* sink, std::uint32_t* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  void* dispatch = nullptr;
  if (failed(sink->QueryInterface(m_iid, &dispatch)) || dispatch == nullptr) {
    return CONNECT_E_CANNOTCONNECT;
  }
  const std::uint32_t assigned = m_nextCookie++;
  if (m_nextCookie == 0) m_nextCookie = 1;  // 0 never names a connection
  m_sinks[assigned] =
      Entry{static_cast<IDispatch*>(dispatch), std::unique_ptr<QObject, LaterDeleter>(new QObject)};
  *cookie = assigned;
  return S_OK;
}

HResult ConnectionPoint::Unadvise(std::uint32_t cookie) {
  // Calls still queued for this cookie find it gone and are dropped.
  return m_sinks.erase(cookie) == 1 ? S_OK : CONNECT_E_NOCONNECTION;
}

void ConnectionPoint::post(DispId dispId, std::vector<Variant> inOrder) {
  if (m_sinks.empty()) return;
  auto params = std::make_shared<const DispParams>(DispParams::positional(std::move(inOrder)));
  std::weak_ptr<ConnectionPoint> self = weak_from_this();
  for (const auto& [cookie, entry] : m_sinks) {
    const std::uint32_t target = cookie;
    QMetaObject::invokeMethod(
        entry.context.get(),
        [self, target, dispId, params] {
          if (auto point = self.lock()) point->deliver(target, dispId, *params);
        },
        Qt::QueuedConnection);
  }
}

std::vector<HResult> ConnectionPoint::invokeNow(DispId dispId, const DispParams& params) {
  std::vector<std::uint32_t> cookies;
  cookies.reserve(m_sinks.size());
  for (const auto& entry : m_sinks) cookies.push_back(entry.first);
  std::vector<HResult> results;
  results.reserve(cookies.size());
  // A handler may unadvise sinks: look each one up afresh.
  for (const std::uint32_t cookie : cookies) results.push_back(deliver(cookie, dispId, params));
  return results;
}

HResult ConnectionPoint::deliver(std::uint32_t cookie, DispId dispId, const DispParams& params) {
  const auto it = m_sinks.find(cookie);
  if (it == m_sinks.end()) return CONNECT_E_NOCONNECTION;
  try {
    return it->second.sink->Invoke(dispId, IID_NULL, 0, DISPATCH_METHOD, params, nullptr);
  } catch (...) {
    return E_UNEXPECTED;  // a sink's error never travels into the core
  }
}

HResult ConnectionPointContainer::QueryInterface(const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IConnectionPointContainer) {
    *object = static_cast<IConnectionPointContainer*>(this);
    return S_OK;
  }
  if (m_owner != nullptr) return m_owner->QueryInterface(iid, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

HResult ConnectionPointContainer::FindConnectionPoint(const Guid& iid,
                                                      std::shared_ptr<IConnectionPoint>* point) {
  if (point == nullptr) return E_POINTER;
  point->reset();
  for (const auto& candidate : m_points) {
    if (candidate->iid() == iid) {
      *point = candidate;
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

ConnectionPoint& ConnectionPointContainer::add(const Guid& iid) {
  if (ConnectionPoint* existing = find(iid)) return *existing;
  m_points.push_back(std::make_shared<ConnectionPoint>(iid));
  return *m_points.back();
}

ConnectionPoint& ConnectionPointContainer::attach(std::shared_ptr<ConnectionPoint> point) {
  std::erase_if(m_points, [&](const auto& candidate) { return candidate->iid() == point->iid(); });
  m_points.push_back(std::move(point));
  return *m_points.back();
}

ConnectionPoint* ConnectionPointContainer::find(const Guid& iid) const {
  for (const auto& candidate : m_points) {
    if (candidate->iid() == iid) return candidate.get();
  }
  return nullptr;
}

}  // namespace velmora::net
