#include "meeting/records.h"

namespace meeting {

Json to_json(const DetectedMeeting& m) {
  return Json{{"platform", m.platform}, {"title", m.title},
              {"meeting_url", m.meeting_url ? Json(*m.meeting_url) : Json()}};
}

Json to_json(const DetectionScan& s) {
  return Json{{"matched", s.matched ? to_json(*s.matched) : Json()},
              {"browser_windows", s.browser_windows},
              {"titled_windows", s.titled_windows},
              {"sample_titles", s.sample_titles}};
}

}  // namespace meeting
