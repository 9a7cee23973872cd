/*
 * Carries out world rules that reach across several systems: blasts during play, the death of a
 * hive, the hint for hitting a hive too early and the records of a completed world. A blast goes
 * through the static objects first and the scheduler's actors second, and its result speaks of the
 * second part alone. The functions keep nothing between calls; the stores, effects, notifications
 * and campaign they change come in through the context or input structures.
 */
#include "qel_game/main/world_rules.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/flow/campaign_failure.hpp"
#include "qel_game/hits/intro2_radial.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::world_rules {

namespace {

namespace fm = qel_formats::fixed_math;

// Used both to recognise a hive among the entities and as the source type in a hive's blast, so
// the two change together.
constexpr std::uint32_t HIVE_SOURCE_TYPE = 67;

// The static part of a blast: every object it reaches on the grid. A cell
// the scan cannot look up ends the static part; the actors still take the blast.
void static_part(const PlayingRadialContext& c, std::uint64_t origin, const radial_damage::RadialDamageTemplate& blast,
                 std::string_view label) {
  auto outcomes = intro2_radial::apply_static_radial_damage(c.cache, c.static_damage, c.fx, origin, blast);
  // A stopped scan is reported in verbose runs and otherwise passes silently; the caller's result
  // does not show it.
  if (!outcomes && c.verbose) {
    fmt::print(stderr, "{}static radial stopped: {}\n", label, static_damage_live::debug_text(outcomes.error()));
  }
}

// Returns false when the scheduler reports the blast as blocked. A blast that reaches no actor
// still counts as carried out, so true does not mean that something was hit.
bool dynamic_part(const PlayingRadialContext& c, std::uint64_t origin, const radial_damage::RadialDamageTemplate& blast,
                  std::string_view label) {
  const pr::PlayingRadialRequest request{.active_terminal_calls = {},
                                         .store = c.store,
                                         .player_world = nullptr,
                                         .world_fx = c.fx,
                                         .parameters = blast,
                                         .tick = c.tick,
                                         .extra_lives_unavailable = false,
                                         .second_flag = false,
                                         .centre_raw = origin};
  const pr::PlayingRadialOutcome outcome = pr::apply_playing_radial_damage(c.scheduler, request, c.services);
  if (c.verbose) {
    fmt::print(stderr, "{}: accepted {} completed {} {}\n", label, outcome.accepted_targets,
               outcome.completed_target_ids.size(),
               outcome.blocked ? pr::debug_text(*outcome.blocked) : std::string("Completed"));
  }
  return !outcome.blocked;
}

}  // namespace

// Every hive dies with the same radii, impulse and packet; the id in the trailing words is the one
// part that differs from hive to hive.
radial_damage::RadialDamageTemplate hive_death_template(std::uint32_t hive_id) {
  radial_damage::RadialDamageTemplate t;
  t.inner_radius_raw = 512;
  t.outer_radius_raw = 1024;
  t.impulse_raw = 200;
  t.packet = {{1, 4}, {10000, 8000}};
  t.trailing_raw = {static_cast<std::int32_t>(HIVE_SOURCE_TYPE), fm::wrap_cast<std::int32_t>(hive_id)};
  return t;
}

bool apply_playing_world_radial(const PlayingRadialContext& context, std::uint64_t origin_raw,
                                const radial_damage::RadialDamageTemplate& blast) {
  static_part(context, origin_raw, blast, "");
  return dynamic_part(context, origin_raw, blast, "Dynamic radial");
}

// The burst is emitted before any damage is applied, then the blast follows in the usual order. It
// needs neither a loaded model nor a terrain: a missing model gives extent 0 and a missing terrain
// gives no sea.
bool apply_ordinary_hive_death_burst_and_radial(const PlayingRadialContext& context,
                                                const PendingOrdinaryHiveDeath& death) {
  // The dying model's extent word spreads the burst.
  const auto* model = context.cache.global_model(death.dying_model);
  // The extent is the upper half of the word: 0x00401234 gives 0x0040, which is 64.
  const auto extent = model != nullptr ? static_cast<std::uint16_t>(model->plane_info >> 16) : std::uint16_t{0};
  bool sea_present = false;
  std::int16_t sea = 0;
  if (const auto* grid = context.cache.level_terrain()) {
    // The header word holds the sea level in steps of 256, so 0x500 is level 5. A level of -0x1000
    // or lower means that there is no sea.
    const std::int32_t level = fm::floor_shr(static_cast<std::int32_t>(grid->header_word()), 8);
    sea_present = level > -0x1000;
    sea = fm::wrap_cast<std::int16_t>(level);
  }
  context.fx.emit_scatter_surface_burst_raw(death.position_raw, extent, sea_present, sea, death.hive_id);
  const radial_damage::RadialDamageTemplate blast = hive_death_template(death.hive_id);
  static_part(context, death.position_raw, blast, "Hive death ");
  return dynamic_part(context, death.position_raw, blast, "Hive death dynamic radial");
}

