#pragma once
// Self-update from the signed update feed:
//   "check"                  -> null, or the update handle {rid, currentVersion,
//                               version, date, body, rawJson}
//   "download"               {rid, onEvent: channel} downloads and verifies
//   "install"                {rid} installs what "download" verified
//   "download_and_install"   {rid, onEvent: channel} both in one go
// Progress goes to the channel as {"event":"Started","data":{"contentLength"}},
// {"event":"Progress","data":{"chunkLength"}} and {"event":"Finished"}.
// Nothing is written beside the executable before the whole download has
// matched its signature. A version not newer than the running one, than one
// already installed and waiting for a restart, or than the one the executable
// on disk names (see version_note.h) is never offered, downloaded or
// installed: a handle that can no longer be installed is dropped with the
// bytes it downloaded, and an offer replaces the earlier handles of its
// version or below.
// Settings ("updater"): {"endpoints": [feed URL...], "pubkey": base64 key}.
#include <memory>
#include <string>

#include "shell/plugin.h"

namespace shell::plugins {

class UpdaterPlugin final : public Plugin {
 public:
  UpdaterPlugin();
  ~UpdaterPlugin() override;
  std::string_view name() const override { return "updater"; }
  Status init(Application& app) override;
  bool handle(Application& app, std::string_view command, Invoke& call) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace shell::plugins
