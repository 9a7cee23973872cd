/*
 * Takes the player's craft from zero hull health to a wreck awaiting respawn. begin_player_dying
 * checks the craft and hull, then prepare_player_dying reads the store without changing it and
 * returns either a PlayerDyingPlan or a block that names the obstacle. Only with a plan in hand
 * does begin_player_dying write the death state, play the sound and call commit_player_dying, so a
 * refused death leaves the store as it was. The commit swaps context and model, scatters drops in
 * network play, emits the burst, sets the death screen and schedules the respawn. The scheduled
 * respawn also stops the same craft from dying twice.
 */
#include "qel_game/families/player_craft/player_dying.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/population/auto_pilot_power_up.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::player_hit {

namespace {

using entity::Entity;
using entity::EntityManager;
namespace sb = entity::state_bit;

constexpr std::uint32_t PLAYER_CONTROL_CLASS = 24;
constexpr std::uint32_t DYING_BOUNCE_CLASS = PLAYER_DEATH_ALTERNATE.alternate_class;
constexpr std::uint32_t PLAYER_CONTROL_FIRST_STYLE = 0x4CD940;
constexpr std::uint32_t PLAYER_CONTROL_STYLES = 7;
constexpr std::uint32_t POST_DEATH_CONTINUATION = 1u << 5;
constexpr std::uint32_t REMOTE_OWNERSHIP_BIT = 1u << 31;
constexpr std::uint32_t DEATH_SCREEN_MODE = 217;
constexpr std::uint32_t NETWORK_DEATH_SCREEN_MODE = 202;
// Equals -4095 * 256, in the same scale as sea_level_word, whose low 8 bits sea_level() shifts
// away; a level of -4095 or higher therefore counts as present.
constexpr std::int32_t SEA_LEVEL_PRESENT_FROM = -1048320;

bool runs_player_control(const entity_behavior::BehaviorContextRuntime& context) {
  const auto* program = entity_behavior::audited_behavior_program(PLAYER_CONTROL_CLASS);
  if (program == nullptr || context.descriptor.program() == nullptr || !(*context.descriptor.program() == *program)) {
    return false;
  }
  // The craft's construction publishes its Player Control selection without
  // resolving the choice source; a craft that could not die for that would
  // stay in play at no health, so an unresolved source still counts here.
  const auto* style = context.active_style.audited();
  if (style == nullptr || style->class_id != PLAYER_CONTROL_CLASS) return false;
  // The subtraction is unsigned and wraps for an address below the first style, so the >= test in
  // the return is what rejects those. The rest accepts only the exact start of one of the seven
  // consecutive style records, not an address inside one.
  const std::uint32_t offset = style->frame_address - PLAYER_CONTROL_FIRST_STYLE;
  return style->frame_address >= PLAYER_CONTROL_FIRST_STYLE &&
         offset % entity_behavior::STYLE_RECORD_BYTES == 0 &&
         offset / entity_behavior::STYLE_RECORD_BYTES < PLAYER_CONTROL_STYLES;
}

}  // namespace

std::string PlayerCheckedDamageBlock::debug() const {
  switch (kind) {
    case Kind::Runtime:
      return fmt::format("Runtime({})", field);
    case Kind::Modifier:
      return fmt::format("Modifier({})", value);
    case Kind::HoldBody:
      return fmt::format("HoldBody({})", value);
    case Kind::RemoteOwner:
      return "RemoteOwner";
    case Kind::HitCallback:
      return fmt::format("HitCallback({})", value);
    case Kind::PlayerFeedback:
      return "PlayerFeedback";
    case Kind::HullMismatch:
      return "HullMismatch";
    case Kind::DeathStyle:
      return "DeathStyle";
    case Kind::PendingReplacement:
      return "PendingReplacement";
  }
  // Reached when kind matches none of the cases above; the text is that of a Runtime block without
  // its field.
  return "Runtime";
}

// The first notice wins: while one is active, a further call changes nothing, so the start time is
// not pushed forward by later kills.
void PlayerScreenState::raise_kill_notice(std::uint32_t now) {
  if (kill_notice.active) return;
  kill_notice = {.active = true, .flags = 0x10, .notice = 229, .counter = 0, .start_time = now};
}

// Drops the low 8 bits of the word: 0x1280 gives 0x12, or 18.
std::int16_t LevelTerrain::sea_level() const { return static_cast<std::int16_t>(sea_level_word >> 8); }
bool LevelTerrain::sea_level_present() const { return sea_level_word >= SEA_LEVEL_PRESENT_FROM; }

