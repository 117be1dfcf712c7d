// A scripted network core for tests: every object of the contract over plain
// data that the test sets up and reads back. Each operation is recorded in
// `calls` as "Name(arg,arg)" and throws when its name is in `failing`; events
// are raised by the test through the objects' connection points.
//
// Ownership: the state is shared between the test and the objects; the core
// owns its sub-objects and hands them out as shared references.
// Threads: one thread, like the real core.
// Throws: any operation named in state->failing throws EDispatchError.
#pragma once

#include "net/connection_point.h"
#include "net/core_contract.h"

#include <QSet>
#include <QStringList>

#include <map>
#include <memory>
#include <set>
#include <utility>

namespace velmora::net {

struct ScriptedCoreState {
  struct Result {
    QString name;
    std::int32_t size = 0;
    std::int32_t hosts = 1;
    std::int32_t schema = kSchemaNone;
    std::map<std::int32_t, QString> attributes;
  };
  struct Transfer {
    std::int32_t state = 0;
    QString name;  // file name (download) or path (upload)
    std::int32_t done = 0;
    std::int32_t total = 0;
    std::int32_t hosts = 0;
    std::int32_t activeHosts = 0;
    std::int32_t rate = 0;
    std::int32_t secondsToGo = 0;
  };

  QString versionText = QStringLiteral("1.0.1.2");
  QStringList calls;
  QSet<QString> failing;
  std::set<DispId> missingObjects;  // core getters (by DispID) that give nothing
  bool uploadEventsOffered = true;  // false: the upload object has no connection point

  bool connected = false;
  std::map<std::int32_t, std::int32_t> nodeStates;
  std::int32_t connectionTotal = 0;
  std::map<DispId, std::int32_t> prefs;
  bool disableSharing = false;
  QString textProperty2, clientName, clientVersion, vendorCode;

  std::int32_t nextSearchId = 0;
  std::map<std::pair<std::int32_t, std::int32_t>, Result> results;  // (search, result)
  std::int32_t nextDownloadId = 1;
  std::map<std::int32_t, Transfer> downloads;
  std::map<std::int32_t, Transfer> uploads;
  std::map<std::int32_t, std::vector<std::pair<std::int32_t, QString>>> schemas;  // id -> attrs
};

class ScriptedCore;

// Makes a scripted core over `state` (a fresh one when null), with an audio
// (1) and a video (2) schema whose attributes are 1 "title" and 2 "artist".
std::shared_ptr<ScriptedCore> makeScriptedCore(std::shared_ptr<ScriptedCoreState> state = {});

class ScriptedCore : public IGnucDNA {
 public:
  explicit ScriptedCore(std::shared_ptr<ScriptedCoreState> state);
  ~ScriptedCore() override;

  ScriptedCoreState& state() { return *m_state; }
  // The objects' connection points, for raising events (null when absent).
  ConnectionPoint* networkEvents();
  ConnectionPoint* searchEvents();
  ConnectionPoint* downloadEvents();
  ConnectionPoint* uploadEvents();

  HResult QueryInterface(const Guid& iid, void** object) override;
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }

  QString CoreVersionText() override;
  void put_TextProperty2(const QString& value) override;
  void put_ClientNameText(const QString& value) override;
  void put_ClientVersionText(const QString& value) override;
  void put_ClientVendorCode(const QString& value) override;
  void NetworkConnect() override;
  void NetworkDisconnect() override;
  bool NetworkConnectedFlag() override;

  std::shared_ptr<IGnucDNANetwork> GetNetwork() override;
  std::shared_ptr<IGnucDNACache> GetCache() override;
  std::shared_ptr<IGnucDNAKept> GetObject7() override;
  std::shared_ptr<IGnucDNAPrefs> GetPrefs() override;
  std::shared_ptr<IGnucDNASearch> GetSearch() override;
  std::shared_ptr<IGnucDNADownload> GetDownload() override;
  std::shared_ptr<IGnucDNAUpload> GetUpload() override;
  std::shared_ptr<IGnucDNAKept> GetObject21() override;
  std::shared_ptr<IGnucDNAMeta> GetMeta() override;

  class Objects;  // the sub-objects, defined in the source file

 private:
  template <typename T>
  std::shared_ptr<T> give(DispId dispId, const char* name, const std::shared_ptr<T>& object);

  std::shared_ptr<ScriptedCoreState> m_state;
  std::unique_ptr<Objects> m_objects;
};

}  // namespace velmora::net
