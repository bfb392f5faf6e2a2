/*
 * Lets the front end drive the plug-in host through its TPluginSource interface: each call goes
 * straight to the same-named PluginHost method, and nothing is cached or checked on the way.
 */
#pragma once
// Start-up's view of the program's plug-in host.

#include "plugins/plugin_host.h"
#include "ui/front_end.h"

namespace tarvenor {

class THostPluginSource : public TPluginSource {
 public:
  explicit THostPluginSource(PluginHost& host) : host_(host) {}
  void InitPlugins() override { host_.InitPlugins(); }
  void LoadPlugins(const std::string& folder) override { host_.LoadPlugins(folder); }
  int GetPluginHigh() const override { return host_.GetPluginHigh(); }
  std::string GetPluginName(int i) const override { return host_.GetPluginName(i); }
  std::string GetPluginAutor(int i) const override { return host_.GetPluginAutor(i); }
  std::string GetPluginInfo(int i) const override { return host_.GetPluginInfo(i); }
  std::string GetPluginPath(int i) const override { return host_.GetPluginPath(i); }

 private:
  // Not owned: the host has to outlive this adapter, so RunWindow declares it first.
  PluginHost& host_;
};

}  // namespace tarvenor
