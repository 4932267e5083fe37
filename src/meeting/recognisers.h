#pragma once
// How a window is recognised as an online meeting: by the name of the process
// that owns it and by its title. Plain text tests, no window system.
#include <optional>
#include <string>
#include <string_view>

#include "meeting/records.h"

namespace meeting {

inline constexpr std::string_view kGoogleMeetHost = "meet.google.com";
inline constexpr std::string_view kZoomMainDomain = "zoom.us";
inline constexpr std::string_view kZoomGovDomain = "zoomgov.com";
inline constexpr std::string_view kZoomRegionalDomain = "zoom.com.cn";
inline constexpr std::string_view kTeamsHost = "teams.microsoft.com";
inline constexpr std::string_view kTeamsLiveHost = "teams.live.com";

// Drops invisible format characters; unusual spaces and dashes become plain
// spaces. Nothing is collapsed or trimmed.
std::string normalize_title(std::string_view text);
// A Zoom web-client address: a Zoom domain and "/wc/" anywhere.
bool is_zoom_call_url(std::string_view text);
bool is_zoom_meeting_title(std::string_view text);
bool is_teams_meeting_title(std::string_view text);
// Every ASCII digit of the title joined; an id when there are 9 to 11.
std::optional<std::string> extract_zoom_meeting_id_pub(std::string_view title);
// The title without the browsers' own names, trimmed.
std::string clean_browser_title(std::string_view title);
// "https://zoom.us/j/<id>"
std::string zoom_join_url(std::string_view id);

// Judges one window whose title was read and counted: `process_name` is the
// owner's /proc comm as read (valid UTF-8). Counts browser windows and keeps
// sample titles in `scan`; answers the meeting the window shows, if any.
std::optional<DetectedMeeting> judge_window(const std::string& title, std::string_view process_name,
                                            DetectionScan& scan);

}  // namespace meeting
