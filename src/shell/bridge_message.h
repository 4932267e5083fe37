#pragma once
// What the page bridge's module in the web process and the app say to each
// other: a call is one user message, answered by a reply of the same name.
// Included on both sides, so no WebKit header here.
#include <cstddef>

namespace shell {

inline constexpr char kInvokeMessage[] = "tallyfern.invoke";
// A call's parameters: the command, whether its answer is bytes, and its
// arguments as JSON text. The reply carries the answer's JSON text ("s").
inline constexpr char kInvokeParameters[] = "(sbs)";
// A binary answer's reply instead: its size ("(t)"), its bytes in the one
// sealed memory file of the reply's descriptors.
inline constexpr char kBytesAnswerParameters[] = "(t)";

// An event for the page in the view: its name, its payload as JSON text and
// the number the app gave this sending of it.
inline constexpr char kEventMessage[] = "tallyfern.event";
inline constexpr char kEventParameters[] = "(sst)";

// Sent by the module to the view when a new document of the app's gets it:
// from then on the app sends that view's events as user messages, and only
// those that the document listens to.
inline constexpr char kModuleReadyMessage[] = "tallyfern.module-ready";

// Sent by the module when the document's first listener of an event comes
// ("(sbb)": the name, true, ...) or its last one goes (false), and when
// whether all its listeners take an unchanged payload as the object they had
// before (the third value) changes. On the same connection as the calls, so
// the app knows of a listener before it handles any call the page makes
// after adding it.
inline constexpr char kListenMessage[] = "tallyfern.listen";
inline constexpr char kListenParameters[] = "(sbb)";

// Sent by the app to the view for each new document of the app's: no
// parameters, one descriptor, the module's end of a local packet socket.
// Each packet on it says that an event came again with the payload of an
// earlier sending: the sending's number (8 bytes, host order), then the
// event's name. The app uses it only for the events whose listeners all take
// an unchanged payload as the same object, so that an event that repeats
// itself every few seconds costs the page a call of its listeners and no
// message through WebKit.
inline constexpr char kRepeatsMessage[] = "tallyfern.repeats";
inline constexpr size_t kRepeatIdBytes = 8;
inline constexpr size_t kMaxRepeatPacket = kRepeatIdBytes + 1024;

}  // namespace shell
