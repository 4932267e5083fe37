#include "dictate/keyboard.h"

#include <clocale>
#include <locale.h>

#include <algorithm>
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
    std::string owned(text);
    Utf8Ctype utf8;
    if (xdo_enter_text_window(xdo_, CURRENTWINDOW, owned.c_str(), kDelayUs) != XDO_SUCCESS)
      return fail("the X server refused the typed text (invalid text or no keyboard)");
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
