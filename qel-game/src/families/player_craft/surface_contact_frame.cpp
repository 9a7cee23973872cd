/*
 * Resolves the controlled craft's contact with terrain and water for one frame and starts its
 * dying when the hull is spent. `bind` must come first: it takes the frame's services and the hull
 * values that the contact passes then work on. `dispatch` adopts a dying begun elsewhere and runs
 * one phase, which picks a live or dying style, computes the bounce and writes the motion back to
 * the store. The latch and the burst controller last from frame to frame until a craft with
 * liveness 0 is bound, and `commit_runtime` writes the latched respawn record back to the store.
 */
#include "qel_game/families/player_craft/surface_contact_frame.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::player_surface_contact {

namespace {

namespace fm = qel_formats::fixed_math;
namespace tc = terrain_contact;
using entity::Entity;
using entity::EntityManager;
using player_hit::PlayerCheckedDamageBlock;

constexpr std::uint32_t GROUND_CONTACT_SEEN_BIT = 1u << 23;
constexpr std::uint16_t NO_WATER_ENTRY_CUE = 0;
constexpr tc::RawVector WATER_NORMAL_Q12{0, 32767, 0};

// Reads x, y and z from bits 0, 16 and 32 and ignores the top 16 bits. The narrowing cast restores
// the sign: 0xFFFF becomes -1.
tc::RawVector unpack_vector(std::uint64_t packed) {
  return {static_cast<std::int16_t>(packed), static_cast<std::int16_t>(packed >> 16),
          static_cast<std::int16_t>(packed >> 32)};
}
// Each component goes through an unsigned 16-bit type first. Widening a negative x directly would
// extend its sign and fill the y and z fields with ones.
std::uint64_t pack_vector(const tc::RawVector& v) {
  return std::uint64_t{static_cast<std::uint16_t>(v[0])} | std::uint64_t{static_cast<std::uint16_t>(v[1])} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(v[2])} << 32;
}

Entity* controlled_craft(EntityManager& store) {
  return store.player_id ? store.find_entity(*store.player_id) : nullptr;
}

// The payload holds impact in bytes 0 to 3 and damage in bytes 4 to 7, low byte first whatever the
// host's byte order. A damage of 300 (0x12C) puts 0x2C in byte 4 and 0x01 in byte 5.
PlayerSurfaceContactResult tagged(std::uint32_t tag, std::int32_t impact = 0, std::int32_t damage = 0) {
  PlayerSurfaceContactResult r;
  r.tag = tag;
  for (std::size_t i = 0; i < 4; ++i) {
    r.payload[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(impact) >> (8 * i));
    r.payload[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(damage) >> (8 * i));
  }
  return r;
}

// The water phase refuses with a line on standard error, every time: the
// store leaves the craft alone in the water for the frame.
PlayerSurfaceContactResult water_refused(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  return tagged(PlayerSurfaceContactResult::HANDLED);
}

std::string describe_context(const entity_behavior::BehaviorContextRuntime& context) {
  const auto* program = context.descriptor.program();
  const auto* style = context.active_style.audited();
  return fmt::format("{{program: {}, style: {:#x}}}", program != nullptr ? program->name : std::string_view("none"),
                     style != nullptr ? style->frame_address : 0u);
}

const char* block_name(tc::PlayerContactStyleBlock block) {
  return block == tc::PlayerContactStyleBlock::UnauthenticatedStyle ? "UnauthenticatedStyle"
                                                                    : "MissingDyingControllerRuntime";
}

// The DEAD bit counts only when the mask marks it as known, so a craft whose state is not yet
// known reads as not dying.
bool known_dying(const Entity& craft) {
  return (craft.state_flags.known_mask & entity::state_bit::DEAD) != 0 &&
         (craft.state_flags.value & entity::state_bit::DEAD) != 0;
}

// The respawn record names the latched craft, which is the store's player and dying.
bool latch_holds(const EntityManager& store, const DyingBurstLatch& latch) {
  if (!store.player_id || *store.player_id != latch.craft_id) return false;
  if (!store.player_respawn.active || store.player_respawn.craft_id != latch.craft_id) return false;
  const Entity* craft = store.find_entity(latch.craft_id);
  return craft != nullptr && known_dying(*craft);
}

}  // namespace

