// TFileAnalyzer: turns one file on disk into the details the media library records for
// it, written as text into a TParams under fixed keys ("width", "duration", "title", ...).
// The reader is chosen by the file's extension. Stateless: one object can analyze any
// number of files, from any thread. Analyze raises EMyMCIException (readers/media_info.h)
// when the media duration reader cannot open or measure an audio or video file; the
// other readers never raise.
#pragma once

#include <string>

#include "media/params.h"

namespace velmora {

class TFileAnalyzer {
 public:
  // Clears `params`, then writes the keys of the file's extension group.
  void Analyze(const std::string& fileName, TParams& params) const;
};

}  // namespace velmora
