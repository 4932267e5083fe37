// The window scan against real X windows on the private desktop's Xvfb. No
// window manager runs here: the fixture keeps _NET_CLIENT_LIST itself, so the
// list can hold exactly what each case needs (also a window that is gone).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>

#include "meeting/window_scan.h"
#include "x_window_fixture.h"

namespace {

using fixture::WindowSpec;

TEST(WindowScan, WalksTheClientListAndStopsAtTheFirstMeeting) {
  fixture::XWindows x(true);
  ASSERT_TRUE(x.ok());
  x.open({.net_wm_name = "Notes \u2014 \u00fcn\u00efcode \u2713", .process = "gedit"});
  x.open({.wm_name = "Inbox - Google Chrome", .process = "chrome"});  // WM_NAME only
  x.open({.net_wm_name = "Zoom Meeting"});                              // no _NET_WM_PID
  auto gone = x.open({.net_wm_name = "Zoom Meeting", .process = "zoom"});
  x.destroy(gone);                                                      // listed, but vanished
  x.open({.net_wm_name = std::string("Zoom \xff\xfe Meeting"), .wm_name = "Zoom Meeting", .process = "zoom"});
  x.open({.net_wm_name = "", .wm_name = "Zoom Meeting ID: 123 456 789", .process = "zoom"});
  x.open({.net_wm_name = "Meet - abc-defg-hij - Google Chrome", .process = "chrome"});  // after the match

  auto scan = meeting::scan_active_meeting();
  ASSERT_TRUE(scan.matched);
  EXPECT_EQ(scan.matched->platform, "zoom");
  EXPECT_EQ(scan.matched->title, "Zoom Meeting ID: 123 456 789");
  EXPECT_EQ(scan.matched->meeting_url, "https://zoom.us/j/123456789");
  // gedit, chrome, the window without a pid and the match; not the vanished
  // one, not the one whose _NET_WM_NAME is not UTF-8, nothing after the match.
  EXPECT_EQ(scan.titled_windows, 4u);
  EXPECT_EQ(scan.browser_windows, 1u);
  EXPECT_EQ(scan.sample_titles, std::vector<std::string>{"Inbox - Google Chrome"});
}

TEST(WindowScan, UnicodeTitlesOfABrowserMatch) {
  fixture::XWindows x(true);
  ASSERT_TRUE(x.ok());
  x.open({.net_wm_name = "  R\u00e9union \u00e9quipe meeting | Microsoft Teams \u2014 Mozilla Firefox",
          .process = "firefox-esr"});
  auto scan = meeting::scan_active_meeting();
  ASSERT_TRUE(scan.matched);
  EXPECT_EQ(scan.matched->platform, "teams");
  EXPECT_EQ(scan.matched->title, "R\u00e9union \u00e9quipe meeting | Microsoft Teams");
  EXPECT_EQ(scan.matched->meeting_url, std::nullopt);
  EXPECT_EQ(scan.sample_titles,
            std::vector<std::string>{"R\u00e9union \u00e9quipe meeting | Microsoft Teams \u2014 Mozilla Firefox"});
  EXPECT_EQ(meeting::to_json(scan)["matched"]["meeting_url"], Json());
}

TEST(WindowScan, TheOwnerProcessIsReadAtScanTime) {
  fixture::XWindows x(true);
  ASSERT_TRUE(x.ok());
  auto w = x.open({.net_wm_name = "Standup meeting | Microsoft Teams", .process = "teams-for-linux"});
  auto scan = meeting::scan_active_meeting();
  ASSERT_TRUE(scan.matched);
  EXPECT_EQ(scan.matched->platform, "teams");
  x.set_title(w, "Chat | Microsoft Teams");
  scan = meeting::scan_active_meeting();
  EXPECT_FALSE(scan.matched);
  EXPECT_EQ(scan.titled_windows, 1u);
}

TEST(WindowScan, EmptyScanWithoutAClientListOrServer) {
  fixture::XWindows x(true);
  ASSERT_TRUE(x.ok());
  x.open({.net_wm_name = "Zoom Meeting", .process = "zoom"});
  x.remove_client_list();
  Json empty = Json::parse(R"({"matched":null,"browser_windows":0,"titled_windows":0,"sample_titles":[]})");
  EXPECT_EQ(meeting::to_json(meeting::scan_active_meeting()), empty);

  std::string display = std::getenv("DISPLAY");
  setenv("DISPLAY", ":4242", 1);
  EXPECT_EQ(meeting::to_json(meeting::scan_active_meeting()), empty);
  unsetenv("DISPLAY");
  EXPECT_EQ(meeting::to_json(meeting::scan_active_meeting()), empty);
  setenv("DISPLAY", display.c_str(), 1);
}

TEST(WindowScan, ManyWindowsBeforeTheMeeting) {
  fixture::XWindows x(true);
  ASSERT_TRUE(x.ok());
  for (int i = 0; i < 200; ++i) x.open({.net_wm_name = "Tab " + std::to_string(i), .process = "chrome"});
  x.open({.net_wm_name = "Meet - abc-defg-hij - Google Chrome", .process = "chrome"});
  auto scan = meeting::scan_active_meeting();
  ASSERT_TRUE(scan.matched);
  EXPECT_EQ(scan.matched->platform, "google_meet");
  EXPECT_EQ(scan.browser_windows, 201u);
  EXPECT_EQ(scan.titled_windows, 201u);
  EXPECT_EQ(scan.sample_titles, (std::vector<std::string>{"Tab 0", "Tab 1", "Tab 2"}));
}

// The detector's scanner: one connection across scans, each owner's name read
// once per window while the window keeps its pid and the process lives.
TEST(WindowScanner, OneConnectionAndEachOwnerReadOncePerWindow) {
  fixture::XWindows x(true);
  ASSERT_TRUE(x.ok());
  auto tab = x.open({.net_wm_name = "Inbox - Google Chrome", .process = "chrome"});
  x.open({.net_wm_name = "notes.txt - gedit", .process = "gedit"});
  x.open({.net_wm_name = "No owner"});
  meeting::WindowScanner scanner;
  for (int i = 0; i < 3; ++i) {
    auto scan = scanner.scan();
    EXPECT_FALSE(scan.matched);
    EXPECT_EQ(scan.titled_windows, 3u);
    EXPECT_EQ(scan.browser_windows, 1u);
  }
  EXPECT_EQ(scanner.connections_opened(), 1u);
  EXPECT_EQ(scanner.process_reads(), 2u);

  // Titles are read at every scan.
  x.set_title(tab, "Meet - abc-defg-hij - Google Chrome");
  auto scan = scanner.scan();
  ASSERT_TRUE(scan.matched);
  EXPECT_EQ(scan.matched->platform, "google_meet");
  EXPECT_EQ(scanner.process_reads(), 2u);

  // A new window of a known process is read once; so is a window whose pid
  // changed, and the new owner decides.
  x.set_title(tab, "Inbox - Google Chrome");
  auto second = x.open({.net_wm_name = "Docs - Google Chrome", .process = "chrome"});
  EXPECT_EQ(scanner.scan().browser_windows, 2u);
  EXPECT_EQ(scanner.process_reads(), 3u);
  x.set_owner(second, "gedit");
  EXPECT_EQ(scanner.scan().browser_windows, 1u);
  EXPECT_EQ(scanner.process_reads(), 4u);
  scanner.scan();
  EXPECT_EQ(scanner.process_reads(), 4u);

  // A window that left the list and came back is read anew.
  x.set_client_list({tab});
  scanner.scan();
  x.set_client_list({tab, second});
  scanner.scan();
  EXPECT_EQ(scanner.process_reads(), 5u);
  EXPECT_EQ(scanner.connections_opened(), 1u);
}

// A scanner that remembers no owners reads every owner at every scan, over
// its one connection.
TEST(WindowScanner, WithoutRememberingOwnersEveryScanReadsThem) {
  fixture::XWindows x(true);
  ASSERT_TRUE(x.ok());
  auto w = x.open({.net_wm_name = "Zoom Meeting", .process = "zoom"});
  meeting::WindowScanner scanner(false);
  ASSERT_TRUE(scanner.scan().matched);
  x.set_owner(w, "gedit");
  EXPECT_FALSE(scanner.scan().matched);
  EXPECT_FALSE(scanner.scan().matched);
  EXPECT_EQ(scanner.process_reads(), 3u);
  EXPECT_EQ(scanner.connections_opened(), 1u);
}

// A name is never kept past its process: once the owner has ended, its pid
// may name another process, so the next scan reads again.
TEST(WindowScanner, AnEndedOwnerIsReadAgain) {
  fixture::XWindows x(true);
  ASSERT_TRUE(x.ok());
  auto w = x.open({.net_wm_name = "Zoom Meeting", .process = "zoom"});
  meeting::WindowScanner scanner;
  ASSERT_TRUE(scanner.scan().matched);
  ASSERT_TRUE(scanner.scan().matched);
  EXPECT_EQ(scanner.process_reads(), 1u);
  x.end_owner("zoom");
  auto scan = scanner.scan();
  EXPECT_FALSE(scan.matched);  // no such process any more
  EXPECT_EQ(scan.titled_windows, 1u);
  EXPECT_EQ(scanner.process_reads(), 2u);
  x.set_owner(w, "zoom");  // a new process of that name
  EXPECT_TRUE(scanner.scan().matched);
}

TEST(WindowScanner, ReconnectsAfterTheServerDropsItOrCannotBeReached) {
  fixture::XWindows x(true);
  ASSERT_TRUE(x.ok());
  x.open({.net_wm_name = "Zoom Meeting", .process = "zoom"});
  meeting::WindowScanner scanner;
  ASSERT_TRUE(scanner.scan().matched);
  ASSERT_GE(scanner.connection_fd(), 0);

  // The connection breaks between scans (as when the server goes away): the
  // next scan finds out, reconnects and still reports what is on screen.
  ASSERT_EQ(::shutdown(scanner.connection_fd(), SHUT_RDWR), 0);
  auto scan = scanner.scan();
  ASSERT_TRUE(scan.matched);
  EXPECT_EQ(scan.matched->platform, "zoom");
  EXPECT_EQ(scanner.connections_opened(), 2u);
  EXPECT_EQ(scanner.process_reads(), 2u);  // nothing kept from the old connection
  scanner.scan();
  EXPECT_EQ(scanner.connections_opened(), 2u);

  // No server: empty scans, each trying once; then back.
  std::string display = std::getenv("DISPLAY");
  ASSERT_EQ(::shutdown(scanner.connection_fd(), SHUT_RDWR), 0);
  setenv("DISPLAY", ":4242", 1);
  Json empty = Json::parse(R"({"matched":null,"browser_windows":0,"titled_windows":0,"sample_titles":[]})");
  EXPECT_EQ(meeting::to_json(scanner.scan()), empty);
  EXPECT_EQ(meeting::to_json(scanner.scan()), empty);
  EXPECT_EQ(scanner.connection_fd(), -1);
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_TRUE(scanner.scan().matched);
  EXPECT_EQ(scanner.connections_opened(), 5u);
  scanner.scan();
  EXPECT_EQ(scanner.connections_opened(), 5u);
}

}  // namespace
