#include "shell/desktop_entry.h"

#include <glib.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace shell::desktop {

std::string exec_arg(std::string_view arg) {
  // Exec quoting: the whole argument in double quotes, with " ` $ \ escaped
  // and % doubled so it is no field code.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // Then the key file's own escapes for a string value.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// A localestring value on one line.
static std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string entry_text(const Entry& entry) {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + one_line(entry.name) + "\n";
  text += "Exec=" + entry.exec + "\n";
  text += "Terminal=false\n";
  if (entry.no_display) text += "NoDisplay=true\n";
  if (!entry.mime_types.empty()) {
    text += "MimeType=";
    for (const auto& m : entry.mime_types) text += one_line(m) + ";";
    text += "\n";
  }
  return text;
}

Status write_file(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("cannot create " + path.parent_path().string() + ": " + ec.message());
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    std::string message = error->message;
    g_error_free(error);
    return fail(message);
  }
  return {};
}

Status set_default_handler(const std::filesystem::path& list, const std::string& desktop_id,
                           const std::vector<std::string>& mime_types) {
  GKeyFile* keys = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_file(keys, list.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
    bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string message = error->message;
    g_error_free(error);
    if (!missing) {
      g_key_file_free(keys);
      return fail("cannot read " + list.string() + ": " + message);
    }
  }
  for (const std::string& mime : mime_types) {
    g_key_file_set_string(keys, "Default Applications", mime.c_str(), desktop_id.c_str());
    // Listed first among the added associations too, without repeating it.
    std::string added = desktop_id + ";";
    gsize count = 0;
    gchar** old = g_key_file_get_string_list(keys, "Added Associations", mime.c_str(), &count, nullptr);
    for (gsize i = 0; i < count; ++i)
      if (desktop_id != old[i]) added += std::string(old[i]) + ";";
    g_strfreev(old);
    g_key_file_set_value(keys, "Added Associations", mime.c_str(), added.c_str());
  }
  gsize length = 0;
  gchar* data = g_key_file_to_data(keys, &length, nullptr);
  g_key_file_free(keys);
  auto ok = write_file(list, std::string(data, length));
  g_free(data);
  return ok;
}

Result<std::string> executable_path() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return fail(std::string("cannot read /proc/self/exe: ") + std::strerror(errno));
  return std::string(buffer, static_cast<size_t>(n));
}

std::filesystem::path user_data_dir() { return g_get_user_data_dir(); }
std::filesystem::path user_config_dir() { return g_get_user_config_dir(); }

}  // namespace shell::desktop
