#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "meeting/recognisers.h"

namespace {

using meeting::DetectionScan;

struct Case {
  const char* process;
  const char* title;
  std::optional<std::string> platform;  // none: no match
  std::string matched_title = "";
  std::optional<std::string> url = std::nullopt;
};

const char* const kNineDigitUrl = "https://zoom.us/j/123456789";

const std::vector<Case> kCases = {
        // Google Meet by its code, and the code written with en dashes (normalised away).
        Case{"chrome", "Meet - abc-defg-hij - Google Chrome", "google_meet", "Meet - abc-defg-hij"},
        Case{"chrome", "Meet - abc\u2013defg\u2013hij - Google Chrome", std::nullopt},
        Case{"chrome", "Meet - abc\u200b-defg-hij - Google Chrome", "google_meet", "Meet - abc\u200b-defg-hij"},
        Case{"chrome", "Meet - abcdef-defg-hij - Google Chrome", std::nullopt},
        Case{"chrome", "Meet - abc-defg - Google Chrome", std::nullopt},
        Case{"chrome", "Weekly abc-defg-hij - Google Chrome", std::nullopt},  // no "meet"
        // Google Meet by its link: cut at "?", parts of 1 to 5 letters or digits.
        Case{"chrome", "meet.google.com/abc-defg-hij?authuser=1 - Google Chrome", "google_meet",
             "meet.google.com/abc-defg-hij?authuser=1"},
        Case{"brave", "meet.google.com/a1-b2c-3 - Brave", "google_meet", "meet.google.com/a1-b2c-3"},
        Case{"chrome", "meet.google.com/abcdef-defg-hij - Google Chrome", std::nullopt},
        Case{"chrome", "meet.google.com/abc-defg - Google Chrome", std::nullopt},
        // Zoom in a browser: the title test on the cleaned title, the web client anywhere.
        Case{"firefox", "Zoom Meeting \u2014 Mozilla Firefox", "zoom", "Zoom Meeting"},
        Case{"firefox-esr", "Join | app.zoom.us/wc/8123/join \u2014 Mozilla Firefox", "zoom",
             "Join | app.zoom.us/wc/8123/join"},
        Case{"chrome", "zoomgov.com launcher /wc/ - Google Chrome", "zoom", "zoomgov.com launcher /wc/"},
        Case{"chrome", "zoom.us - Google Chrome", std::nullopt},
        // Teams in a browser: a Teams page whose head names a meeting or a call.
        Case{"chrome", "Calendar | Microsoft Teams - Google Chrome", std::nullopt},
        Case{"chrome", "Weekly sync meeting | Microsoft Teams - Google Chrome", "teams",
             "Weekly sync meeting | Microsoft Teams"},
        Case{"msedge", "Call with Ann | Microsoft Teams - Microsoft Edge", "teams", "Call with Ann | Microsoft Teams"},
        Case{"chrome", "Calls | Microsoft Teams - Google Chrome", std::nullopt},
        Case{"chrome", "Design meeting | teams.live.com - Google Chrome", "teams", "Design meeting | teams.live.com"},
        Case{"chrome", "Design meeting notes - Google Chrome", std::nullopt},  // not a Teams page
        // Zoom's own window: the title as read, a join URL from 9 to 11 digits.
        Case{"zoom", "Zoom Meeting ID: 123 456 789", "zoom", "Zoom Meeting ID: 123 456 789", kNineDigitUrl},
        Case{"zoom", "Zoom Meeting ID: 1234 5678", "zoom", "Zoom Meeting ID: 1234 5678"},
        Case{"zoom", "Zoom Meeting ID: 123 456 789 012", "zoom", "Zoom Meeting ID: 123 456 789 012"},
        Case{"zoom", "Zoom", std::nullopt},
        Case{"zoom", "Zoom Meetings", "zoom", "Zoom Meetings"},
        Case{"zoom", "  Zoom Webinar 12345678901 ", "zoom", "  Zoom Webinar 12345678901 ",
             "https://zoom.us/j/12345678901"},
        Case{"ZoomLauncher", "Meeting ID: 987654321", "zoom", "Meeting ID: 987654321", "https://zoom.us/j/987654321"},
        Case{"zoom", "Zoom Meeting \u0661\u0662\u0663 12345678", "zoom", "Zoom Meeting \u0661\u0662\u0663 12345678"},
        // Teams' own window.
        Case{"teams-for-linux", "Standup meeting | Microsoft Teams", "teams", "Standup meeting | Microsoft Teams"},
        Case{"teams-for-linux", "Chat | Microsoft Teams", std::nullopt},
        Case{"teams", "Call with Bo", "teams", "Call with Bo"},
        // A process with "arc" in its name is judged as a browser: no join URL,
        // and it never gets the application tests.
        Case{"zoomarchiver", "Zoom Meeting ID: 123 456 789", "zoom", "Zoom Meeting ID: 123 456 789"},
        Case{"teamsearch", "Call with Ann", std::nullopt},
        // Debian's Chromium.
        Case{"chromium", "Meet - abc-defg-hij - Chromium", "google_meet", "Meet - abc-defg-hij"},
        // Nothing to do with meetings.
        Case{"gedit", "Zoom Meeting", std::nullopt},
};

TEST(Recognisers, JudgeWindowTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.process) + " | " + c.title);
    DetectionScan scan;
    auto m = meeting::judge_window(c.title, c.process, scan);
    if (!c.platform) {
      EXPECT_FALSE(m) << m->platform << " " << m->title;
      continue;
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(m->platform, *c.platform);
    EXPECT_EQ(m->title, c.matched_title);
    EXPECT_EQ(m->meeting_url, c.url);
  }
}