// The three axes become the columns of the matrix, in the order lateral, up, forward, so the inner
// loop runs over rows. Q31 values are scaled by 2^-31: 0x40000000 becomes 0.5.
qel_formats::models::Mat3 body_orientation(const hover::HoverBasis& b) {
  const std::array<const hover::Q31Axis*, 3> axes{&b.lateral, &b.up, &b.forward};
  qel_formats::models::Mat3 m{};
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t r = 0; r < 3; ++r) m[r][c] = static_cast<double>((*axes[c])[r]) * 0x1p-31;
  }
  return m;
}

tc::TerrainContact terrain_contact_of(const qel_formats::models::CollisionHit& hit) {
  tc::TerrainContact contact;
  for (std::size_t i = 0; i < 3; ++i) {
    const double q12 = std::round(hit.normal[i] * 4096.0);
    contact.normal_q12[i] =
        static_cast<std::int16_t>(std::clamp(fm::saturating_f64_to_i32(q12), -32767, 32767));
  }
  contact.penetration_raw = fm::saturating_f64_to_i32(hit.depth);
  return contact;
}

// The frame's pointers are kept, not what they point to, so the services must stay alive through
// the passes that follow. The hull is taken over by value, and damage from a contact lands in
// `hull_`, not in the argument.
void CraftSurfaceContacts::bind(const Frame& frame, const player_hit::PlayerHullState& hull) {
  frame_ = frame;
  hull_ = hull;
  // A craft flying again is a new one: its predecessor's dying is over.
  if (hull_.liveness == 0) {
    latch_ = {};
    controller_ = {};
  }
}

// Takes over a dying that began outside this object, recognised by the store's respawn record
// while no latch is held. The candidate is checked before it is stored, so a record for another
// craft, or for one not known to be dead, leaves latch and controller as they were.
void CraftSurfaceContacts::adopt_begun_dying(const EntityManager& store) {
  if (latch_.active) return;
  const DyingBurstLatch begun{
      .active = store.player_respawn.active, .craft_id = store.player_respawn.craft_id, .due = store.player_respawn.due};
  if (!latch_holds(store, begun)) return;
  latch_ = begun;
  // The wreck sheds its first burst at its next contact, as one this pass killed.
  controller_ = {.present = true, .craft_id = begun.craft_id, .next_burst = frame_.now};
}

PlayerSurfaceContactResult CraftSurfaceContacts::dispatch(EntityManager& store, ContactPhase phase,
                                                          const WaterEntryPoint&) {
  // Has to precede both phases: the water phase refuses a craft with liveness 1 and no latch, and
  // `begin_death` would treat a dying already under way as a first one.
  adopt_begun_dying(store);
  return phase == ContactPhase::Water ? water(store) : terrain(store);
}

// Replaces the whole terrain record, so impact and damage noted earlier in the pass fall back to
// their defaults and the error text remains.
PlayerSurfaceContactResult CraftSurfaceContacts::terrain_failure(std::string error) {
  last_terrain_ = {.tag = terrain_outcome::FAILURE, .error = std::move(error)};
  return tagged(terrain_outcome::FAILURE);
}

// Ends a terrain pass that had contact. `otherwise` is returned when the hull still lives; when
// dying starts or is blocked, the tag changes but impact and damage are taken from
// `last_terrain_`, so the caller has to fill those in first.
PlayerSurfaceContactResult CraftSurfaceContacts::death_result(EntityManager& store,
                                                              const PlayerSurfaceContactResult& otherwise) {
  const auto death = begin_death(store);
  if (!death) {
    last_terrain_.tag = terrain_outcome::DEATH_BLOCKED;
    last_terrain_.error = death.error().debug();
    return tagged(terrain_outcome::DEATH_BLOCKED, last_terrain_.impact, last_terrain_.damage);
  }
  if (*death == DeathStart::Started) {
    last_terrain_.tag = terrain_outcome::DEATH_STARTED;
    return tagged(terrain_outcome::DEATH_STARTED, last_terrain_.impact, last_terrain_.damage);
  }
  return otherwise;
}