// Shows the hint when a hit of the right kind lands on a hive that nothing carries, while the
// entity chosen below has flag bit 24 set and bit 14 clear.
void queue_premature_hive_hit_hint(std::span<const entity::Entity> entities, std::uint32_t outcome_kind,
                                   std::uint8_t outcome_reason, std::uint32_t hit_entity_id, std::int32_t tick,
                                   gameplay_notifications::GameplayNotifications& notifications) {
  constexpr unsigned PREMATURE_HIVE_HINT_BIT = 10;
  constexpr std::uint64_t PREMATURE_HIVE_HINT_TEXT = 235;
  constexpr std::uint32_t KNOWN_KILL_AND_DYING = (1u << 14) | (1u << 24);
  // Kind 3 passes with any reason, kind 6 with reason 10 alone; kind 6 with reason 9 ends here.
  if (!(outcome_kind == 3 || (outcome_kind == 6 && outcome_reason == 10))) return;
  const bool free_hive = std::ranges::any_of(entities, [&](const entity::Entity& e) {
    return e.id == hit_entity_id && e.entity_type == HIVE_SOURCE_TYPE && !e.carrier_id;
  });
  if (!free_hive) return;
  // The first uncarried entity with capability bit 8 decides, and later ones are not looked at.
  // Both state bits must be known before their values count: with just bit 24 known, no hint is
  // shown.
  for (const entity::Entity& e : entities) {
    if (e.carrier_id || (e.capability_flags & 8u) == 0) continue;
    if ((e.state_flags.known_mask & KNOWN_KILL_AND_DYING) != KNOWN_KILL_AND_DYING) return;
    if ((e.state_flags.value & (1u << 24)) != 0 && (e.state_flags.value & (1u << 14)) == 0) {
      gameplay_notifications::show_hint_once(notifications, PREMATURE_HIVE_HINT_TEXT, PREMATURE_HIVE_HINT_BIT, tick);
    }
    return;
  }
}

