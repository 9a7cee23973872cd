/*
 * Turns the events that can end a level into an exit code, a target and changes to the main loop's
 * records. level_end_checks walks the campaign selector and acts on each step; abort and casualty
 * steps go to main_base_terminal, which tries the full abort and takes the bounded fallback when
 * that is rejected. world_left_cue works apart from the walk and fills the pending world exit
 * directly. Nothing is kept here between calls: lasting state sits in the references the caller
 * passes in.
 */
#include "qel_game/main/level_end.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>

#include "qel_core/fatal.hpp"
#include "qel_core/say.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::level_end {

namespace fm = qel_formats::fixed_math;
using campaign_failure::CampaignSelectorStep;
using Code = CampaignSelectorStep::Code;

namespace {

using qel_core::say;
using qel_core::say_verbose;

// The levels a failed world may be retried in, and the campaign's worlds.
constexpr std::uint32_t FIRST_RETRY_LEVEL = 13;
constexpr std::uint32_t LAST_RETRY_LEVEL = 48;
// Added to a logical world number to get the level named in the cheat line: world 1 is level 13
// and world 36 is level 48, the same span as the retry levels.
constexpr std::uint32_t FIRST_CAMPAIGN_LEVEL = 12;
constexpr std::uint32_t CAMPAIGN_WORLDS = 36;
// A raw position word marked as a position in its top bits.
constexpr std::uint64_t POSITION_MARK = std::uint64_t{0x4000} << 48;

std::string darkness_text(const TerrainDarkness& t) {
  return fmt::format("darkened {} terrain light cells, activated {} object cells ({} calls, {} kind-10 RNG draws)",
                     t.darkened_light_cells, t.activated_object_cells, t.calls, t.kind10_draws);
}

void apply_sky_and_fog(const SkyAndFog& s, LevelEndPresentation& presentation) {
  presentation.set_world_model_fog(world_fog(s.far, s.depth, presentation.sky_background(s.sky_index)));
}

// The terminal transaction of the Main-Base world-control slot; the slot
// refuses a second begin, so a level runs it at most once.
void main_base_terminal(const TerminalCause& cause, std::uint32_t tick, MainBaseAbort& main_base,
                        LevelEndPresentation& presentation, std::uint8_t& full_frame_sprite_step) {
  const auto begun = main_base.begin(cause);
  // An answer of AlreadyBegun or Unavailable ends the call before the presentation or the sprite
  // step is touched.
  if (begun.answer != MainBaseAbort::Begin::Begun) return;
  if (begun.token == 0) qel_core::fatal_stop("loaded-world generation is nonzero");
  if (main_base.slot_unavailable()) qel_core::fatal_stop("admitted systemic body retains its controller");
  auto report = main_base.execute(begun.token, tick);
  if (report) {
    if (report->controller_flag || report->terrain) presentation.invalidate_terrain_cache();
    say_verbose(report->terrain ? "Main Base terminal: " + darkness_text(*report->terrain)
                                : "Main Base terminal: terrain darkness unavailable or already applied");
    apply_sky_and_fog(report->sky, presentation);
    say_verbose(fmt::format(
        "Main Base terminal: processed {} actors, adopted {} specialized owners, published {}/{} terrain/static "
        "effects, stored controller state 5, frame colour {}, model {} submitted",
        report->actors, report->owners, report->terrain_effects, report->static_effects, report->colour,
        report->model));
  } else {
    const FallbackReport fallback = main_base.bounded_fallback(report.error());
    say("Main Base systemic abort used the bounded compatibility body after atomic rejection: " +
        report.error().diagnostics);
    for (std::uint32_t factory : fallback.armed_factories) {
      say_verbose(fmt::format("Main Base terminal fallback: armed Working Factory entity {}", factory));
    }
    if (fallback.terrain) {
      presentation.invalidate_terrain_cache();
      say_verbose("Main Base terminal fallback: " + darkness_text(*fallback.terrain));
    } else {
      say_verbose("Main Base terminal fallback: terrain darkness unavailable or already applied");
    }
    if (fallback.controller_refusal) {
      say("Main Base terminal fallback could not submit the controller request: " + *fallback.controller_refusal);
    } else {
      apply_sky_and_fog(fallback.sky, presentation);
    }
  }
  full_frame_sprite_step = 1;
}

// Packs three 16-bit words under the mark, the first word lowest: {0x0010, 0x0020, 0x0003} gives
// 0x4000000300200010. The words are widened before the shift, since shifting them as int by 32
// would be undefined.
std::uint64_t packed_entry(const std::array<std::uint16_t, 3>& e) {
  return POSITION_MARK | std::uint64_t{e[2]} << 32 | std::uint64_t{e[1]} << 16 | e[0];
}

}  // namespace