// Gathers what a wreck's contact needs. The result points at `controller_`, so it must not outlive
// this object, and successive contacts share the same burst timing. An unknown behaviour is passed
// as none, and without a grid the sea counts as absent with level 0.
tc::DyingContactStyle CraftSurfaceContacts::dying_style(const EntityManager& store, const Entity& craft,
                                                        const qel_formats::models::ModelEntry& model) {
  const auto* context = craft.behavior_context.known_value();
  const qel_formats::terrain::TerrainGrid* grid = frame_.terrain;
  return {.context = context != nullptr ? *context : std::nullopt,
          .craft_id = craft.id,
          .controlled_id = store.player_id,
          .vibration_scale = frame_.vibration_scale,
          .controller = &controller_,
          .fx = frame_.fx,
          .now = frame_.now,
          // Half the wreck model's extent word (entry bytes 8-9).
          .burst_extent = static_cast<std::uint16_t>(static_cast<std::uint16_t>(model.plane_info >> 16) / 2),
          .sea_level_present = grid != nullptr && grid->sea_present(),
          .sea_level = grid != nullptr ? grid->sea_level() : std::int16_t{0}};
}

// Collides the craft with the terrain and lets the style decide how the contact goes on. Either
// the style settles the velocity itself and the old position is kept, or `finish` computes both.
// The motion is stored before death is considered, so dying starts from the craft as the contact
// left it.
PlayerSurfaceContactResult CraftSurfaceContacts::terrain(EntityManager& store) {
  last_terrain_ = {};
  if (frame_.model == nullptr || frame_.terrain == nullptr || frame_.cache == nullptr) {
    last_terrain_.tag = terrain_outcome::NO_COLLISION_MODEL;
    return tagged(terrain_outcome::NO_COLLISION_MODEL);
  }
  Entity* craft = controlled_craft(store);
  if (craft == nullptr) return terrain_failure("terrain player allocation");
  if (!craft->body_basis) return terrain_failure("terrain physical basis");
  const std::uint32_t id = craft->id;
  // Both are read before the contact. The branch without push-out writes this same position back.
  const std::uint64_t position = craft->position_raw();
  const tc::RawVector velocity = unpack_vector(craft->velocity_raw());

  const auto* known_context = craft->behavior_context.known_value();
  const std::optional<entity_behavior::BehaviorContextRuntime> context =
      known_context != nullptr ? *known_context : std::nullopt;
  // The variant below holds a pointer to one of these two, so they are declared outside the
  // branches and stay alive until the contact has begun.
  tc::DyingContactStyle dying;
  tc::LiveContactStyle live;
  std::variant<tc::DyingContactStyle*, const tc::LiveContactStyle*> style = &live;
  if (player_hit::is_player_style(context)) {
    const auto* model = craft->active_model ? frame_.cache->global_model(*craft->active_model) : nullptr;
    if (model == nullptr) return terrain_failure("dying effect model");
    dying = dying_style(store, *craft, *model);
    style = &dying;
  } else {
    // `context` is empty both when the behaviour is unknown and when the craft is known to have
    // none. The tag keeps the cases apart: 3 for unknown, 2 for none, 0 for a context that is
    // present.
    live = {.behavior_tag = static_cast<std::uint8_t>(known_context == nullptr ? 3 : (context ? 0 : 2)),
            .context = context,
            .controlled = true,
            .responses = frame_.responses,
            .vibration_scale = frame_.vibration_scale,
            .flag = frame_.damaged_style_flag};
  }

  const auto variables = craft->presentation_anim_vars(static_cast<std::uint16_t>(frame_.now));
  const auto hit = frame_.model->collide_terrain_raw_oriented(*frame_.terrain, position,
                                                              body_orientation(*craft->body_basis), variables);
  // Two levels of result: a missing outer value is a collision error and ends as a failure, while
  // an empty inner one means that nothing was touched.
  if (!hit) return terrain_failure(qel_formats::models::to_string(hit.error()));
  if (!*hit) {
    last_terrain_.tag = terrain_outcome::NO_CONTACT;
    return tagged(terrain_outcome::NO_CONTACT);
  }
  const tc::TerrainContact contact = terrain_contact_of(**hit);

  const tc::TerrainContactBegin begin = tc::begin_player_terrain_contact_with_style_raw(
      frame_.terrain->cells, contact, style, position, velocity, hull_);
  // Kind 7 is the refusal and the one case whose `refusal` is read here. It has to be tested
  // before the `>= 2` branch, which would otherwise accept it as a settled contact. The craft's
  // stored motion is still untouched at this point.
  if (begin.kind == 7) return terrain_failure(block_name(*begin.refusal));
  last_terrain_.impact = begin.impact;
  last_terrain_.damage = begin.damage;

  if (begin.kind >= 2) {
    // No push-out: the style answered for itself, or the wreck bounced.
    craft = store.find_entity(id);
    if (craft == nullptr) return terrain_failure("terrain style survivor");
    craft->set_motion_raw(position, pack_vector(begin.velocity));
    last_terrain_.tag = terrain_outcome::NO_RESPONSE;
    return death_result(store, tagged(terrain_outcome::NO_RESPONSE, begin.impact, begin.damage));
  }

  // The craft is looked up by id again instead of using the earlier pointer, so one that has left
  // the store ends the pass as a failure.
  craft = store.find_entity(id);
  if (craft == nullptr) return terrain_failure("terrain tail survivor");
  const tc::PlayerTerrainContactContinuation finished = tc::PlayerTerrainContactContinuation::finish(
      contact, unpack_vector(craft->position_raw()), unpack_vector(craft->velocity_raw()), hull_);
  craft = store.find_entity(id);
  if (craft == nullptr) return terrain_failure("terrain response survivor");
  // Set on the push-out path alone; a contact that the style settled itself leaves this bit as it
  // was.
  craft->state_flags.commit(GROUND_CONTACT_SEEN_BIT, GROUND_CONTACT_SEEN_BIT);
  craft->set_motion_raw(pack_vector(finished.position), pack_vector(finished.velocity));
  // Impact is that of the finishing step, whereas damage adds both steps: 300 from the beginning
  // and 50 from the finish report 350. The sum saturates, so two large damages cannot wrap to a
  // negative one.
  last_terrain_ = {.tag = terrain_outcome::CONTINUATION,
                   .impact = finished.impact,
                   .damage = fm::saturating_add(begin.damage, finished.damage)};
  return death_result(store, tagged(terrain_outcome::CONTINUATION, last_terrain_.impact, last_terrain_.damage));
}