// A table too short to hold the player craft's entry is left untouched, neither grown nor
// reported; prepare_player_dying then refuses the death for want of this metadata.
void state_player_death_alternate(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& metadata) {
  if (metadata.size() > entity::entity_type::PLAYER_CRAFT) {
    metadata[entity::entity_type::PLAYER_CRAFT].death_alternate = PLAYER_DEATH_ALTERNATE;
  }
}

// Stricter than runs_player_control: the choice source must be resolved and the active style must
// equal the program's initial style, the same style prepare_player_dying selects for a dying
// craft.
bool is_player_style(const std::optional<entity_behavior::BehaviorContextRuntime>& context) {
  const auto* program = entity_behavior::audited_behavior_program(DYING_BOUNCE_CLASS);
  if (!context || program == nullptr || context->descriptor.program() == nullptr) return false;
  if (!(*context->descriptor.program() == *program) || context->choice_list_source.is_unresolved()) return false;
  const auto* style = context->active_style.audited();
  return style != nullptr && *style == program->initial_style;
}

// Accepts a craft under Player Control or one already in the default style of the dying class. A
// context that is unknown, or known to be empty, gives false.
bool player_control_style(const Entity& craft) {
  const auto* context = craft.behavior_context.known_value();
  if (context == nullptr || !*context) return false;
  return runs_player_control(**context) || is_player_style(*context);
}

// Holds the checks that can refuse a death, so that the commit has no ordinary failure to report.
// The plan describes the craft as it is now and should be committed before its model slots or the
// order of entities change.
std::expected<PlayerDyingPlan, PlayerCheckedDamageBlock> prepare_player_dying(const EntityManager& store,
                                                                             std::size_t entity_index, bool infected,
                                                                             const DyingModelSource& models,
                                                                             std::optional<LevelTerrain> terrain) {
  using Kind = PlayerCheckedDamageBlock::Kind;
  const Entity& craft = store.entities()[entity_index];  // bounds: the span's own check
  if ((craft.capability_flags & POST_DEATH_CONTINUATION) != 0) {
    return std::unexpected(PlayerCheckedDamageBlock::runtime("post-death objective continuation"));
  }
  if (craft.checked_hit.sound_attachment_state == 1) {
    return std::unexpected(PlayerCheckedDamageBlock::runtime("logical sound attachment release"));
  }
  if (craft.checked_hit.sound_attachment_state == 2) {
    return std::unexpected(PlayerCheckedDamageBlock::runtime("constructor sound attachment"));
  }
  // Three outcomes: not known blocks as Runtime, known true blocks as PendingReplacement, and
  // known false lets the death go on.
  const bool* replacement = store.pending_player_replacement.known_value();
  if (replacement == nullptr) return std::unexpected(PlayerCheckedDamageBlock::runtime("pending replacement handle"));
  if (*replacement) return std::unexpected(PlayerCheckedDamageBlock::of(Kind::PendingReplacement));
  if (!player_control_style(craft)) return std::unexpected(PlayerCheckedDamageBlock::of(Kind::DeathStyle));
  if (store.type_metadata.size() < 47 || !store.type_metadata[entity::entity_type::PLAYER_CRAFT].death_alternate) {
    return std::unexpected(PlayerCheckedDamageBlock::runtime("death alternate metadata"));
  }
  // The stored alternate must agree with the class this code can build, since the context below is
  // made from DYING_BOUNCE_CLASS and not from the metadata.
  const auto& alternate = *store.type_metadata[entity::entity_type::PLAYER_CRAFT].death_alternate;
  const auto* context = craft.behavior_context.known_value();
  if (alternate.kind != 1 || alternate.alternate_class != DYING_BOUNCE_CLASS || context == nullptr || !*context) {
    return std::unexpected(PlayerCheckedDamageBlock::of(Kind::DeathStyle));
  }
  const auto* program = entity_behavior::audited_behavior_program(DYING_BOUNCE_CLASS);
  std::optional<entity_behavior::BehaviorContextRuntime> dying;
  if (program != nullptr) {
    // The dying context is derived from the craft's current one, with the dying program's initial
    // style put in place. An empty result, like a missing program, ends as a DeathStyle block.
    dying = entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(
        **context, *program, program->initial_style_table_index_raw, program->initial_style);
  }
  if (!dying) return std::unexpected(PlayerCheckedDamageBlock::of(Kind::DeathStyle));
  // The slot number also carries the infected choice into the commit, which sets DYING_MODEL only
  // for slot 3.
  const std::uint8_t slot = infected ? 3 : 1;
  const auto& model = craft.model_slots[slot];
  if (!model) return std::unexpected(PlayerCheckedDamageBlock::runtime("dying model slot"));
  const auto extent = models.model_extent_word(*model);
  if (!extent) return std::unexpected(PlayerCheckedDamageBlock::runtime("dying model allocation"));
  // Without terrain the sea level is 0 and marked not present, so the flag must be read before the
  // level. The extent is halved with integer division: 301 becomes 150.
  return PlayerDyingPlan{
      .context = *dying,
      .entity_index = entity_index,
      .model_slot = slot,
      .sea_level_present = terrain && terrain->sea_level_present(),
      .sea_level = terrain ? terrain->sea_level() : std::int16_t{0},
      .model_extent = static_cast<std::uint16_t>(*extent / 2),
  };
}

