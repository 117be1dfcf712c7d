// Connection points: how a core object hands its events to the sinks that
// advised it. A ConnectionPointContainer is embedded in each core object that
// raises events; it owns one ConnectionPoint per event interface.
//
// Delivery: post() queues each call to the thread that called Advise (the
// GUI thread that created the sink) through that thread's event queue, so
// handlers never run inside the core's own call stack; a sink that unadvised
// before the queued call runs never sees it. invokeNow() calls the sinks
// synchronously and returns their result codes.
// Ownership: a connection point borrows the advised sinks (a sink unadvises
// before it dies) and is shared (std::shared_ptr) between its container and
// the sinks holding it, so a sink may unadvise after the core is gone.
// Threads: Advise, Unadvise and the calls all happen on the sinks' thread.
#pragma once

#include "net/dispatch.h"

#include <QObject>

#include <map>
#include <memory>

namespace velmora::net {

class IConnectionPoint : public IUnknown {
 public:
  virtual HResult GetConnectionInterface(Guid* iid) = 0;
  // `sink` must answer QueryInterface for the event interface with its
  // IDispatch. On success *cookie identifies the connection.
  virtual HResult Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
  virtual HResult Unadvise(std::uint32_t cookie) = 0;
};

class IConnectionPointContainer : public IUnknown {
 public:
  // CONNECT_E_NOCONNECTION when the object raises no such events.
  virtual HResult FindConnectionPoint(const Guid& iid,
                                      std::shared_ptr<IConnectionPoint>* point) = 0;
};

class ConnectionPoint final : public IConnectionPoint,
                              public std::enable_shared_from_this<ConnectionPoint> {
 public:
  explicit ConnectionPoint(const Guid& iid) : m_iid(iid) {}
  ~ConnectionPoint() override;

  HResult QueryInterface(const Guid& iid, void** object) override;
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  HResult GetConnectionInterface(Guid* iid) override;
  HResult Advise(IUnknown* sink, std::uint32_t* cookie) override;
  HResult Unadvise(std::uint32_t cookie) override;

  const Guid& iid() const { return m_iid; }
  std::size_t sinkCount() const { return m_sinks.size(); }

  // Queues a method call of `dispId` with `inOrder` arguments to every sink.
  void post(DispId dispId, std::vector<Variant> inOrder);
  // Calls every sink now; returns each sink's result (E_UNEXPECTED when a
  // sink threw, which never travels further).
  std::vector<HResult> invokeNow(DispId dispId, const DispParams& params);

 private:
  // Deleted through the event queue: the context may be the receiver of the
  // very call that is running when its sink unadvises.
  struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
  };
  struct Entry {
    IDispatch* sink = nullptr;
    std::unique_ptr<QObject, LaterDeleter> context;  // lives in the advising thread
  };
  HResult deliver(std::uint32_t cookie, DispId dispId, const DispParams& params);

  Guid m_iid;
  std::map<std::uint32_t, Entry> m_sinks;
  std::uint32_t m_nextCookie = 1;
};

class ConnectionPointContainer final : public IConnectionPointContainer {
 public:
  // `owner` answers QueryInterface for anything but the container itself.
  explicit ConnectionPointContainer(IUnknown* owner) : m_owner(owner) {}

  HResult QueryInterface(const Guid& iid, void** object) override;
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  HResult FindConnectionPoint(const Guid& iid, std::shared_ptr<IConnectionPoint>* point) override;

  // Creates (once) and returns the connection point of `iid`.
  ConnectionPoint& add(const Guid& iid);
  // Offers an existing connection point (replacing one of the same interface).
  ConnectionPoint& attach(std::shared_ptr<ConnectionPoint> point);
  ConnectionPoint* find(const Guid& iid) const;

 private:
  IUnknown* m_owner;
  std::vector<std::shared_ptr<ConnectionPoint>> m_points;
};

}  // namespace velmora::net