// Sorts a water entry by the craft's behaviour. A live style and a known absence of behaviour go
// to the fallback, an unresolved or unrecognised behaviour is refused, and a dying craft bounces
// off the surface here.
PlayerSurfaceContactResult CraftSurfaceContacts::water(EntityManager& store) {
  // Inside this method the name stands for LEFT_TO_FALLBACK and hides the class's own HANDLED,
  // which `water_refused` returns. Keep the two apart when moving a return between them.
  constexpr std::uint32_t HANDLED = PlayerSurfaceContactResult::LEFT_TO_FALLBACK;
  Entity* craft = controlled_craft(store);
  if (craft == nullptr) return water_refused("Player water entry lost its controlled allocation");
  if (frame_.cache == nullptr || frame_.cache->global_entity_type(craft->entity_type) == nullptr) {
    return water_refused("Player water entry cue has no type record");
  }
  if (frame_.fx != nullptr) {
    // Counted before the checks below, so an entry that is refused or left to the fallback still
    // adds to the splash entries.
    ++frame_.fx->splash_counters[world_fx::splash_counter::ENTRIES];
    // Our type records carry no water-entry cue of the craft: nothing sounds.
    if (NO_WATER_ENTRY_CUE != 0) frame_.fx->queue_fixed_positional_sound_raw(NO_WATER_ENTRY_CUE, craft->position_raw());
  }
  // Liveness 1 without a latch means that the hull is spent but no matching dying was found in the
  // store, even after the adoption in `dispatch`.
  if (hull_.liveness == 1 && !latch_.active) {
    return water_refused("Player water suffix is blocked by unfinished native death publication");
  }
  const auto* known_context = craft->behavior_context.known_value();
  // Known to be none and not yet known part ways here: the first goes to the fallback, the second
  // is refused. After both tests the double dereference below has a value to read.
  if (known_context != nullptr && !*known_context) return tagged(HANDLED);
  if (known_context == nullptr) {
    return water_refused("Player water +14 callback has unowned behavior context: unresolved");
  }
  const entity_behavior::BehaviorContextRuntime& context = **known_context;
  // An address other than the sixth marks a live control style. The sixth, and a context with no
  // such address, go on to the dying test.
  if (const auto address = tc::player_control_style_address(context);
      address && *address != tc::SIXTH_PLAYER_CONTROL_STYLE) {
    return tagged(HANDLED);  // the live craft's entry is the hard water entry's
  }
  if (!player_hit::is_player_style(*known_context)) {
    return water_refused("Player water +14 callback has unowned behavior context: " + describe_context(context));
  }
  const auto* model = craft->active_model ? frame_.cache->global_model(*craft->active_model) : nullptr;
  if (model == nullptr) return water_refused("Player dying water effect model is unowned");
  const std::uint64_t position = craft->position_raw();
  tc::DyingContactStyle dying = dying_style(store, *craft, *model);
  tc::RawVector velocity = unpack_vector(craft->velocity_raw());
  // The bounce changes `velocity`, a local copy. When the style is blocked, the copy is dropped
  // and the craft keeps its stored motion.
  const auto bounced = tc::apply_player_dying_surface_contact(dying, position, WATER_NORMAL_Q12, velocity);
  if (const auto* block = std::get_if<tc::PlayerContactStyleBlock>(&bounced)) {
    return water_refused(std::string("Player dying water callback blocked: ") + block_name(*block));
  }
  craft->set_motion_raw(position, pack_vector(velocity));
  return tagged(HANDLED);
}