std::optional<std::int32_t> infection_measure(const qel_formats::terrain::TerrainGrid* terrain) {
  if (terrain == nullptr || terrain->cells.empty()) return std::nullopt;
  return campaign_failure::infection_figure(terrain);
}

std::optional<std::int32_t> infection_measure(const resource_cache::ResourceCache& cache) {
  const auto& layers = cache.layers();
  // Goes from the last layer back and stops at the first level layer it meets. If that one has no
  // terrain the answer is none; an earlier level is not asked.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (it->kind == resource_cache::CacheLayerKind::Level) {
      return infection_measure(it->level.terrain ? &*it->level.terrain : nullptr);
    }
  }
  return std::nullopt;
}

std::string GlobalSoundResult::debug() const {
  switch (kind) {
    case Kind::Absent:
      return "Absent";
    case Kind::Resolved:
      return fmt::format("Resolved {{ global_id: {}, slot: {} }}", global_id, slot);
    case Kind::MissingSlot:
      return fmt::format("MissingSlot {{ global_id: {}, chain: [{}] }}", global_id, fmt::join(chain, ", "));
    case Kind::UnusedSlot:
      return fmt::format("UnusedSlot {{ global_id: {}, chain: [{}] }}", global_id, fmt::join(chain, ", "));
    case Kind::AliasCycle:
      return fmt::format("AliasCycle {{ global_id: {}, chain: [{}] }}", global_id, fmt::join(chain, ", "));
  }
  return {};
}

GlobalSoundResult global_sound_result(
    const std::expected<qel_formats::anim_sound::ResolvedSound, qel_formats::anim_sound::SoundResolutionError>& sound) {
  if (sound) return {.kind = GlobalSoundResult::Kind::Resolved, .global_id = sound->global_id, .slot = sound->sample_id};
  using E = qel_formats::anim_sound::SoundResolutionError::Kind;
  // Any error kind but MissingSlot and UnusedSlot is reported as AliasCycle, so a new kind needs
  // its own branch here. The slot stays 0 for a failure.
  const E kind = sound.error().kind;
  GlobalSoundResult out{.kind = kind == E::MissingSlot  ? GlobalSoundResult::Kind::MissingSlot
                                : kind == E::UnusedSlot ? GlobalSoundResult::Kind::UnusedSlot
                                                        : GlobalSoundResult::Kind::AliasCycle,
                        .global_id = sound.error().global_id};
  out.chain.assign(sound.error().chain.begin(), sound.error().chain.end());
  return out;
}

