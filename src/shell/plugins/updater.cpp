#include "shell/plugins/updater.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "shell/application.h"
#include "shell/channel.h"
#include "shell/plugins/updater_http.h"
#include "shell/plugins/updater_install.h"
#include "shell/plugins/updater_release.h"
#include "shell/plugins/updater_signature.h"
#include "shell/process_args.h"
#include "shell/runtime.h"
#include "shell/version_note.h"

namespace shell::plugins {

using namespace updater;

namespace {

constexpr size_t kMaxFeedBytes = 1 << 20;
constexpr size_t kMaxUpdateBytes = size_t(1) << 30;
// Progress is told at most this often; the chunks in between are added up.
constexpr auto kProgressEvery = std::chrono::milliseconds(50);

struct Pending {
  Release release;
  Version version;
  std::optional<std::vector<uint8_t>> verified;  // after "download"
};

constexpr const char* kUnknownHandle = "this update is no longer known; check for updates again";

std::string not_newer(const std::string& version) {
  return "version " + version + " is not newer than the one installed";
}

Json handle_of(uint32_t rid, const std::string& current, const Release& r) {
  return Json{{"rid", rid},           {"currentVersion", current}, {"version", r.version},
              {"date", r.date},       {"body", r.notes},           {"rawJson", r.raw}};
}

}  // namespace

struct UpdaterPlugin::State {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  std::string executable;
  std::string user_agent;

  std::mutex mutex;
  uint32_t next_rid = 1;
  std::map<uint32_t, Pending> pending;
  bool busy = false;
  std::optional<std::string> installed;  // installed, waiting for a restart

  // The newest version there is here: the running one, the one this process
  // put in place for the next start, or the one the executable on disk names
  // (another installation may have replaced it since we started).
  Version floor() {
    Version newest;
    auto raise = [&](const std::optional<std::string>& text) {
      if (!text) return;
      if (auto v = parse_version(*text); v && newest < *v) newest = *v;
    };
    raise(current_version);
    {
      std::lock_guard lock(mutex);
      raise(installed);
    }
    raise(read_version_note(executable));
    return newest;
  }

  // Drops the handles that can no longer be installed (not newer than
  // `floor`) and those `superseded` by a newer or equal offer, with their
  // downloaded bytes. Call with the mutex held.
  void drop_pending(const Version& floor, const std::optional<Version>& superseded = std::nullopt) {
    std::erase_if(pending, [&](const auto& entry) {
      const Version& v = entry.second.version;
      return !(floor < v) || (superseded && !(*superseded < v));
    });
  }

  Result<Json> check() {
    std::string last_error = "no update feed is configured";
    for (const auto& url : endpoints) {
      unsigned status = 0;
      auto body = http_get(url, {user_agent, 30, kMaxFeedBytes}, &status);
      if (body && status == 204) return Json();  // the feed says: nothing new
      if (!body) {
        last_error = "the update feed could not be read: " + body.error();
        continue;
      }
      Json feed = Json::parse(body->begin(), body->end(), nullptr, false);
      auto release = parse_release(feed, platform_target(), url);
      if (!release) {
        last_error = release.error();
        continue;
      }
      auto offered = parse_version(release->version);
      Version newest = floor();
      std::lock_guard lock(mutex);
      if (!offered || !(newest < *offered)) {
        drop_pending(newest);
        return Json();
      }
      // This offer replaces every earlier one of its version or below.
      drop_pending(newest, *offered);
      uint32_t rid = next_rid++;
      Json handle = handle_of(rid, current_version, *release);
      pending[rid] = Pending{std::move(*release), *offered, std::nullopt};
      return handle;
    }
    return fail(last_error);
  }

  // The release of a handle that can still be installed.
  Result<Release> release_of(uint32_t rid) {
    Version newest = floor();
    std::lock_guard lock(mutex);
    auto it = pending.find(rid);
    if (it == pending.end()) return fail(kUnknownHandle);
    if (!(newest < it->second.version)) {
      std::string version = it->second.release.version;
      drop_pending(newest);
      return fail(not_newer(version));
    }
    return it->second.release;
  }

  // Downloads and verifies; tells progress on the channel.
  Result<std::vector<uint8_t>> download(const Release& release, const std::optional<Channel>& channel) {
    using clock = std::chrono::steady_clock;
    auto last = clock::now();
    size_t untold = 0;
    auto tell = [&](const Json& message) {
      if (channel) channel->send(message);
    };
    auto on_start = [&](std::optional<uint64_t> total) {
      Json data = Json::object();
      if (total) data["contentLength"] = *total;
      tell({{"event", "Started"}, {"data", data}});
    };
    auto on_chunk = [&](size_t n) {
      untold += n;
      if (clock::now() - last < kProgressEvery) return;
      tell({{"event", "Progress"}, {"data", {{"chunkLength", untold}}}});
      untold = 0;
      last = clock::now();
    };
    auto bytes = http_get(release.url, {user_agent, 30, kMaxUpdateBytes}, nullptr, on_start, on_chunk);
    if (!bytes) return fail("the update could not be downloaded: " + bytes.error());
    if (untold) tell({{"event", "Progress"}, {"data", {{"chunkLength", untold}}}});
    tell({{"event", "Finished"}});

    if (auto ok = verify_update(*bytes, pubkey, release.signature); !ok) return fail(ok.error());
    if (!looks_like_program(*bytes)) return fail("the update is not a program for this system");
    return bytes;
  }

