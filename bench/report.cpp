// Prints the bench's one table from what the desktop measurer and the micro
// benchmarks wrote, and judges each line against its budget. The budgets
// live here and nowhere else.
//
//   tf-bench-report [--ci] DIR     (DIR/desktop.json, DIR/resident.json and
//                                   DIR/micro.json, each if present)
//
// Exits 1 when a line is over budget, unless --ci (shared machines are noisy).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

struct Budget {
  // BeyondFloorAtMost: app minus floor, in the figure's own unit.
  enum Kind { None, RatioAtMost, AppAtMost, AppBelow, BeyondFloorAtMost } kind = None;
  double limit = 0;
};

constexpr Budget kStartRatio{Budget::RatioAtMost, 1.25};
constexpr Budget kPssRatio{Budget::RatioAtMost, 1.15};
// Idle CPU, % of one core for each whole process tree, in points above the floor's.
constexpr Budget kIdleSignedOut{Budget::BeyondFloorAtMost, 0.10};
constexpr Budget kIdleHomeShown{Budget::BeyondFloorAtMost, 0.20};
constexpr Budget kIdleWindowClosed{Budget::BeyondFloorAtMost, 0.10};
// PSS signed in after 30 minutes against after 1 minute.
constexpr Budget kPssGrowth{Budget::RatioAtMost, 1.05};
constexpr Budget kMeetingScanMs{Budget::AppAtMost, 5};     // 100 windows
constexpr Budget kLiveBlockMs{Budget::AppAtMost, 2};       // per 20 ms block
constexpr Budget kLiveCorePct{Budget::AppAtMost, 1};       // at 50 blocks a second

bool over_budget = false;

std::string number(std::optional<double> v, int decimals) {
  if (!v) return "-";
  char s[32];
  std::snprintf(s, sizeof s, "%.*f", decimals, *v);
  return s;
}

void row(const std::string& what, std::optional<double> app, std::optional<double> floor, Budget budget,
         int decimals) {
  std::optional<double> ratio;
  if (app && floor && *app > 0 && *floor > 0) ratio = *app / *floor;
  std::string limit = "-", verdict;
  if (budget.kind != Budget::None) {
    bool ratio_kind = budget.kind == Budget::RatioAtMost;
    bool beyond = budget.kind == Budget::BeyondFloorAtMost;
    limit = (budget.kind == Budget::AppBelow ? "< " : beyond ? "<= +" : "<= ") + number(budget.limit, 2) +
            (ratio_kind ? "x" : "");
    std::optional<double> judged = ratio_kind ? ratio : app;
    if (beyond) judged = app && floor ? std::optional<double>(*app - *floor) : std::nullopt;
    bool ok = judged && (budget.kind == Budget::AppBelow ? *judged < budget.limit : *judged <= budget.limit);
    verdict = ok ? "ok" : judged ? "OVER" : "MISSING";
    over_budget |= !ok;
  }
  std::printf("%-58s %10s %10s %9s %9s  %s\n", what.c_str(), number(app, decimals).c_str(),
              number(floor, decimals).c_str(), number(ratio, 2).c_str(), limit.c_str(), verdict.c_str());
}

std::optional<double> median(const json& values) {
  if (!values.is_array() || values.empty()) return std::nullopt;
  std::vector<double> v = values.get<std::vector<double>>();
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::optional<double> field(const json& j, const char* key, double scale = 1) {
  if (!j.contains(key) || !j[key].is_number()) return std::nullopt;
  return j[key].get<double>() * scale;
}

// One benchmark's figure: its real time in ms, or a counter.
std::optional<double> micro(const json& doc, const std::string& name, const char* counter = nullptr) {
  for (const auto& b : doc.value("benchmarks", json::array())) {
    // "BM_X" or "BM_X/iterations:1" and the like.
    std::string n = b.value("name", "");
    if ((n != name && !n.starts_with(name + "/")) || b.contains("error_occurred")) continue;
    if (counter) return field(b, counter);
    std::string unit = b.value("time_unit", "ns");
    double to_ms = unit == "s" ? 1e3 : unit == "ms" ? 1 : unit == "us" ? 1e-3 : 1e-6;
    return field(b, "real_time", to_ms);
  }
  return std::nullopt;
}

json read(const std::filesystem::path& path) {
  std::ifstream in(path);
  return in ? json::parse(in) : json::object();
}

}  // namespace

