#include "plugins/plugin_host.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "kernel/match/signature_db.h"
#include "platform/folder_walk.h"
#include "plugins/plugin_call.h"

namespace tarvenor {

namespace {

using plugin_call::CallEntry;
using plugin_call::ChainLink;

// A required entry missing or a required text null: the module is not listed.
class PluginLoadFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class Entry>
Entry Find(platform::LibraryHandle library, const char* name) {
  return reinterpret_cast<Entry>(platform::FindSymbol(library, name));
}

template <class Entry>
Entry Require(Entry entry, const char* name) {
  if (entry == nullptr) throw PluginLoadFailure(std::string("no entry ") + name);
  return entry;
}

// Copies a text a plug-in returned, up to its NUL, cut to the capacity of the record field.
std::string CopyCapped(const char* text, const char* what) {
  if (text == nullptr) throw PluginLoadFailure(std::string("null ") + what);
  return std::string(text, strnlen(text, kPluginTextCapacity));
}

// A text the host copies at once; null is an empty text.
std::string CopyText(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

bool IsConsulted(const TApiPlugin& plugin) {
  return (plugin.PluginType == kPluginKindScanner || plugin.PluginType == kPluginKindScanner2) &&
         plugin.ApiPlugScanFile != nullptr;
}

}  // namespace

bool IsPluginFileName(const std::string& path) {
  const std::string extension = AsciiLower(ExtensionOf(path));
  return extension == ".dll" || extension == ".so";
}

PluginHost::~PluginHost() {
  if (kernel_.Hooks() == this) kernel_.SetPluginHooks(nullptr);
}

void PluginHost::InitPlugins() {
  plugins_.clear();
  consulting_ = false;
  kernel_.SetPluginHooks(this);
}

void PluginHost::LoadPlugins(const std::string& folder) {
  {
    std::lock_guard<std::mutex> lock(held_mutex_);
    holding_ = true;
  }
  loading_.store(true);
  try {
    LoadFolder(folder);
  } catch (...) {
    // A failure of the walk itself ends the loading; what was listed stays.
  }
  loading_.store(false);
  HandleHeldRequests();
}

bool PluginHost::HoldWhileLoading(std::function<void()> request) {
  std::lock_guard<std::mutex> lock(held_mutex_);
  if (!holding_) return false;
  held_.push_back(std::move(request));
  return true;
}

void PluginHost::HandleHeldRequests() {
  // Holding goes on while the held requests run, so a request made meanwhile (by a job one of
  // them started) still comes after them.
  for (;;) {
    std::function<void()> request;
    {
      std::lock_guard<std::mutex> lock(held_mutex_);
      if (held_.empty()) {
        holding_ = false;
        return;
      }
      request = std::move(held_.front());
      held_.pop_front();
    }
    try {
      request();
    } catch (...) {
      // As for a service called outside an entry: no plug-in frame takes the failure.
    }
  }
}

void PluginHost::LoadFolder(const std::string& folder) {
  platform::FolderWalk walk(kernel_.FileSystem(), folder);
  while (walk.Next()) {
    if (IsPluginFileName(walk.Entry().name)) LoadPlugin(walk.Path());
  }
}

void PluginHost::LoadPlugin(const std::string& path) {
  platform::LibraryHandle library = platform::LoadLibrary(path);
  if (library == nullptr) return;
  auto get_info = Find<TApiPluginGetInfo>(library, "ApiPluginGetInfo");
  if (get_info == nullptr) {
    platform::FreeLibrary(library);  // not a plug-in
    return;
  }
  bool initialised = false;
  try {
    ListPlugin(path, library, get_info, initialised);
  } catch (...) {
    // The host never calls this module again. Before its InitApiPlug it has had no chance to
    // leave anything behind, so its library is released; afterwards it may have started a
    // thread or registered its code with another library, and unmapping it would pull that
    // code away from under it, so it stays loaded until the program ends.
    if (!initialised) platform::FreeLibrary(library);
  }
}

void PluginHost::ListPlugin(const std::string& path, platform::LibraryHandle library,
                            TApiPluginGetInfo get_info, bool& initialised) {
  auto plugin = std::make_unique<TApiPlugin>();
  auto get_name = Find<TApiPluginGetName>(library, "ApiPluginGetName");
  auto get_autor = Find<TApiPluginGetAutor>(library, "ApiPluginGetAutor");
  auto get_type = Find<TApiPluginGetType>(library, "ApiPluginGetType");

  Require(get_name, "ApiPluginGetName");
  plugin->PluginName = CopyCapped(CallEntry([&] { return get_name(); }), "name");
  Require(get_autor, "ApiPluginGetAutor");
  plugin->PluginAutor = CopyCapped(CallEntry([&] { return get_autor(); }), "author");
  plugin->PluginInfo = CallEntry([&] { return get_info(); });
  plugin->PluginHandle = library;
  Require(get_type, "ApiPluginGetType");
  plugin->PluginType = CallEntry([&] { return get_type(); });

  plugin->ApiPlugMessage = platform::FindSymbol(library, "ApiPlugMessage");
  plugin->APIPlugInitOnScan = Find<TAPIPlugInitOnScan>(library, "APIPlugInitOnScan");
  plugin->ApiPlugScanDir = platform::FindSymbol(library, "ApiPlugScanDir");
  plugin->ApiPlugScanFile = Find<TApiPlugScanFile>(library, "ApiPlugScanFile");
  plugin->ApiPlugGetScanFile = Find<TApiPlugGetScanFile>(library, "ApiPlugGetScanFile");
  plugin->ApiPlugGetScanDir = Find<TApiPlugGetScanDir>(library, "ApiPlugGetScanDir");
  plugin->ApiPlugSendInfected = Find<TApiPlugSendInfected>(library, "ApiPlugSendInfected");
  plugin->PluginPath = path;

  auto init = Require(Find<TInitApiPlug>(library, "InitApiPlug"), "InitApiPlug");
  // Room for the append below first, so it cannot fail once InitApiPlug has run.
  if (plugins_.size() == plugins_.capacity()) plugins_.reserve(2 * plugins_.size() + 8);
  initialised = true;
  CallEntry([&] { init(platform::ProgramModule()); });

  if (IsConsulted(*plugin)) consulting_ = true;
  plugins_.push_back(std::move(plugin));
}

std::int32_t PluginHost::GetPluginHigh() const {
  return static_cast<std::int32_t>(plugins_.size()) - 1;
}

const TApiPlugin& PluginHost::At(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= plugins_.size()) {
    throw std::out_of_range("plug-in index " + std::to_string(index) + " out of range");
  }
  return *plugins_[static_cast<std::size_t>(index)];
}

std::string PluginHost::GetPluginName(std::int32_t index) const { return At(index).PluginName; }
std::string PluginHost::GetPluginAutor(std::int32_t index) const { return At(index).PluginAutor; }
std::string PluginHost::GetPluginPath(std::int32_t index) const { return At(index).PluginPath; }

std::string PluginHost::GetPluginInfo(std::int32_t index) const {
  return CopyText(At(index).PluginInfo);
}

bool PluginHost::HasConsultingPlugins() const { return consulting_; }

bool PluginHost::ConsultPlugins(const std::string& path) {
  if (!consulting_) return true;
  std::int32_t last_answer = 0;
  try {
    const ChainLink link = ChainLink::Examining(path);
    for (const std::unique_ptr<TApiPlugin>& plugin : plugins_) {
      if (!IsConsulted(*plugin)) continue;
      last_answer = CallEntry([&] { return plugin->ApiPlugScanFile(path.c_str()); });
      switch (last_answer) {
        case kResultScanDir:
          HandOverFolder(*plugin);
          break;
        case kResultScanFile:
          HandOverFile(*plugin);
          break;
        case kResultWait:
        case kResultTakeOver:
          WaitForPlugin();
          break;
        default:
          break;
      }
    }
  } catch (...) {
    // A failure inside an entry, or inside the work handed over, ends the consult stage;
    // the file still gets the built-in stage.
    return true;
  }
  return last_answer != kResultTakeOver;
}

void PluginHost::HandOverFolder(const TApiPlugin& plugin) {
  if (plugin.ApiPlugGetScanDir == nullptr) return;
  const std::string folder = CopyText(CallEntry([&] { return plugin.ApiPlugGetScanDir(); }));
  const ChainLink link = ChainLink::HandOver(folder);
  if (link.Refused()) return;
  kernel_.ScanDir(folder);
}

void PluginHost::HandOverFile(const TApiPlugin& plugin) {
  if (plugin.ApiPlugGetScanFile == nullptr) return;
  const std::string file = CopyText(CallEntry([&] { return plugin.ApiPlugGetScanFile(); }));
  const ChainLink link = ChainLink::HandOver(file);
  if (link.Refused()) return;
  kernel_.ExamineFile(file);
}

void PluginHost::NotifyInfected(const std::string& path) {
  try {
    const ChainLink link = ChainLink::Examining(path);
    for (const std::unique_ptr<TApiPlugin>& plugin : plugins_) {
      if (plugin->ApiPlugSendInfected == nullptr) continue;
      CallEntry([&] { plugin->ApiPlugSendInfected(path.c_str()); });
    }
  } catch (...) {
    // The plug-ins after the failing one are not told; the detection was already reported.
  }
}

void PluginHost::NotifyScanStart() {
  // Failures pass to the job, which ends without OnScanEnd.
  for (const std::unique_ptr<TApiPlugin>& plugin : plugins_) {
    if (plugin->PluginType != kPluginKindScanStart || plugin->APIPlugInitOnScan == nullptr) {
      continue;
    }
    CallEntry([&] { plugin->APIPlugInitOnScan(); });
  }
}

void PluginHost::WaitForPlugin() {
  while (PluginWait.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace tarvenor
