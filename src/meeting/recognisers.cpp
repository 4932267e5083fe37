#include "meeting/recognisers.h"

#include <array>
#include <vector>

#include "meeting/text.h"

namespace meeting {

namespace {

constexpr size_t kMaxSamples = 3;
constexpr size_t kSampleChars = 90;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == sep) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// "meet.google.com/abc-defg-hij": three parts of 1 to 5 letters or digits.
bool is_google_meet_link(std::string_view normalized) {
  std::string marker = std::string(kGoogleMeetHost) + "/";
  size_t at = normalized.find(marker);
  if (at == std::string_view::npos) return false;
  std::string_view rest = normalized.substr(at + marker.size());
  rest = rest.substr(0, rest.find(marker));
  rest = rest.substr(0, rest.find_first_of("/?# "));
  auto parts = split(rest, '-');
  if (parts.size() != 3) return false;
  for (std::string_view p : parts) {
    if (p.empty() || p.size() > 5) return false;
    for (char c : p)
      if (!is_ascii_alnum(c)) return false;
  }
  return true;
}

// A meeting code such as "abc-defg-hij" between single spaces.
bool is_google_meet_code(std::string_view normalized) {
  if (!contains(normalized, "meet")) return false;
  for (std::string_view piece : split(normalized, ' ')) {
    auto parts = split(piece, '-');
    if (parts.size() != 3 || parts[0].size() != 3 || parts[1].size() != 4 || parts[2].size() != 3) continue;
    bool letters = true;
    for (std::string_view p : parts)
      for (char c : p) letters = letters && c >= 'a' && c <= 'z';
    if (letters) return true;
  }
  return false;
}

bool is_browser(std::string_view process) {
  // Debian ships Chromium as "chromium", whose name holds none of the others.
  static constexpr std::array<std::string_view, 6> kBrowsers = {"chrome", "brave", "arc", "edge", "firefox", "chromium"};
  for (std::string_view b : kBrowsers)
    if (contains(process, b)) return true;
  return false;
}

void add_saturating(uint32_t& count) {
  if (count != UINT32_MAX) ++count;
}

std::optional<std::string> browser_platform(const std::string& title) {
  std::string lower = text::to_lower(title);
  std::string clean_lower = text::to_lower(clean_browser_title(title));
  std::string normalized = normalize_title(clean_lower);
  if (is_google_meet_link(normalized) || is_google_meet_code(normalized)) return "google_meet";
  if (is_zoom_call_url(lower) || is_zoom_meeting_title(clean_lower)) return "zoom";
  bool teams_page = contains(clean_lower, "microsoft teams") || contains(clean_lower, kTeamsHost) ||
                    contains(clean_lower, kTeamsLiveHost);
  if (teams_page && is_teams_meeting_title(clean_lower)) return "teams";
  return std::nullopt;
}

}  // namespace

std::string normalize_title(std::string_view input) {
  std::u32string out;
  for (char32_t c : text::decode(input)) {
    bool dropped = (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) || c == 0x2060 || c == 0xfeff;
    if (dropped) continue;
    bool spacing = c == 0x09 || c == 0x0a || c == 0x0d || c == 0xa0 || (c >= 0x2000 && c <= 0x200a) ||
                   (c >= 0x2010 && c <= 0x2015) || c == 0x202f || c == 0x205f || c == 0x2212 || c == 0x3000 ||
                   c == 0xfe58 || c == 0xfe63 || c == 0xff0d;
    out.push_back(spacing ? U' ' : c);
  }
  return text::encode(out);
}

bool is_zoom_call_url(std::string_view text) {
  bool zoom = contains(text, kZoomMainDomain) || contains(text, kZoomGovDomain) || contains(text, kZoomRegionalDomain);
  return zoom && contains(text, "/wc/");
}

bool is_zoom_meeting_title(std::string_view input) {
  std::string t = text::trim(input);
  std::string_view s = t;
  return s == "zoom meeting" || s == "zoom meetings" || s.starts_with("zoom meeting ") || s.starts_with("zoom webinar") ||
         s.starts_with("meeting id");
}

bool is_teams_meeting_title(std::string_view input) {
  std::string head = text::trim(input.substr(0, input.find('|')));
  if (head.empty() || head == "chat" || head == "calls" || head == "teams" || head == "calendar" || head == "activity")
    return false;
  return contains(head, "meeting") || contains(head, "call");
}

std::optional<std::string> extract_zoom_meeting_id_pub(std::string_view title) {
  std::string digits;
  for (char c : title)
    if (c >= '0' && c <= '9') digits.push_back(c);
  if (digits.size() < 9 || digits.size() > 11) return std::nullopt;
  return digits;
}

std::string clean_browser_title(std::string_view title) {
  static constexpr std::array<std::string_view, 6> kSuffixes = {
      " - Google Chrome", " - Brave", " - Arc", " - Microsoft Edge", " \u2014 Mozilla Firefox", " - Chromium"};
  std::string s(title);
  for (std::string_view piece : kSuffixes) {
    // One pass over the text as it stands: pieces that meet only once
    // another is cut out stay.
    std::string kept;
    size_t from = 0;
    for (size_t at = s.find(piece); at != std::string::npos; at = s.find(piece, from)) {
      kept.append(s, from, at - from);
      from = at + piece.size();
    }
    kept.append(s, from);
    s = std::move(kept);
  }
  return text::trim(s);
}

std::string zoom_join_url(std::string_view id) { return "https://" + std::string(kZoomMainDomain) + "/j/" + std::string(id); }

std::optional<DetectedMeeting> judge_window(const std::string& title, std::string_view process_name,
                                            DetectionScan& scan) {
  std::string process = text::to_lower(text::trim(process_name));
  if (is_browser(process)) {
    add_saturating(scan.browser_windows);
    std::string trimmed = text::trim(title);
    if (scan.sample_titles.size() < kMaxSamples && !trimmed.empty())
      scan.sample_titles.push_back(text::first_chars(trimmed, kSampleChars));
    auto platform = browser_platform(title);
    if (!platform) return std::nullopt;
    return DetectedMeeting{*platform, clean_browser_title(title), std::nullopt};
  }

  std::string lower = text::to_lower(title);
  if (contains(process, "zoom") && is_zoom_meeting_title(lower)) {
    auto id = extract_zoom_meeting_id_pub(title);
    return DetectedMeeting{"zoom", title, id ? std::optional(zoom_join_url(*id)) : std::nullopt};
  }
  if (contains(process, "teams") && is_teams_meeting_title(lower)) return DetectedMeeting{"teams", title, std::nullopt};
  return std::nullopt;
}

}  // namespace meeting
