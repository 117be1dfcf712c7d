// What the programs in this folder share: the shared state on a temporary (or
// given) data root and a scripted network core with the objects the Search
// page calls. Header only; GUI thread; nothing throws except std::bad_alloc.
#pragma once

#include <QTemporaryDir>

#include <memory>

#include "app/app_paths.h"
#include "app/shared_state.h"
#include "net/core_factory.h"
#include "net/scripted_core.h"

namespace velmora::bench {

// Initialises the shared state in the constructor and frees it in the destructor.
class ScriptedSearchSetup {
 public:
  explicit ScriptedSearchSetup(const QString& root = {}) {
    TAppPaths paths;
    paths.data_root = (root.isEmpty() ? temp_.filePath(QStringLiteral("root")) : root) + u'/';
    paths.config_dir = temp_.filePath(QStringLiteral("config"));
    InitSharedState(paths, QStringLiteral("velmora"));
    core.Core = scripted_;
    core.Search = scripted_->GetSearch();
    core.Meta = scripted_->GetMeta();
  }
  ~ScriptedSearchSetup() { DoneSharedState(); }
  ScriptedSearchSetup(const ScriptedSearchSetup&) = delete;
  ScriptedSearchSetup& operator=(const ScriptedSearchSetup&) = delete;

  std::shared_ptr<net::ScriptedCoreState> state = std::make_shared<net::ScriptedCoreState>();
  net::TGnucDNACore core;

 private:
  QTemporaryDir temp_;
  std::shared_ptr<net::ScriptedCore> scripted_ = net::makeScriptedCore(state);
};

}  // namespace velmora::bench
