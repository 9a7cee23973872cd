#include "testkit/actor_log_probe.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace testkit {

ProcessResult play_sample_level(const SampleGame& game, const TempDir& dir, int level, int frames,
                                const std::string& actor_log, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{game.executable.string(), "--no-launcher", "--hidden", "--settings",
                                (dir / "settings").string(), "--data-dir", game.sample.string(), "--level",
                                std::to_string(level), "--frames", std::to_string(frames), "--fixed-step-micros",
                                "20000", "--actor-log", actor_log};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return run_process(argv, {}, dir.path());
}

std::string after_log_header(const std::string& text) {
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(end + 1);
}

std::int64_t raw_axis_distance(std::int64_t a, std::int64_t b) {
  const std::int64_t d = (a - b) & 0xFFFF;
  return d > 0x8000 ? 0x10000 - d : d;
}

std::vector<std::vector<LoggedActor>> logged_frames(const std::vector<std::string>& lines) {
  std::vector<std::vector<LoggedActor>> frames;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const nlohmann::json frame = nlohmann::json::parse(lines[i]);
    std::vector<LoggedActor>& actors = frames.emplace_back();
    for (const auto& a : frame["actors"]) {
      actors.push_back({a[0].get<std::int64_t>(), a[1].get<std::int64_t>(), a[2].get<std::int64_t>(),
                        a[3].get<std::int64_t>(), a[4].get<std::int64_t>()});
    }
  }
  return frames;
}

std::map<std::int64_t, ActorTravel> actor_travel(const std::vector<std::vector<LoggedActor>>& frames,
                                                 const std::function<bool(std::int64_t type)>& chosen) {
  std::map<std::int64_t, ActorTravel> travel;
  if (frames.empty()) return travel;
  for (const LoggedActor& a : frames.front()) {
    if (chosen(a.type)) travel[a.id] = {a.type, a.x, a.z, 0, a.x, a.z};
  }
  for (std::size_t f = 1; f < frames.size(); ++f) {
    for (const LoggedActor& a : frames[f]) {
      const auto found = travel.find(a.id);
      if (found == travel.end()) continue;
      ActorTravel& t = found->second;
      t.farthest = std::max({t.farthest, raw_axis_distance(a.x, t.x), raw_axis_distance(a.z, t.z)});
      t.end_x = a.x;
      t.end_z = a.z;
    }
  }
  return travel;
}

}  // namespace testkit