namespace {

// The drops of a dying craft in network play, in the first release's order:
// each carried pair up to the first of kind 0 (empty ones and kinds 1 and 18
// left out), then the kind-58 and kind-57 counts, each with a repeat of the
// drop before it.
void drop_carried_power_ups(EntityManager& store, const Entity& craft, const LevelTerrain& terrain,
                            PlayerHitContext& context) {
  if (terrain.grid == nullptr) return;
  struct Drop {
    bool repeat = false;
    std::uint32_t value = 0;
  };
  std::vector<Drop> drops;
  for (const auto& [kind, count] : store.carried_power_ups) {
    if (kind == 0) break;
    if (count == 0 || kind == 1 || kind == 18) continue;
    // Packs the kind in the low 8 bits with the count above it: kind 5 carried 3 times gives 5 + 3
    // * 256 = 773.
    drops.push_back({false, kind + count * 256});
  }
  if (store.carried_kind58_count > 2) {
    drops.push_back({true, 0});
    drops.push_back({false, 58u + store.carried_kind58_count * 256u});
  }
  if (store.carried_kind57_count != 0) {
    drops.push_back({true, 0});
    drops.push_back({false, 57u + store.carried_kind57_count * 256u});
  }
  // The raw position packs x, y and z into 16 bits each from the bottom up. Only y is
  // sign-extended; x and z are unsigned and wrap.
  const std::uint64_t at = craft.position_raw();
  const auto cx = static_cast<std::int32_t>(static_cast<std::uint16_t>(at));
  const auto cy = static_cast<std::int32_t>(static_cast<std::int16_t>(at >> 16));
  const auto cz = static_cast<std::int32_t>(static_cast<std::uint16_t>(at >> 32));
  // Kept outside the loop so that a repeat drop reuses the point and value of the drop before it
  // and draws no random numbers. Both are 0 until a drop that is not a repeat has set them.
  std::uint64_t point = 0;
  std::uint32_t value = 0;
  for (const Drop& drop : drops) {
    if (!drop.repeat) {
      // Draws are taken in the order x, height, z; swapping them changes where drops land for the
      // same random sequence. The top 10 bits give x and z an offset from -512 to 511, and the top
      // 9 bits raise the height by 0 to 511.
      const std::uint32_t first = context.fx.random.next();
      const std::uint32_t second = context.fx.random.next();
      const std::uint32_t third = context.fx.random.next();
      const auto x = static_cast<std::uint16_t>(cx - 512 + static_cast<std::int32_t>(first >> 22));
      const auto z = static_cast<std::uint16_t>(cz - 512 + static_cast<std::int32_t>(third >> 22));
      const std::int32_t top = cy + static_cast<std::int32_t>(second >> 23);
      const std::int32_t ground = terrain.grid->bilinear_height_raw(x, z) + 128;
      // Ground already includes a clearance of 128 and wins if it is above top. Otherwise the drop
      // sits at top, but no more than 2048 over the higher of ground and sea: with ground 1000,
      // sea 0 and top 5300 it is placed at 3048, and with top 2000 at 2000.
      const std::int32_t y =
          ground > top ? ground : std::min(std::max<std::int32_t>(ground, terrain.sea_level()) + 2048, top);
      point = std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
      value = drop.value;
    }
    (void)entity::auto_pilot_power_up::append_network_power_up(store, point, value, *terrain.grid,
                                                              static_cast<std::uint16_t>(context.now), context.fx);
  }
}

}  // namespace

