#include "dictate/keyboard.h"

#include <clocale>
#include <locale.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// libxdo's header is plain C and pulls in Xlib, whose macros (Status, None,
// Bool, True, False) must not leak into the rest of this file.
extern "C" {
#include <xdo.h>
}
#undef Status
#undef None
#undef Bool
#undef True
#undef False

namespace dictate::keyboard {

namespace {

constexpr useconds_t kDelayUs = kEventDelayMs * 1000;

// How long clients get to read the key events of typed characters before
// the keycodes bound for them are taken back.
constexpr auto kBindingSettle = std::chrono::milliseconds(150);

// Code points of UTF-8 text with the byte offset each one starts at; the
// text has been checked by the JSON reader, invalid bytes count as U+FFFD.
struct CodePoint {
  size_t offset;
  char32_t value;
};

std::vector<CodePoint> code_points(std::string_view s) {
  std::vector<CodePoint> out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) len = 1;
    char32_t c = len == 1 ? (b < 0x80 ? b : 0xFFFD) : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back({i, c});
    i += len;
  }
  return out;
}

// The keysym that produces a character: Latin-1 keysyms equal their code
// point, everything else has a Unicode keysym.
KeySym keysym_of(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000 | c;
}

// Keycodes without any symbol, which typing may borrow for characters the
// keyboard layout lacks.
std::vector<KeyCode> spare_keycodes(Display* d) {
  int lo = 0, hi = 0, per = 0;
  XDisplayKeycodes(d, &lo, &hi);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
  std::vector<KeyCode> spare;
  if (!map) return spare;
  for (int code = lo; code <= hi; ++code) {
    bool empty = true;
    for (int i = 0; i < per && empty; ++i) empty = map[(code - lo) * per + i] == NoSymbol;
    if (empty) spare.push_back(static_cast<KeyCode>(code));
  }
  XFree(map);
  return spare;
}

void bind_keycode(Display* d, KeyCode code, KeySym sym) {
  KeySym syms[2] = {sym, sym};
  XChangeKeyboardMapping(d, code, 2, syms, 1);
}

// libxdo decodes typed text with the thread's multibyte conversion, which
// follows the locale; UTF-8 is what we hand it whatever the user's locale.
class Utf8Ctype {
 public:
  Utf8Ctype() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (locale_) previous_ = uselocale(locale_);
  }
  ~Utf8Ctype() {
    if (!locale_) return;
    uselocale(previous_);
    freelocale(locale_);
  }
  Utf8Ctype(const Utf8Ctype&) = delete;
  Utf8Ctype& operator=(const Utf8Ctype&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = LC_GLOBAL_LOCALE;
};

class XdoKeyboard final : public KeySender {
 public:
  explicit XdoKeyboard(xdo_t* xdo) : xdo_(xdo) {}

  // xdo_free does not release what the handle still holds; we do.
  ~XdoKeyboard() override {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
      xdo_send_keysequence_window_up(xdo_, CURRENTWINDOW, it->c_str(), kDelayUs);
    xdo_free(xdo_);
  }

  XdoKeyboard(const XdoKeyboard&) = delete;
  XdoKeyboard& operator=(const XdoKeyboard&) = delete;

  ::Status key_down(const std::string& keysym) override {
    // Counted as held even when the call fails part-way: releasing a key
    // that is up does no harm, leaving one down does.
    held_.push_back(keysym);
    if (xdo_send_keysequence_window_down(xdo_, CURRENTWINDOW, keysym.c_str(), kDelayUs) != XDO_SUCCESS)
      return fail("could not press " + keysym);
    return {};
  }

  ::Status key_up(const std::string& keysym) override {
    if (xdo_send_keysequence_window_up(xdo_, CURRENTWINDOW, keysym.c_str(), kDelayUs) != XDO_SUCCESS)
      return fail("could not release " + keysym);
    if (auto it = std::find(held_.rbegin(), held_.rend(), keysym); it != held_.rend())
      held_.erase(std::next(it).base());
    return {};
  }

  ::Status click(const std::string& keysym) override {
    if (xdo_send_keysequence_window(xdo_, CURRENTWINDOW, keysym.c_str(), kDelayUs) != XDO_SUCCESS)
      return fail("could not click " + keysym);
    return {};
  }

  ::Status type(std::string_view text) override {
    // The request is a C string: a NUL inside would silently cut the text.
    if (text.find('\0') != std::string_view::npos) return fail("the text contains a NUL character");
    // Spare keycodes are shared by everything typing in this process.
    static std::mutex typing;
    std::lock_guard lock(typing);

    // Characters the layout lacks need a keycode bound to them. libxdo would
    // bind one for each key event and take it back at once, before the
    // receiving client has looked the key up, which loses characters; so
    // they are bound ahead, a run of text at a time, and released once the
    // client had time to read the events.
    Display* d = xdo_->xdpy;
    std::vector<KeyCode> spare = spare_keycodes(d);
    auto points = code_points(text);
    // Looked up before anything is bound, while the layout is as the user has it.
    std::set<KeySym> missing;
    for (const auto& p : points)
      if (p.value >= 0x20 && p.value != 0x7F && XKeysymToKeycode(d, keysym_of(p.value)) == 0)
        missing.insert(keysym_of(p.value));
    size_t start = 0;
    while (start < points.size()) {
      std::map<KeySym, KeyCode> bound;
      size_t end = start;
      for (; end < points.size(); ++end) {
        KeySym sym = keysym_of(points[end].value);
        if (!missing.count(sym) || bound.count(sym)) continue;
        if (bound.size() == spare.size()) break;
        bound.emplace(sym, spare[bound.size()]);
      }
      if (end == start) end = start + 1;  // no spare keycode at all: libxdo binds its own
      for (auto [sym, code] : bound) bind_keycode(d, code, sym);
      XSync(d, 0);

      size_t from = points[start].offset;
      size_t to = end < points.size() ? points[end].offset : text.size();
      std::string run(text.substr(from, to - from));
      int rc = XDO_SUCCESS;
      {
        // A handle made now sees the keycodes just bound.
        xdo_t* typist = bound.empty() ? xdo_ : xdo_new_with_opened_display(d, nullptr, 0);
        if (!typist) typist = xdo_;
        typist->quiet = 1;
        Utf8Ctype utf8;
        rc = xdo_enter_text_window(typist, CURRENTWINDOW, run.c_str(), kDelayUs);
        if (typist != xdo_) xdo_free(typist);
      }
      if (!bound.empty()) {
        XSync(d, 0);
        std::this_thread::sleep_for(kBindingSettle);
        for (auto [sym, code] : bound) bind_keycode(d, code, NoSymbol);
        XSync(d, 0);
      }
      if (rc != XDO_SUCCESS) return fail("the X server refused the typed text (invalid text or no keyboard)");
      start = end;
    }
    return {};
  }

 private:
  xdo_t* xdo_;
  std::vector<std::string> held_;
};

}  // namespace

Result<std::unique_ptr<KeySender>> open_x11(const char* display) {
  xdo_t* xdo = xdo_new(display);
  if (!xdo) {
    const char* name = XDisplayName(display);
    return fail(std::string("keyboard synthesis failed to initialise: cannot open X display \"") +
                (name ? name : "") + "\"");
  }
  xdo->quiet = 1;
  return std::unique_ptr<KeySender>(new XdoKeyboard(xdo));
}

}  // namespace dictate::keyboard
