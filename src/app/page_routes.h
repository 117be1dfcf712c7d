// TPageRoutes: the page entry points the main window hands core events and
// action tags to (search results to the Search page, download and upload rows
// to the Transfers page, rescans and media actions to the My Media page). The
// window owns one; a test may put in a subclass that records the calls.
// GUI thread only; the page methods decide what they throw.
#pragma once

#include <cstdint>

namespace velmora {

class TfraMyMedia;
class TfraSearch;
class TfraTransfers;

class TPageRoutes {
 public:
  // The frames outlive this object (both belong to the main window).
  TPageRoutes(TfraMyMedia& my_media, TfraSearch& search, TfraTransfers& transfers);
  virtual ~TPageRoutes() = default;
  TPageRoutes(const TPageRoutes&) = delete;
  TPageRoutes& operator=(const TPageRoutes&) = delete;

  virtual void AddResult(std::int32_t search_id, std::int32_t result_id);
  virtual void UpdateResult(std::int32_t search_id, std::int32_t result_id);
  virtual void SearchEnabled();
  // True when the update found the download complete.
  virtual bool UpdateDownloadRow(std::int32_t download_id);
  virtual void UpdateUploadRow(std::int32_t upload_id);
  virtual void ReloadDownloads();
  virtual void RescanDownloads();
  // Tags 1 to 5 go to My Media, 6 to Search, 7 to 17 to Transfers.
  virtual void Action(int tag);

 protected:
  TfraMyMedia& my_media_;
  TfraSearch& search_;
  TfraTransfers& transfers_;
};

}  // namespace velmora
