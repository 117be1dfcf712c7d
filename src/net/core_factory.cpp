#include "net/core_factory.h"

#include <limits>

namespace velmora::net {

CoreRegistry& CoreRegistry::instance() {
  static CoreRegistry registry;
  return registry;
}

CoreRegistry::CoreRegistry() {
  registerBuiltInCores(*this);
}

QString CoreRegistry::key(const QString& classId) {
  QString text = classId.trimmed().toUpper();
  if (!text.startsWith(QLatin1Char('{'))) text = QLatin1Char('{') + text + QLatin1Char('}');
  return text;
}

void CoreRegistry::add(const QString& classId, CoreFactory factory) {
  std::lock_guard lock(m_mutex);
  m_factories[key(classId)] = std::move(factory);
}

void CoreRegistry::add(const QString& classId, PlainCoreFactory factory) {
  add(classId, CoreFactory([plain = std::move(factory)](const CoreHostSettings&) {
        return plain ? plain() : nullptr;
      }));
}

void CoreRegistry::remove(const QString& classId) {
  std::lock_guard lock(m_mutex);
  m_factories.erase(key(classId));
}

bool CoreRegistry::contains(const QString& classId) const {
  std::lock_guard lock(m_mutex);
  return m_factories.count(key(classId)) == 1;
}

CoreFactory CoreRegistry::factory(const QString& classId) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_factories.find(key(classId));
  return it == m_factories.end() ? CoreFactory() : it->second;
}

std::shared_ptr<IGnucDNA> CoreRegistry::create(const QString& classId,
                                               const CoreHostSettings& settings) const {
  const CoreFactory factory = this->factory(classId);
  if (!factory) throw EDispatchError(hresultMessage(REGDB_E_CLASSNOTREG), REGDB_E_CLASSNOTREG);
  auto core = factory(settings);
  if (!core) throw EDispatchError(hresultMessage(E_NOINTERFACE), E_NOINTERFACE);
  return core;
}

ScopedCoreFactory::ScopedCoreFactory(const QString& classId, CoreFactory factory)
    : m_classId(classId), m_previous(CoreRegistry::instance().factory(classId)) {
  CoreRegistry::instance().add(classId, std::move(factory));
}

ScopedCoreFactory::ScopedCoreFactory(const QString& classId, PlainCoreFactory factory)
    : m_classId(classId), m_previous(CoreRegistry::instance().factory(classId)) {
  CoreRegistry::instance().add(classId, std::move(factory));
}

ScopedCoreFactory::~ScopedCoreFactory() {
  CoreRegistry& registry = CoreRegistry::instance();
  if (m_previous) {
    registry.add(m_classId, std::move(m_previous));
  } else {
    registry.remove(m_classId);
  }
}

int ParseCoreVersion(const QString& versionText) {
  QString digits = versionText;
  digits.remove(QLatin1Char('.'));
  if (digits.isEmpty() || digits.size() > 9) return -1;
  int value = 0;
  for (const QChar c : digits) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
    value = value * 10 + (c.unicode() - '0');
  }
  return value;
}

namespace {

template <typename T>
std::shared_ptr<T> require(std::shared_ptr<T> object, const char* what) {
  if (!object) {
    throw EDispatchError(
        QStringLiteral("The network core gave no %1 object").arg(QLatin1String(what)),
        E_NOINTERFACE);
  }
  return object;
}

}  // namespace

std::unique_ptr<TGnucDNACore> CreateCore(int minimumVersion, const QString& classId,
                                         const CoreHostSettings& settings) {
  auto result = std::make_unique<TGnucDNACore>();
  try {
    result->Core = CoreRegistry::instance().create(classId, settings);
    const QString versionText = result->Core->CoreVersionText();
    const int version = ParseCoreVersion(versionText);
    if (version < minimumVersion) {
      throw EDispatchError(QStringLiteral("The network core version %1 is older than %2")
                               .arg(versionText)
                               .arg(minimumVersion),
                           E_FAIL);
    }
    IGnucDNA& core = *result->Core;
    result->Prefs = require(core.GetPrefs(), "preferences");
    result->Network = require(core.GetNetwork(), "network");
    result->Cache = require(core.GetCache(), "host cache");
    result->Object7 = require(core.GetObject7(), "object 7");
    result->Search = require(core.GetSearch(), "search");
    result->Download = require(core.GetDownload(), "download");
    result->Upload = require(core.GetUpload(), "upload");
    result->Object21 = require(core.GetObject21(), "object 21");
    result->Meta = require(core.GetMeta(), "metadata");
  } catch (const EDispatchError&) {
    ReleaseCore(result);
    throw;
  } catch (const std::exception& error) {
    ReleaseCore(result);
    throw EDispatchError(QString::fromStdString(error.what()), E_FAIL);
  }
  return result;
}

void ReleaseCore(std::unique_ptr<TGnucDNACore>& core) {
  if (!core) return;
  // Destructors do not throw; the order matters to cores that shut down
  // their parts as the last reference goes.
  core->Prefs.reset();
  core->Network.reset();
  core->Cache.reset();
  core->Object7.reset();
  core->Search.reset();
  core->Download.reset();
  core->Upload.reset();
  core->Object21.reset();
  core->Meta.reset();
  core->Core.reset();
  core.reset();
}

}  // namespace velmora::net
