#pragma once
#include <string>

namespace tarvenor {

// The three plug-in steps of scanning, installed by the plug-in host. With none installed the
// kernel acts as with no plug-in loaded: consult answers true, the notices do nothing.
class PluginHooks {
 public:
  virtual ~PluginHooks() = default;
  // Consult stage before the built-in examination of path; false skips the built-in stage.
  // Contains plug-in failures itself.
  virtual bool ConsultPlugins(const std::string& path) = 0;
  // Tells every plug-in that path was found infected. Contains plug-in failures itself.
  virtual void NotifyInfected(const std::string& path) = 0;
  // Tells kind-1002 plug-ins that a job starts; failures pass to the job.
  virtual void NotifyScanStart() = 0;
  // True when some loaded plug-in is consulted about files (kind 1001/1003 with a consult
  // entry); folder jobs then run sequentially.
  virtual bool HasConsultingPlugins() const = 0;
};

}  // namespace tarvenor