// Starts the dying of a craft whose hull is spent, or continues one already latched. Liveness 0
// returns at once, before any service is needed, so an ordinary contact works without fx, screen
// or models.
std::expected<CraftSurfaceContacts::DeathStart, PlayerCheckedDamageBlock> CraftSurfaceContacts::begin_death(
    EntityManager& store) {
  if (hull_.liveness == 0) return DeathStart::NothingToDo;
  if (latch_.active) {
    if (!latch_holds(store, latch_)) return std::unexpected(PlayerCheckedDamageBlock::runtime("controlled dying burst latch"));
    // `latch_holds` has just confirmed that the record is active and names this craft, so what
    // this restores is the due time: later contacts keep that of the first death.
    store.player_respawn = {.active = true, .craft_id = latch_.craft_id, .due = latch_.due};
  } else if (Entity* craft = controlled_craft(store)) {
    // On the first death the craft's own health and shield words take over the hull's values.
    // Without the lower bound of 0, a health of -5 would become 4,294,967,291 as an unsigned word.
    craft->health_state =
        entity::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(std::max(hull_.health, 0)));
    craft->shield_state =
        entity::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(std::max(hull_.buffer, 0)));
  }
  if (frame_.fx == nullptr || frame_.screen == nullptr || frame_.models == nullptr) {
    return std::unexpected(PlayerCheckedDamageBlock::runtime("dying services"));
  }
  player_hit::PlayerHitContext context{hull_, *frame_.fx, *frame_.screen, frame_.now, frame_.network_death, std::nullopt};
  // Sea level and grid are passed together or not at all; without terrain the context's field
  // stays empty.
  if (const qel_formats::terrain::TerrainGrid* grid = frame_.terrain) {
    context.terrain = player_hit::LevelTerrain{.sea_level_word = static_cast<std::int32_t>(grid->header_word()), .grid = grid};
  }
  const auto begun = player_hit::begin_player_dying(store, context, *frame_.models);
  if (!begun) return std::unexpected(begun.error());
  // The latch is taken once, from the record as it stands after `begin_player_dying`. Later
  // contacts skip this, which keeps the first due time and does not restart the burst controller.
  if (!latch_.active) {
    latch_ = {.active = store.player_respawn.active,
              .craft_id = store.player_respawn.craft_id,
              .due = store.player_respawn.due};
    // The wreck sheds its first burst at the next contact.
    controller_ = {.present = true, .craft_id = store.player_respawn.craft_id, .next_burst = frame_.now};
  }
  return DeathStart::Started;
}

// Writes the latched respawn record back to the store. With no latch there is nothing to write and
// the answer is true; when the store's player, record or DEAD bit no longer matches, it answers
// false and leaves the record unchanged.
bool CraftSurfaceContacts::commit_runtime(EntityManager& store) {
  if (!latch_.active) return true;
  if (!latch_holds(store, latch_)) return false;
  store.player_respawn = {.active = true, .craft_id = latch_.craft_id, .due = latch_.due};
  return true;
}

}  // namespace qel_game::player_surface_contact
