// A helper for core objects that raise events: it answers QueryInterface for
// IUnknown and IConnectionPointContainer and owns the object's connection
// point for one event interface.
//
// Ownership: embedded by value in the object it serves; the connection point
// is shared with the sinks advised to it.
// Threads and errors: as ConnectionPoint; nothing here throws.
#pragma once

#include "net/connection_point.h"

namespace velmora::net {

class EventSource {
 public:
  // `self` is the serving object's IUnknown; `eventIid` its event interface.
  EventSource(IUnknown* self, const Guid& eventIid) : m_self(self), m_container(nullptr) {
    m_point = &m_container.add(eventIid);
  }
  // Serves a connection point that lives elsewhere (the core's engine, which
  // raises the events even after this object is gone).
  EventSource(IUnknown* self, std::shared_ptr<ConnectionPoint> point)
      : m_self(self), m_container(nullptr) {
    m_point = &m_container.attach(std::move(point));
  }

  // Answers for IUnknown (with `self`) and the container; E_NOINTERFACE else.
  HResult query(const Guid& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown) {
      *object = m_self;
      return S_OK;
    }
    if (iid == IID_IConnectionPointContainer) {
      *object = static_cast<IConnectionPointContainer*>(&m_container);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  ConnectionPoint& events() { return *m_point; }

 private:
  IUnknown* m_self;
  ConnectionPointContainer m_container;
  ConnectionPoint* m_point = nullptr;
};

// QueryInterface for objects that raise no events: IUnknown only.
inline HResult queryPlain(IUnknown* self, const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown) {
    *object = self;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

}  // namespace velmora::net