// Expects a plan from prepare_player_dying for this same store. Drops, burst and respawn delay
// share context.fx, and the drops and the delay draw from its random source, so the order of these
// steps affects which numbers each one gets.
void commit_player_dying(EntityManager& store, const PlayerDyingPlan& plan, PlayerHitContext& context) {
  Entity& craft = store.entities()[plan.entity_index];
  craft.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  craft.state_flags.commit(sb::DEAD, sb::DEAD);
  craft.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(plan.context);
  const auto& model = craft.model_slots[plan.model_slot];
  // The plan was only made because this slot was filled, so an empty slot here means the craft
  // changed between the two steps, and the program stops.
  if (!model) qel_core::fatal_stop("preflight resolved dying model");
  craft.active_model = *model;
  craft.state_flags.commit(sb::MODEL_SELECTION, sb::DEAD | (plan.model_slot == 3 ? sb::DYING_MODEL : 0u));
  const std::uint64_t position = craft.position_raw();
  if (context.terrain && store.network_player_hits) drop_carried_power_ups(store, craft, *context.terrain, context);
  // The entity is looked up again by index, because the drops were handed the mutable store and
  // the earlier reference is not relied on after that. The position was copied beforehand for the
  // same reason.
  Entity& wreck = store.entities()[plan.entity_index];
  context.fx.emit_player_wreck_burst_raw(position, plan.model_extent, plan.sea_level_present, plan.sea_level,
                                         wreck.id);
  PlayerScreenState& screen = context.screen;
  // A death screen already in mode 217 and not in phase 2 keeps its counter and start time. Any
  // other mode, 202 included, or mode 217 in phase 2, starts afresh from phase 0.
  if (!(screen.mode == DEATH_SCREEN_MODE && screen.phase != 2)) {
    screen.mode = context.network_death ? NETWORK_DEATH_SCREEN_MODE : DEATH_SCREEN_MODE;
    screen.counter = 0;
    screen.start_time = context.now;
    screen.phase = 0;
  }
  const std::uint32_t state = context.fx.random.next();
  // The top 3 bits of the draw delay the respawn by 0 to 7 units of now: 0xA0000000 gives 5. The
  // craft id recorded here is what makes a second begin_player_dying return false.
  store.player_respawn = {.active = true, .craft_id = wreck.id, .due = context.now + (state >> 29)};
  for (auto slot : {entity::ActorTaskSlot::Tertiary, entity::ActorTaskSlot::Secondary, entity::ActorTaskSlot::Primary}) {
    wreck.actor_tasks.clear_slot_with_retirement(slot);
  }
}

// Returns true when the death was carried out, false when this craft's respawn is already pending,
// and a block when something prevents it. The pending check comes before the hull checks, so a
// repeated call is not reported as a mismatch.
std::expected<bool, PlayerCheckedDamageBlock> begin_player_dying(EntityManager& store, PlayerHitContext& context,
                                                                 const DyingModelSource& models) {
  using Kind = PlayerCheckedDamageBlock::Kind;
  if (!store.player_id) return std::unexpected(PlayerCheckedDamageBlock::runtime("player allocation"));
  if (store.player_respawn.active && store.player_respawn.craft_id == *store.player_id) return false;
  const auto entities = store.entities();
  const auto found = std::ranges::find(entities, *store.player_id, &Entity::id);
  if (found == entities.end()) return std::unexpected(PlayerCheckedDamageBlock::runtime("player allocation"));
  const Entity& craft = *found;
  if (craft.entity_type != entity::entity_type::PLAYER_CRAFT || context.hull.health != 0 ||
      context.hull.liveness == 0) {
    return std::unexpected(PlayerCheckedDamageBlock::of(Kind::HullMismatch));
  }
  const auto& word = craft.state_flags;
  // A state bit counts only if known_mask covers it, so both bits are tested for being known
  // before their values are read; an unknown bit blocks the death instead of passing as 0.
  if ((word.known_mask & sb::DYING_MODEL) == 0) {
    return std::unexpected(PlayerCheckedDamageBlock::runtime("infected model bit"));
  }
  if ((word.known_mask & REMOTE_OWNERSHIP_BIT) == 0) {
    return std::unexpected(PlayerCheckedDamageBlock::runtime("remote ownership"));
  }
  if ((word.value & REMOTE_OWNERSHIP_BIT) != 0) return std::unexpected(PlayerCheckedDamageBlock::of(Kind::RemoteOwner));
  const auto* death_sound = craft.checked_hit.death_sound.known_value();
  // Null means the sound is not known and blocks the death; a known but empty sound is accepted
  // and simply plays nothing.
  if (death_sound == nullptr) return std::unexpected(PlayerCheckedDamageBlock::runtime("death sound"));
  const std::size_t index = static_cast<std::size_t>(found - entities.begin());
  auto plan = prepare_player_dying(store, index, (word.value & sb::DYING_MODEL) != 0, models, context.terrain);
  if (!plan) return std::unexpected(plan.error());

  Entity& dying = store.entities()[index];
  dying.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  // The shield takes the hull's remaining buffer here, as commit_player_dying writes health and
  // the DEAD bit again but not the shield.
  dying.shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(context.hull.buffer));
  dying.state_flags.commit(sb::DEAD, sb::DEAD);
  if (*death_sound) context.fx.emit_networked_positional_sound_raw(**death_sound, dying.position_raw());
  commit_player_dying(store, *plan, context);
  return true;
}

}  // namespace qel_game::player_hit
