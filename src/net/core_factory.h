// Creating and releasing the network core. Cores are made by factories kept
// in a process-wide registry under their class identifier text, so that the
// program's own core and the scripted core of the tests are created the same
// way. CreateCore checks the version and fetches the sub-objects in the fixed
// order; ReleaseCore drops them in that order, then the core.
//
// A core may be told where the program keeps its files and how it meets
// peers (CoreHostSettings); factories that need nothing ignore them.
//
// Ownership: TGnucDNACore owns its references; ReleaseCore empties it.
// Threads: the registry has its own mutex; CreateCore and ReleaseCore run on
// the thread that will use the core.
// Throws: CreateCore throws EDispatchError on any failure; ReleaseCore never.
#pragma once

#include "net/core_contract.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora::net {

// What the program tells a new core about its host; an empty or unset value
// keeps the core's own default.
struct CoreHostSettings {
  QString dataRoot;                           // holds Downloads/ and Data/
  std::optional<quint16> listenPort;          // 0: ephemeral
  std::optional<bool> allowPrivateAddresses;  // loopback and private peers usable
};

using CoreFactory = std::function<std::shared_ptr<IGnucDNA>(const CoreHostSettings&)>;
using PlainCoreFactory = std::function<std::shared_ptr<IGnucDNA>()>;

class CoreRegistry {
 public:
  static CoreRegistry& instance();

  // Replaces any factory registered under the same identifier (any case,
  // braces optional).
  void add(const QString& classId, CoreFactory factory);
  // A factory that takes no settings.
  void add(const QString& classId, PlainCoreFactory factory);
  void remove(const QString& classId);
  bool contains(const QString& classId) const;
  // The factory registered under `classId`, or an empty one.
  CoreFactory factory(const QString& classId) const;
  // Throws EDispatchError (REGDB_E_CLASSNOTREG) when nothing is registered,
  // or whatever the factory throws.
  std::shared_ptr<IGnucDNA> create(const QString& classId,
                                   const CoreHostSettings& settings = {}) const;

 private:
  CoreRegistry();
  static QString key(const QString& classId);

  mutable std::mutex m_mutex;
  std::map<QString, CoreFactory> m_factories;
};

// Restores the previous factory of a class identifier when it goes out of
// scope: for tests that register a scripted core under the real identifier.
class ScopedCoreFactory {
 public:
  ScopedCoreFactory(const QString& classId, CoreFactory factory);
  ScopedCoreFactory(const QString& classId, PlainCoreFactory factory);
  ~ScopedCoreFactory();
  ScopedCoreFactory(const ScopedCoreFactory&) = delete;
  ScopedCoreFactory& operator=(const ScopedCoreFactory&) = delete;

 private:
  QString m_classId;
  CoreFactory m_previous;
};

// The core and its sub-objects, fetched in this order by CreateCore.
struct TGnucDNACore {
  std::shared_ptr<IGnucDNA> Core;
  std::shared_ptr<IGnucDNAPrefs> Prefs;        // 9
  std::shared_ptr<IGnucDNANetwork> Network;    // 5
  std::shared_ptr<IGnucDNACache> Cache;        // 6
  std::shared_ptr<IGnucDNAKept> Object7;       // 7
  std::shared_ptr<IGnucDNASearch> Search;      // 10
  std::shared_ptr<IGnucDNADownload> Download;  // 11
  std::shared_ptr<IGnucDNAUpload> Upload;      // 12
  std::shared_ptr<IGnucDNAKept> Object21;      // 21
  std::shared_ptr<IGnucDNAMeta> Meta;          // 23
};

// The version text without its points read as a decimal number; -1 when the
// rest is empty, holds anything but digits, or does not fit.
int ParseCoreVersion(const QString& versionText);

// Creates the core registered under `classId`, checks that its version is at
// least `minimumVersion`, and fetches the sub-objects. Throws EDispatchError.
std::unique_ptr<TGnucDNACore> CreateCore(
    int minimumVersion = kMinimumCoreVersion,
    const QString& classId = QString::fromLatin1(kGnucDNAClassIdText),
    const CoreHostSettings& settings = {});

// Drops the sub-objects in creation order, then the core; ignores errors.
void ReleaseCore(std::unique_ptr<TGnucDNACore>& core);

// Registers the cores this library brings (called once by the registry).
void registerBuiltInCores(CoreRegistry& registry);

}  // namespace velmora::net