int main(int argc, char** argv) {
  bool ci = argc > 1 && std::string(argv[1]) == "--ci";
  if (argc != 2 + ci) {
    std::fprintf(stderr, "usage: tf-bench-report [--ci] DIR\n");
    return 2;
  }
  std::filesystem::path dir = argv[1 + ci];
  json desktop = read(dir / "desktop.json"), bench = read(dir / "micro.json"), resident = read(dir / "resident.json");
  json app = desktop.value("app", json::object()), floor = desktop.value("floor", json::object());
  auto runs = app.value("start_ms", json::array()).size();

  std::printf("%-58s %10s %10s %9s %9s\n", "measure", "app", "floor", "app/floor", "budget");
  row("start to first paint, median of " + std::to_string(runs) + " (ms)", median(app["start_ms"]),
      median(floor["start_ms"]), kStartRatio, 0);
  auto seconds = [&](const char* key) { return number(field(app, key), 0) + " s"; };
  row("PSS after " + seconds("pss_after_seconds") + " idle, process tree (MiB)", field(app, "pss_kb", 1 / 1024.0), field(floor, "pss_kb", 1 / 1024.0),
      kPssRatio, 1);
  if (resident.contains("app")) {
    const json& r = resident["app"];
    auto idle = [&](const char* state) -> std::optional<double> {
      return r.contains(state) ? field(r[state], "pct") : std::nullopt;
    };
    std::optional<double> floor_idle =
        resident.contains("floor") && resident["floor"].contains("idle") ? field(resident["floor"]["idle"], "pct")
                                                                         : std::nullopt;
    std::string over = " over " + number(field(resident, "window_seconds"), 0) + " s (% of a core)";
    row("idle CPU signed out" + over, idle("signed_out"), floor_idle, kIdleSignedOut, 3);
    row("idle CPU signed in, home shown" + over, idle("home"), floor_idle, kIdleHomeShown, 3);
    row("idle CPU signed in, window closed" + over, idle("hidden"), floor_idle, kIdleWindowClosed, 3);
    // Automatic joining allowed: the meeting detector scans every 3 s.
    row("idle CPU detecting, home shown" + over, idle("detecting_home"), floor_idle, kIdleHomeShown, 3);
    row("idle CPU detecting, window closed" + over, idle("detecting_hidden"), floor_idle, kIdleWindowClosed,
        3);
    if (r.contains("pss_last_kb")) {
      row("PSS signed in, 1 min (MiB)", field(r, "pss_first_kb", 1 / 1024.0), {}, {}, 1);
      // The floor column holds the 1 minute figure: the ratio is the growth.
      row("PSS signed in, 30 min against 1 min (MiB)", field(r, "pss_last_kb", 1 / 1024.0),
          field(r, "pss_first_kb", 1 / 1024.0), kPssGrowth, 1);
    }
  }
  if (!bench.is_null() && bench.contains("benchmarks")) {
    row("meeting scan, 100 windows (ms)", micro(bench, "BM_MeetingScan100Windows"), {}, kMeetingScanMs, 3);
    row("meeting detector poll, 100 windows (ms)", micro(bench, "BM_MeetingPoll100Windows"), {}, kMeetingScanMs, 3);
    row("live path per 20 ms block (ms)", micro(bench, "BM_LivePathPerBlock"), {}, kLiveBlockMs, 3);
    row("live path at 50 blocks/s (% of a core)", micro(bench, "BM_LivePathAt50BlocksPerSecond", "core_pct"), {},
        kLiveCorePct, 3);
    row("resample 1 min 48 kHz -> 16 kHz (ms)", micro(bench, "BM_ResampleOneMinute48kTo16k"), {}, {}, 1);
    row("write 1 min stereo 48 kHz WAV (ms)", micro(bench, "BM_WriteOneMinuteStereoWav"), {}, {}, 1);
  }
  if (over_budget) std::printf("over budget%s\n", ci ? " (not failing: --ci)" : "");
  return over_budget && !ci ? 1 : 0;
}