// Books the completed world and fills the results screen. The steps depend on their order: the
// campaign flags and the record's tick are written first, because the results are read back from
// them.
void record_world_complete_after_hive_death(const WorldCompleteInputs& in) {
  constexpr unsigned WORLD_COMPLETE_HINT_BIT = 3;
  constexpr std::uint64_t WORLD_COMPLETE_HINT_TEXT = 228;
  constexpr std::uint32_t COMPLETED = 1u << 0;
  constexpr std::uint32_t TROPHY_COUNTED = 1u << 3;
  constexpr std::uint16_t TROPHY_SOUND = 50;
  constexpr std::uint64_t EXTRA_LIFE_MESSAGE = 205;
  constexpr std::uint64_t EXTRA_LIFE_TEXT = 273;
  // 1
  gameplay_notifications::show_hint_once(in.notifications, WORLD_COMPLETE_HINT_TEXT, WORLD_COMPLETE_HINT_BIT, in.tick);
  // 2
  bool trophy_counted = false;
  bool extra_life = false;
  // A record that already holds a tick of 1 or more is not booked again, so a second call cannot
  // count the world's trophy twice. The hint before this step and the figures after it are handled
  // on every call.
  if (in.record.tick < 1 && !in.completion.completion_frozen) {
    in.record.tick = in.tick;
    if (in.completion.time_trophy_state == LevelCompletionState::TROPHY_CLOSED || in.campaign == nullptr) {
      const std::string error = in.campaign == nullptr
                                    ? std::string("MissingCampaignControlSlot")
                                    : fmt::format("TimeTrophyState({})", in.completion.time_trophy_state);
      fmt::print(stderr, "Ordinary world-complete campaign transaction failed: {}\n", error);
    } else {
      CampaignControlSlot& slot = *in.campaign;
      if (slot.current_world >= slot.world_flags.size()) qel_core::fatal_stop("index out of range");
      std::uint32_t& flags = slot.world_flags[slot.current_world];
      flags |= COMPLETED;
      if (in.completion.time_trophy_state == LevelCompletionState::TROPHY_RUNNING) {
        in.completion.time_trophy_state = 4;
        // The old flag is read before it is set, so a world adds to the trophy count the first
        // time alone. Each fifth trophy brings a life: going from 4 to 5 does, going from 5 to 6
        // does not.
        const bool counted_before = (flags & TROPHY_COUNTED) != 0;
        flags |= COMPLETED | TROPHY_COUNTED;
        if (!counted_before) {
          trophy_counted = true;
          slot.trophy_count = static_cast<std::uint8_t>(slot.trophy_count + 1);
          if (slot.trophy_count % 5 == 0) {
            slot.extra_lives = static_cast<std::uint8_t>(slot.extra_lives + 1);
            extra_life = true;
          }
        }
      } else {
        in.completion.time_trophy_state = 3;
      }
    }
  }
  // 3
  const entity::Entity* craft = in.store.player_id ? in.store.find_entity(*in.store.player_id) : nullptr;
  // Sound and message need the craft, but the trophy and the extra life are already booked and
  // stay so without it.
  if (trophy_counted && craft != nullptr) {
    const std::uint64_t at = craft->position_raw();
    // The position packs three 16-bit words with 256 steps to the unit, and the middle one is
    // signed: 0x0180 in the low word is 1.5, and 0xFF00 in the middle word is -1.
    const world_fx::WorldPoint where{static_cast<float>(static_cast<std::uint16_t>(at)) / 256.0f,
                                     static_cast<float>(static_cast<std::int16_t>(at >> 16)) / 256.0f,
                                     static_cast<float>(static_cast<std::uint16_t>(at >> 32)) / 256.0f};
    in.fx.events.emplace_back(world_fx::PositionalSoundEvent{TROPHY_SOUND, where, extra_life ? 131'072u : 65'536u});
    if (extra_life) gameplay_notifications::post_notification(in.notifications, EXTRA_LIFE_MESSAGE, in.tick, EXTRA_LIFE_TEXT);
  }
  // 4
  const entity::EntityCensus census = entity::EntityManager::fun_0042e210_bucket_counts(in.store.entities());
  const std::int64_t feedback_targets = census.bucket(5);
  const std::int64_t carriable_first = census.bucket(6);
  const std::int64_t carriable_second = census.bucket(7);
  const auto saturate = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  // With 10 at the start and 3 and 2 left in the two buckets, the first figure is 5 and the second
  // 10 - 3 - 2 = 5. The second can fall below zero if more are present than at the start; the
  // third stops at 0.
  in.record.figures[0] = saturate(carriable_first + carriable_second);
  in.record.figures[1] = saturate(std::int64_t{saturate(in.record.start_count_p - carriable_first)} - carriable_second);
  in.record.figures[2] =
      in.record.start_count_q >= feedback_targets ? saturate(in.record.start_count_q - feedback_targets) : 0;
  // 5, 6
  const std::uint32_t* world = in.campaign != nullptr && in.campaign->current_world < in.campaign->world_flags.size()
                                   ? &in.campaign->world_flags[in.campaign->current_world]
                                   : nullptr;
  // The world's flags are absent without a campaign or with a world number outside the table; both
  // flags of the results are then false.
  in.results.phase = world_complete_results::RESULTS_PHASE;
  // The time is the one stored in the record, so a repeated call shows the first completion and
  // not the current tick.
  in.results.level_time = in.record.tick;
  in.results.count_1 = in.record.figures[0];
  in.results.count_2 = in.record.figures[1];
  in.results.count_3 = in.record.figures[2];
  in.results.percentage = campaign_failure::infection_figure(in.terrain).value_or(0);
  // The score is the number of worlds with the completed bit, which includes this one if it was
  // booked above.
  in.results.score = in.campaign != nullptr
                         ? static_cast<std::int32_t>(std::ranges::count_if(
                               in.campaign->world_flags, [](std::uint32_t f) { return (f & COMPLETED) != 0; }))
                         : 0;
  in.results.flag_a = world != nullptr && (*world & TROPHY_COUNTED) != 0;
  in.results.flag_b = world != nullptr && (*world & 2u) != 0;
}

// Passes the blast on with the stored context; the world argument is not used and the result is
// dropped. The namespace in the call is needed, since the method's own name would otherwise hide
// the free function.
void PlayingWorldRadialRule::apply_playing_world_radial(const terrain_ripple::RadialDamageWorld&,
                                                        std::uint64_t position,
                                                        const radial_damage::RadialDamageTemplate& radial) {
  world_rules::apply_playing_world_radial(context_, position, radial);
}

}  // namespace qel_game::world_rules
