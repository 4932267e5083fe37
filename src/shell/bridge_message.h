#pragma once
// What the page bridge's module in the web process and the app say to each
// other: a call is one user message, answered by a reply of the same name.
// Included on both sides, so no WebKit header here.
namespace shell {

inline constexpr char kInvokeMessage[] = "tallyfern.invoke";
// A call's parameters: the command, whether its answer is bytes, and its
// arguments as JSON text. The reply carries the answer's JSON text ("s").
inline constexpr char kInvokeParameters[] = "(sbs)";
// A binary answer's reply instead: its size ("(t)"), its bytes in the one
// sealed memory file of the reply's descriptors.
inline constexpr char kBytesAnswerParameters[] = "(t)";

// An event for the page in the view: its name and its payload as JSON text.
inline constexpr char kEventMessage[] = "tallyfern.event";
inline constexpr char kEventParameters[] = "(ss)";

// Sent by the module to the view when a new document of the app's gets it:
// from then on the app sends that view's events as user messages, and only
// those that the document listens to.
inline constexpr char kModuleReadyMessage[] = "tallyfern.module-ready";

// Sent by the module when the document's first listener of an event comes
// ("(sb)": the name, true) or its last one goes (false). On the same
// connection as the calls, so the app knows of a listener before it handles
// any call the page makes after adding it.
inline constexpr char kListenMessage[] = "tallyfern.listen";
inline constexpr char kListenParameters[] = "(sb)";

}  // namespace shell
