#pragma once
// The app's end of the page bridge's command calls. A page calls in one of
// two ways: through the bridge module WebKit loads into the web process (a
// user message, the usual road) or, where that module is missing, through
// the `tallyfern` script message handler. Either way the call is checked,
// decoded and routed alike, and answered as the page bridge's JSON text.
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/bridge_message.h"

namespace shell {

class Application;

// One web view's page: which window it is, and where its own pages live.
struct BridgeTarget {
  Application* app;
  std::string label;
  WebKitWebView* view = nullptr;  // not owned
  std::string origin_prefix;      // "<scheme>://localhost/"
  std::vector<gint64> reloads;    // when the page was loaded again after its process ended
};

// "script-message-with-reply-received::tallyfern" of the view's content manager.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer target);

// "user-message-received" of the view.
gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer target);

// How many calls came each way since start (for tests and diagnostics).
struct PageCallCounts {
  std::atomic<uint64_t> module{0};
  std::atomic<uint64_t> script{0};
  // Binary answers: sent as a memory file with the reply, or left waiting
  // on the scheme for the page to fetch.
  std::atomic<uint64_t> bytes_files{0};
  std::atomic<uint64_t> bytes_staged{0};
};
const PageCallCounts& page_call_counts();

}  // namespace shell
