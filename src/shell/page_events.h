#pragma once
// Events on their way into a window's page. Where the page bridge's module
// runs in the web process, an event is one user message that the module
// hands to the page bridge's function, as a call's answer is; elsewhere it
// is a script evaluated in the page. Either way the payload stays the JSON
// text written here, parsed in the page.
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

// "user-message-received" of a view: notes that the module serves its page's
// new document, and which events that document listens to.
gboolean on_module_message(WebKitWebView* view, WebKitUserMessage* message, gpointer);

// Hands one event to the page of `view` when that page is one of the app's
// own (its URI starts with `origin_prefix`) and, where the module serves it,
// listens to the event: a page is not woken for what nobody there hears. An
// event whose listeners take repeats, sent again with the same payload, goes
// as a repeat of the sending before.
// Main thread.
void send_event(WebKitWebView* view, std::string_view origin_prefix, const std::string& event,
                const std::string& payload_text);

// How many events went to a page each way since start (for tests and
// diagnostics).
struct PageEventCounts {
  std::atomic<uint64_t> module{0};
  std::atomic<uint64_t> script{0};
  std::atomic<uint64_t> unheard{0};  // not sent: the page does not listen
  std::atomic<uint64_t> repeats{0};  // sent as a repeat of the sending before
};
const PageEventCounts& page_event_counts();

}  // namespace shell