void world_left_cue(const WorldLeftCueInputs& in, WorldLeftCueState& state, PendingWorldExit& world_exit,
                    std::uint8_t& full_frame_sprite_step, CueSounds& sounds) {
  // These flags act on each call, even without a first sound or after the cue was latched.
  if (in.first_end_flag) state.light_window_flag = true;
  if (in.second_end_flag || in.flash) full_frame_sprite_step = 1;
  // Without a first sound, or once latched, only the kind word is recorded: 4 for Absent, or 0 for
  // a resolved sound of a latched cue. The world exit's kind is left alone.
  if (in.first.kind == GlobalSoundResult::Kind::Absent || state.latch) {
    world_exit.words[0] = in.first.kind_word();
    return;
  }
  full_frame_sprite_step = 1;
  // The first sound goes with bit 1 and is handled before the second, which has bit 0, so a cue
  // word of 0 becomes 3. The bit is set whether or not the sound resolved.
  const std::pair<unsigned, const GlobalSoundResult*> cue_sounds[] = {{1, &in.first}, {0, &in.second}};
  for (const auto& [index, sound] : cue_sounds) {
    state.cue_word |= 1u << index;
    if (sound->kind == GlobalSoundResult::Kind::Resolved) {
      sounds.play_resolved(*sound);
    } else {
      say(fmt::format("Cheat {} sound: {}", index, sound->debug()));
    }
  }
  if (in.player != nullptr) {
    const std::uint64_t position = in.player->position_raw();
    world_exit.words[0] = static_cast<std::uint32_t>(position);
    // Position 0x4000000300200010 puts 0x00200010 into the exit word and 0x0003 into the low half
    // of the anchor. The anchor's high half is kept, and the position's top 16 bits are dropped.
    state.closing_anchor = (state.closing_anchor & 0xFFFF0000u) | static_cast<std::uint16_t>(position >> 32);
    world_exit.kind = WORLD_LEFT;
  } else {
    say(fmt::format("Closing scene held: FUN_00456F20 left world {} with no player for 453C20's camera proxy",
                    in.level ? fmt::format("Some({})", *in.level) : std::string("None")));
  }
  // Set without a player too, so the cue is not tried again if one appears later.
  state.latch = true;
}

qel_render::WorldModelFog world_fog(std::int32_t far, std::int32_t depth, const std::optional<sky::SkyColour>& sky) {
  qel_render::WorldModelFog fog;
  fog.enabled = 1;
  // Distances become fixed-point with 8 fractional bits: far 20 and depth 5 give near 3840 and far
  // 5120.
  fog.near_raw = fm::wrap_mul(fm::wrap_sub(far, depth), 256);
  fog.far_raw = fm::wrap_mul(far, 256);
  fog.color = sky.value_or(sky::SkyColour{0.5f, 0.6f, 0.7f});
  return fog;
}