  // Puts a verified build in place, unless a build as new or newer is there
  // by now: the handle may be older than an installation made since.
  Status install(const Release& release, const std::vector<uint8_t>& bytes) {
    auto version = parse_version(release.version);
    if (!version) return fail("the update's version `" + release.version + "` is not a semantic version");
    if (Version newest = floor(); !(newest < *version)) {
      std::lock_guard lock(mutex);
      drop_pending(newest);
      return fail(not_newer(release.version));
    }
    if (auto ok = replace_executable(executable, bytes); !ok) return ok;
    std::lock_guard lock(mutex);
    installed = release.version;
    drop_pending(*version);
    std::fprintf(stderr, "[updater] version %s installed; it starts with the next launch\n", release.version.c_str());
    return {};
  }

  // One download or installation at a time.
  bool claim() {
    std::lock_guard lock(mutex);
    if (busy) return false;
    busy = true;
    return true;
  }
  void release_claim() {
    std::lock_guard lock(mutex);
    busy = false;
  }
};

UpdaterPlugin::UpdaterPlugin() : state_(std::make_shared<State>()) {}
UpdaterPlugin::~UpdaterPlugin() = default;

Status UpdaterPlugin::init(Application& app) {
  const Json& settings = app.context().plugin_settings;
  if (settings.contains("updater") && settings["updater"].is_object()) {
    const Json& s = settings["updater"];
    if (s.contains("endpoints") && s["endpoints"].is_array())
      for (const auto& e : s["endpoints"])
        if (e.is_string()) state_->endpoints.push_back(e.get<std::string>());
    if (s.contains("pubkey") && s["pubkey"].is_string()) state_->pubkey = s["pubkey"].get<std::string>();
  }
  state_->current_version = app.context().identity.version;
  state_->executable = executable_path();
  state_->user_agent = "tallyfern-desktop/" + state_->current_version + " (" + platform_target() + ")";
  return {};
}

namespace {

Result<uint32_t> rid_arg(const Json& args, std::string_view command) {
  if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned() ||
      args["rid"].get<uint64_t>() > UINT32_MAX)
    return fail("invalid args `rid` for command `" + std::string(command) + "`: expected an update handle");
  return args["rid"].get<uint32_t>();
}

Result<std::optional<Channel>> channel_arg(const Invoke& call, std::string_view command) {
  const Json& args = call.payload;
  if (!args.is_object() || !args.contains("onEvent") || args["onEvent"].is_null()) return std::optional<Channel>();
  auto channel = Channel::from_arg(call, args["onEvent"], "onEvent", command);
  if (!channel) return fail(channel.error());
  return std::optional<Channel>(*channel);
}

}  // namespace

bool UpdaterPlugin::handle(Application&, std::string_view command, Invoke& call) {
  auto state = state_;
  if (command == "check") {
    boost::asio::post(runtime::blocking(), [state, responder = call.responder] {
      Result<Json> answer = fail("the update check failed");
      try {
        answer = state->check();
      } catch (const std::exception& e) {
        answer = fail(std::string("the update check failed: ") + e.what());
      }
      if (answer) responder.resolve(std::move(*answer));
      else responder.reject(answer.error());
    });
    return true;
  }
  if (command != "download" && command != "install" && command != "download_and_install") return false;

  auto rid = rid_arg(call.payload, command);
  if (!rid) {
    call.responder.reject(rid.error());
    return true;
  }
  auto channel = channel_arg(call, command);
  if (!channel) {
    call.responder.reject(channel.error());
    return true;
  }
  if (!state->claim()) {
    call.responder.reject("an update is already being downloaded or installed");
    return true;
  }
  boost::asio::post(runtime::blocking(), [state, rid = *rid, channel = *channel, command = std::string(command),
                                          responder = call.responder] {
    auto run = [&]() -> Status {
      auto release = state->release_of(rid);
      if (!release) return fail(release.error());
      if (command == "install") {
        std::optional<std::vector<uint8_t>> verified;
        {
          std::lock_guard lock(state->mutex);
          if (auto it = state->pending.find(rid); it != state->pending.end()) verified = std::move(it->second.verified);
        }
        if (!verified) return fail("this update has not been downloaded yet");
        auto installed = state->install(*release, *verified);
        if (!installed) {
          // Kept for another try, while the handle is still there.
          std::lock_guard lock(state->mutex);
          if (auto it = state->pending.find(rid); it != state->pending.end()) it->second.verified = std::move(verified);
        }
        return installed;
      }
      auto bytes = state->download(*release, channel);
      if (!bytes) return fail(bytes.error());
      if (command == "download") {
        // Kept only for a handle that can still be installed.
        Version newest = state->floor();
        std::lock_guard lock(state->mutex);
        state->drop_pending(newest);
        auto it = state->pending.find(rid);
        if (it == state->pending.end()) return fail(kUnknownHandle);
        it->second.verified = std::move(*bytes);
        return {};
      }
      return state->install(*release, *bytes);
    };
    Status outcome;
    try {
      outcome = run();
    } catch (const std::exception& e) {
      outcome = fail(std::string("the update failed: ") + e.what());
    }
    state->release_claim();
    if (outcome) {
      responder.resolve(nullptr);
    } else {
      std::fprintf(stderr, "[updater] %s failed: %s\n", command.c_str(), outcome.error().c_str());
      responder.reject(outcome.error());
    }
  });
  return true;
}

}  // namespace shell::plugins
