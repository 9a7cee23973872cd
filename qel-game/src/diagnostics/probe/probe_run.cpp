/*
 * Turns the logs and snapshot requests of a probe run into files while the game loop runs.
 * `ProbeRunOutputs` moves them out of the `ProbeRun`; `frame_done` then writes a frame's events,
 * its actors and its due pictures in that order, and `run_done` saves the final picture before it
 * flushes the logs. In both, the first failure ends the call and goes back to the caller as text.
 */
#include "qel_game/diagnostics/probe/probe_run.hpp"

#include <algorithm>
#include <cstdlib>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/diagnostics/probe/snapshot.hpp"
#include "qel_game/diagnostics/session_log/replay.hpp"

namespace qel_game {

namespace probe {

std::optional<std::uint32_t> new_game_after_ticks(const char* value) {
  // The null test must come first, because a `string_view` cannot be built from a null pointer.
  if (value == nullptr) return std::nullopt;
  return session_log::number<std::uint32_t>(std::string_view(value));
}

ProbeRunOutputs::ProbeRunOutputs(ProbeRun& run)
    : event_log_(std::move(run.event_log)),
      actor_log_(std::move(run.actor_log)),
      known_(std::move(run.known_entities)),
      snapshots_(std::move(run.frame_snapshots)),
      final_snapshot_(std::move(run.final_snapshot)) {
  // A moved-from optional still counts as holding a value, so without the resets `run` would
  // appear to own two logs that have been emptied.
  run.event_log.reset();
  run.actor_log.reset();
}

std::expected<void, std::string> ProbeRunOutputs::frame_done(const FrameRecord& frame, qel_render::Renderer& renderer) {
  const auto tick = static_cast<std::uint32_t>(frame.tick);
  if (event_log_) {
    ProbeFrame values;
    values.frame = frame.frame_number;
    values.state = frame.state_label;
    values.level = frame.level;
    values.delta_us = frame.frame_step_us;
    values.tick = tick;
    values.rng = frame.rng_state;
    values.store = frame.entities;
    values.craft = frame.craft;
    if (auto written = write_probe_events(*event_log_, known_, values); !written) return written;
  }
  // A frame without an entity store adds nothing to the actor log, while the event log above still
  // gets its record, with a null `store`.
  if (actor_log_ && frame.entities != nullptr) {
    if (auto written = actor_log_->actors(frame.frame_number, tick, frame.entities->entities()); !written) {
      return written;
    }
  }
  // The loop runs to the end because one frame may be listed several times with different paths.
  for (const auto& [number, path] : snapshots_) {
    if (number != frame.frame_number) continue;
    if (auto saved = save_snapshot(renderer, path); !saved) return saved;
  }
  return {};
}

bool ProbeRunOutputs::snapshot_wanted(std::uint64_t frame_number, bool last) const {
  if (last && final_snapshot_) return true;
  return std::ranges::any_of(snapshots_, [&](const auto& snapshot) { return snapshot.first == frame_number; });
}

std::expected<void, std::string> ProbeRunOutputs::run_done(qel_render::Renderer& renderer) {
  if (final_snapshot_) {
    if (auto saved = save_snapshot(renderer, *final_snapshot_); !saved) return saved;
  }
  // The list holds pointers so that the members themselves are flushed; an `EventLog` that was not
  // asked for is an empty optional and is skipped.
  for (auto* log : {&event_log_, &actor_log_}) {
    if (!*log) continue;
    if (auto flushed = (*log)->flush(); !flushed) return flushed;
  }
  return {};
}

void place_start_pose(PlayerCraft& craft, const StartState& state) {
  // Without a position `start_pose` gives nothing and the craft stays where it is.
  if (auto pose = start_pose(state)) craft.place(*pose);
}

}  // namespace probe

}  // namespace qel_game