LevelExit level_end_checks(const LevelEndInputs& in, LevelEndTargets& out, MainBaseAbort& main_base,
                           LevelEndPresentation& presentation) {
  campaign_failure::CampaignSelectorCursor cursor;
  cursor.take_census(entity::EntityManager::fun_0042e210_bucket_counts(in.store.entities()));
  cursor.infection = in.infection;
  cursor.tick = in.tick;
  cursor.reminders_suppressed = in.tally_nonzero;
  cursor.ignore_casualties_a = in.world_completed;
  cursor.ignore_casualties_b = in.world_failed;
  // A pending cause counts only while the world is neither completed nor failed, and the hive
  // contact only once it has failed, so the two presets are never both set.
  cursor.preset_outcome_a =
      out.pending_cause.has_value() && out.pending_cause->present && !in.world_completed && !in.world_failed;
  cursor.preset_outcome_b = out.hive_wreck_contact && in.world_failed;
  const auto now = static_cast<std::int32_t>(in.tick);

  LevelExit exit;
  bool walking = true;
  while (walking) {
    const auto step = cursor.next_step(out.selector, in.campaign_records);
    if (!step) {
      // An unresolved record ends the walk with the exit still at STAY_IN_LEVEL, since each step
      // that sets an exit also stops the walk. The cheat skip below is still checked.
      say(fmt::format(
          "Campaign record predicate unresolved: UnsupportedCasualtyRecord {{ record_index: {}, flags: {} }}",
          step.error().record_index, step.error().flags));
      break;
    }
    switch (step->code) {
      case Code::Notice:
        // The payload indexes a table of 13 entries: 0 posts notification 199, while 13 or more
        // posts nothing and the walk goes on.
        if (step->payload < SELECTOR_NOTIFICATIONS.size()) {
          gameplay_notifications::post_notification(out.notifications, SELECTOR_NOTIFICATIONS[step->payload], now);
        }
        break;
      case Code::InfectionNotice:
        gameplay_notifications::show_hint_once(out.notifications, INFECTION_HINT, INFECTION_HINT_BIT, now);
        break;
      case Code::InfectionAlarm:
        presentation.play_global_sound(INFECTION_ALARM_SOUND);
        break;
      case Code::AbortRequested: {
        // The cause is moved out before the terminal runs, so it is used up even if the slot
        // refuses; when none is pending, an absent cause is passed.
        const TerminalCause cause = std::exchange(out.pending_cause, std::nullopt).value_or(TerminalCause{});
        main_base_terminal(cause, in.tick, main_base, presentation, out.full_frame_sprite_step);
        break;
      }
      case Code::CasualtyReached:
        say_verbose(fmt::format("Campaign record loss: record {}", step->payload));
        main_base_terminal(TerminalCause{}, in.tick, main_base, presentation, out.full_frame_sprite_step);
        break;
      case Code::FallbackRequested:
        // A retry targets the current level at the retained entry and uses up the wreck contact.
        // When it is blocked the contact stays set, so a later call presets the outcome again
        // while the world is failed.
        if (in.level && *in.level >= FIRST_RETRY_LEVEL && *in.level <= LAST_RETRY_LEVEL && in.retained_entry) {
          exit.code = HIVE_RETRY_EXIT;
          exit.target_level = *in.level;
          exit.entry_position = packed_entry(*in.retained_entry);
          out.hive_wreck_contact = false;
        } else {
          say("Failed-world Hive retry blocked: retained entry position unavailable");
        }
        walking = false;
        break;
      case Code::RouteRecord:
        if (in.player_ready && in.results_phase >= 3) {
          // While no route is ready the walk goes on to the next step.
          if (auto route = out.warp.poll_route(out.progress, in.tick, step->payload)) {
            exit.code = WARP_EXIT;
            exit.target_level = route->destination_level_id;
            exit.route = *route;
            walking = false;
          }
        }
        break;
      case Code::Finished:
        walking = false;
        break;
    }
  }

  if (in.cheat_skip_world) {
    const std::uint32_t world = *in.cheat_skip_world;
    if (in.level && world >= 1 && world <= CAMPAIGN_WORLDS) {
      // The cheat wins over what the walk chose: a fresh exit drops its route or entry position,
      // though the walk's notifications and terminals have already taken effect. The target stays
      // the current level; logical_world carries the destination.
      exit = LevelExit{};
      exit.code = CHEAT_SKIP_EXIT;
      exit.target_level = *in.level;
      exit.logical_world = world;
    } else {
      say(fmt::format("Cheat skip held: logical world {} from level {} is outside the campaign", world,
                      in.level ? fmt::format("{}", *in.level) : std::string("unknown")));
    }
  }

  switch (exit.code) {
    case WARP_EXIT:
      // The route is present whenever the code is WARP_EXIT, as both are set together. The cell
      // comes from bits 8 to 15 and 40 to 47 of the arrival: 0x4000050000000300 is cell (3, 5).
      say_verbose(fmt::format("Campaign warp contact: {} -> {} at cell ({}, {})", exit.route->level_id,
                              exit.route->destination_level_id, (exit.route->arrival >> 8) & 0xFF,
                              (exit.route->arrival >> 40) & 0xFF));
      break;
    case HIVE_RETRY_EXIT:
      say_verbose(fmt::format("Failed-world Hive retry: {} -> {}", exit.target_level, exit.target_level));
      break;
    case CHEAT_SKIP_EXIT:
      say_verbose(fmt::format("Cheat skip: {} -> {}", exit.target_level, *exit.logical_world + FIRST_CAMPAIGN_LEVEL));
      break;
    default:
      break;
  }
  return exit;
}

// Without an active camera the flag is not touched. With one, tick 2850 still runs the passes and
// tick 2851 does not.
bool attract_camera_passes_run(bool attract_camera_active, std::uint32_t tick, bool& attract_flag) {
  if (!attract_camera_active) return true;
  attract_flag = true;
  return !attract_time_up(tick);
}

}  // namespace qel_game::level_end