TEST(Recognisers, CleaningRemovesBrowserNamesAnywhere) {
  EXPECT_EQ(meeting::clean_browser_title("Roadmap - Archive - Google Chrome"), "Roadmaphive");
  EXPECT_EQ(meeting::clean_browser_title("  Inbox - Google Chrome - Google Chrome "), "Inbox");
  EXPECT_EQ(meeting::clean_browser_title("Docs - Mozilla Firefox"), "Docs - Mozilla Firefox");  // hyphen, not em dash
  // One pass per name: pieces that only meet once another is cut out stay.
  EXPECT_EQ(meeting::clean_browser_title("a - Br - Brave - Braveave"), "a - Brave");
}

TEST(Recognisers, NormalizeTitleDropsInvisiblesAndPlainsSpacesAndDashes) {
  EXPECT_EQ(meeting::normalize_title("a\u200bb\u202ec\u2060d\ufeffe"), "abcde");
  EXPECT_EQ(meeting::normalize_title("a\tb\u00a0c\u2013d\u2014e\u2212f\u3000g\uff0dh"), "a b c d e f g h");
  EXPECT_EQ(meeting::normalize_title("  two  spaces  "), "  two  spaces  ");
  EXPECT_EQ(meeting::normalize_title("R\u00e9union \u2192 x"), "R\u00e9union \u2192 x");
}

TEST(Recognisers, TextTests) {
  EXPECT_TRUE(meeting::is_zoom_meeting_title("  zoom meeting  "));
  EXPECT_FALSE(meeting::is_zoom_meeting_title("zoom meetingroom"));
  EXPECT_FALSE(meeting::is_zoom_meeting_title("Zoom Meeting"));  // case-sensitive: callers lower-case
  EXPECT_TRUE(meeting::is_teams_meeting_title(" weekly call "));
  EXPECT_FALSE(meeting::is_teams_meeting_title(" | meeting"));
  EXPECT_FALSE(meeting::is_teams_meeting_title("activity | call"));
  EXPECT_TRUE(meeting::is_zoom_call_url("x /wc/ y zoom.com.cn"));
  EXPECT_FALSE(meeting::is_zoom_call_url("zoom.us/j/123"));
  EXPECT_EQ(meeting::extract_zoom_meeting_id_pub("a1b2c3d4e5f6g7h8i9"), "123456789");
  EXPECT_EQ(meeting::extract_zoom_meeting_id_pub("12345678"), std::nullopt);
}

TEST(Recognisers, BrowserWindowsAreCountedAndSampled) {
  DetectionScan scan;
  const std::string long_title = std::string(85, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";  // 92 characters
  meeting::judge_window("   ", "chrome", scan);                 // counted, no sample
  meeting::judge_window("  Inbox  ", "chrome\n", scan);         // comm as read, with its newline
  meeting::judge_window("Notes", "gedit", scan);                // not a browser
  meeting::judge_window(long_title, "Brave-Browser", scan);
  meeting::judge_window("Docs", "firefox", scan);
  meeting::judge_window("Fourth", "firefox", scan);             // past three samples
  EXPECT_EQ(scan.browser_windows, 5u);
  ASSERT_EQ(scan.sample_titles.size(), 3u);
  EXPECT_EQ(scan.sample_titles[0], "Inbox");
  EXPECT_EQ(scan.sample_titles[1], std::string(85, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9");  // 90 characters
  EXPECT_EQ(scan.sample_titles[2], "Docs");
  EXPECT_EQ(scan.titled_windows, 0u);  // counted by the scan itself, before judging

  scan.browser_windows = UINT32_MAX;
  meeting::judge_window("More", "chrome", scan);
  EXPECT_EQ(scan.browser_windows, UINT32_MAX);
}

TEST(Recognisers, TheMatchingWindowCanBeASample) {
  DetectionScan scan;
  auto m = meeting::judge_window("Meet - abc-defg-hij - Google Chrome", "chrome", scan);
  ASSERT_TRUE(m);
  EXPECT_EQ(scan.sample_titles, std::vector<std::string>{"Meet - abc-defg-hij - Google Chrome"});
}

TEST(Recognisers, ScanJson) {
  DetectionScan scan;
  EXPECT_EQ(meeting::to_json(scan).dump(),
            R"({"matched":null,"browser_windows":0,"titled_windows":0,"sample_titles":[]})");
  scan.matched = meeting::DetectedMeeting{"zoom", "Zoom Meeting", "https://zoom.us/j/123456789"};
  scan.titled_windows = 2;
  EXPECT_EQ(meeting::to_json(scan).dump(),
            R"({"matched":{"platform":"zoom","title":"Zoom Meeting","meeting_url":"https://zoom.us/j/123456789"},)"
            R"("browser_windows":0,"titled_windows":2,"sample_titles":[]})");
}

}  // namespace
