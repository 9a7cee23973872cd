// The power-up's abort death: it explodes where it stands, hurts the live
// actors and the static objects about it, lets the hives its blast kills
// burst, leaves an exploding ring behind and is removed.

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_core/one_of.hpp"
#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/hive_death.hpp"
#include "qel_game/actors/main_base_deferred_destroy.hpp"
#include "qel_game/families/common/radial.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_world_effects.hpp"
#include "qel_game/families/main_base_abort/main_base_type61_abort.hpp"
#include "qel_game/families/main_base_abort/type61_abort_live.hpp"
#include "qel_game/population/type60_exploding_ring_live.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::type61_abort_live {

namespace {

using entity::Entity;
using entity::EntityManager;
using entity_behavior::BehaviorContextRuntime;
using PowerUpKind = Type61DeathRefusalKind;
using actor_task_owner::ActorTaskSlot;
namespace power_up_ring = entity::type60_exploding_ring_live;
namespace power_up_dde = entity::deferred_destroy_entry;

constexpr std::uint32_t POWER_UP_TYPE = 61;
constexpr std::uint32_t POWER_UP_RING_TYPE = 60;
constexpr std::uint32_t POWER_UP_REMOTE_BIT = 1u << 31;
constexpr std::uint32_t POWER_UP_DYING_BIT = 0x4000;
constexpr std::uint32_t POWER_UP_DESTROY_BIT = 0x100000;
// The destroy bit 0x100000 together with 0x40000 and 0x20000.
constexpr std::uint32_t POWER_UP_DESTROY_BITS = 0x160000;
// Leaves out 0x06002000, so those bits may be unknown or differ without the spawn check failing.
constexpr std::uint32_t POWER_UP_SPAWN_MASK = 0xF9FFDFFF;
// Overlaps the dying bit 0x4000 and adds 0x2000, which the spawn mask and the factory masks leave
// out. The model check therefore has to ask for it separately.
constexpr std::uint32_t POWER_UP_MODEL_SELECTION = 0x6000;
constexpr std::uint32_t POWER_UP_HEALTH = 900'000;
constexpr std::uint8_t POWER_UP_CLASS = 23;
constexpr std::uint32_t POWER_UP_FRAME = 0x4C96C0;
constexpr std::uint32_t POWER_UP_PAIR_CONTACT = 0x425AF0;
constexpr std::uint16_t POWER_UP_SOUND = 44;
constexpr std::uint32_t POWER_UP_BURST_COUNT = 16;
// 24414 is 0x5F5E, which gives even class 94 and odd class 95.
constexpr std::uint16_t POWER_UP_BURST_CLASSES = 24414;  // even class in the low byte, odd in the high
constexpr std::uint32_t POWER_UP_SOUND_RATE = 0x10000;
constexpr std::int32_t POWER_UP_ABOVE_SEA = -4095;
// A factory's pickup: the model it wears, the model word of its blast and
// the state it is born in, under the masks its death compares.
constexpr std::uint16_t POWER_UP_FACTORY_MODEL = 82;
constexpr std::uint16_t POWER_UP_FACTORY_MODEL_WORD = 128;
constexpr std::uint32_t POWER_UP_FACTORY_STATE = 0x08408805;
// The bits outside this mask, 0x86006020, are not compared. They include the remote and dying
// bits, which the death tests on its own.
constexpr std::uint32_t POWER_UP_FACTORY_STATE_MASK = 0x79FF9FDF;
// Wider than the state mask by 0x80004000: the remote and dying bits must be known even though
// their values are not compared here.
constexpr std::uint32_t POWER_UP_FACTORY_KNOWN_MASK = 0xF9FFDFDF;

// Each row gives the spawn index, the model worn, an origin word, the state word, the raw position
// and the model word of the blast. The captured factory origin stays empty, and that is how the
// death tells these rows from a factory's pickup.
constexpr std::array<Type61ConstructionOrigin, 3> POWER_UP_SPAWN_ORIGINS = {{
    {32, 82, 0x3C, 0x08408805, {0x8D00, 0xFE00, 0x5800}, 128},
    {33, 138, 0x3F, 0x08208805, {0x1D00, 0xF400, 0x9D00}, 75},
    {34, 82, 0xC802, 0x08208805, {0x5700, 0xFA00, 0x5300}, 128},
}};

// Indexed by the numeric value of the refusal kind, so the order must follow the enum. A kind
// added in the middle of the enum needs its name at the same place here.
constexpr std::array<std::string_view, 29> POWER_UP_REFUSAL_NAMES = {
    "EntityMissing",
    "ActorLeaseMismatch",
    "NotOrdinaryRoute",
    "NotFreshNewGameFirstWorld",
    "UnsupportedEntityType",
    "UnauthenticatedSpawn",
    "CapturedSpawnStateMismatch",
    "FactoryBirthProvenanceMismatch",
    "TypeMetadataUnavailable",
    "TypeMetadataMismatch",
    "RingTypeMetadataUnavailable",
    "RingTypeMetadataMismatch",
    "ActiveModelMismatch",
    "InitialBehaviorMismatch",
    "CurrentBehaviorContextAbsent",
    "CurrentBehaviorContextMismatch",
    "UnexpectedPublishedTask",
    "ConstructorSoundAttachmentStateMismatch",
    "LogicalOwnerUnresolved",
    "LogicalOwnerUnavailable",
    "LogicalOwnerMismatch",
    "SeaLevelMismatch",
    "RemoteOwnershipUnresolved",
    "DyingStateUnresolved",
    "NetworkSessionUnsupported",
    "StaticRadialDamagePreflightUnresolved",
    "DynamicRadialDamagePreflightUnresolved",
    "DeferredDestroyCustody",
    "DeferredDestroyOwnerUnsupported",
};

// Builds the error side of the result, so a check can return it directly. The two numbers stay 0
// unless the kind has something to report.
std::unexpected<Type61DeathRefusal> power_up_refused(PowerUpKind kind, std::uint64_t value = 0,
                                                     std::uint64_t expected = 0) {
  return std::unexpected(Type61DeathRefusal{kind, value, expected});
}

// Unpacks the low 48 bits into three 16-bit words, lowest first, and drops the top 16. A raw value
// ending in 5800FE008D00 gives {0x8D00, 0xFE00, 0x5800}, the first spawn row's place.
std::array<std::uint16_t, 3> power_up_raw_position(const Entity& e) {
  const std::uint64_t at = e.position_raw();
  return {static_cast<std::uint16_t>(at), static_cast<std::uint16_t>(at >> 16), static_cast<std::uint16_t>(at >> 32)};
}

// The spawn's state as its row asks it: the place, no heading or pitch, no
// pre-health, and the state word of the row under the spawn mask (removal
// bits as the deferred destroy finds them).
bool power_up_spawn_state_holds(const Entity& e, const Type61ConstructionOrigin& origin, bool queued) {
  if (power_up_raw_position(e) != origin.position) return false;
  // Only the low 16 bits of the attitude are tested, so its upper part may hold anything.
  if (e.heading != 0.0f || static_cast<std::uint16_t>(e.attitude) != 0) return false;
  if (e.shield_state != entity::RetailRuntimeValue<std::uint32_t>::known(0)) return false;
  const std::uint32_t mask = e.state_flags.known_mask;
  // Every compared bit must be known first; otherwise an unknown bit could match the row by
  // chance.
  if ((mask & POWER_UP_SPAWN_MASK) != POWER_UP_SPAWN_MASK) return false;
  // When the power-up is already queued, the three removal bits of the row are replaced by the
  // destroy bit alone, so 0x08408805 becomes 0x08508805.
  const std::uint32_t expected =
      queued ? (origin.state_word & ~POWER_UP_DESTROY_BITS) | POWER_UP_DESTROY_BIT : origin.state_word;
  // The exclusive or leaves the differing bits, and those outside the mask are dropped.
  return ((e.state_flags.value ^ expected) & POWER_UP_SPAWN_MASK) == 0;
}

// The pickup's factory took it as its own: its owner link is made and
// names the factory its birth names.
bool power_up_linked_to(const Entity& e, const entity::FactoryPickupOrigin& origin) {
  // The state is tested as well as the id, because an id in a link that is not made proves
  // nothing.
  return e.owner_link.state == entity::OwnerLink::LINKED && e.owner_link.owner_id == origin.factory.entity_id;
}

// A factory's pickup as it was born: lying still, no pre-health, in the
// state a pickup is built in (the removal bit as the deferred destroy finds
// it), and still its factory's.
bool power_up_factory_birth_holds(const EntityManager& store, const Entity& e, const Type61ConstructionOrigin& origin,
                                  bool queued) {
  // Dereferences the captured origin unchecked, so this may be called only for an origin that has
  // one. An entity with creation kind 1 is turned away even if it carries a factory origin.
  const entity::FactoryPickupOrigin& birth = *origin.captured;
  if (birth.descriptor.output_type != POWER_UP_TYPE || e.creation_kind == 1) return false;
  if (e.heading != 0.0f || static_cast<std::uint16_t>(e.attitude) != 0) return false;
  if (e.shield_state != entity::RetailRuntimeValue<std::uint32_t>::known(0)) return false;
  // The born state has none of the removal bits, so adding the destroy bit is enough. If 0x40000
  // or 0x20000 is set, the comparison fails.
  const std::uint32_t expected = queued ? origin.state_word | POWER_UP_DESTROY_BIT : origin.state_word;
  if ((e.state_flags.value & POWER_UP_FACTORY_STATE_MASK) != expected) return false;
  if ((e.state_flags.known_mask & POWER_UP_FACTORY_KNOWN_MASK) != POWER_UP_FACTORY_KNOWN_MASK) return false;
  return power_up_linked_to(e, birth) && power_up_factory_stands(store, birth);
}

// An empty slot does not equal the model, so each slot must be filled with it and the active model
// must agree.
bool power_up_wears(const Entity& e, std::uint16_t model) {
  return e.active_model == model &&
         std::ranges::all_of(e.model_slots, [&](const std::optional<std::uint16_t>& m) { return m == model; });
}

// The power-up's body as its type builds it.
bool power_up_body_fresh(const Entity& e, const entity::EntityTypeRuntimeMetadata& metadata) {
  if (e.capability_flags != metadata.capability_flags || e.mass != metadata.mass) return false;
  if (e.health_state != entity::RetailRuntimeValue<std::uint32_t>::known(POWER_UP_HEALTH)) return false;
  // The profile must be present before it is compared; otherwise two empty ones would count as
  // equal.
  if (!e.damage_profile || e.damage_profile != metadata.raw_block_at_0x18) return false;
  // Known to have no sound, which differs from a sound that is unresolved; the latter fails the
  // comparison.
  const auto silent = entity::RetailOptional<std::uint16_t>::known(std::nullopt);
  return e.checked_hit.death_sound == silent && e.checked_hit.generic_hit_sound == silent;
}

bool power_up_initial_behavior_holds(const Entity& e) {
  // The behavior must be known, present and backed by a program before its class is read. Only the
  // first choice, index 0, counts as the initial one.
  const auto* initial = e.initial_behavior.known_value();
  return initial != nullptr && *initial && (*initial)->program != nullptr &&
         (*initial)->program->class_id == POWER_UP_CLASS && (*initial)->choice_index == 0;
}

bool power_up_sound_attached(const Entity& e) {
  // The low bit of constructor_sound tells whether a sound is attached at all, so it is tested
  // along with the sound's kind.
  return e.constructor_sound && (e.constructor_sound->constructor_sound & 1) != 0 &&
         e.constructor_sound->constructor_sound_kind == POWER_UP_SOUND;
}

// Returns a pointer into the cache, not a copy, and null when there is no level layer or the level
// has no terrain.
const qel_formats::terrain::TerrainGrid* power_up_terrain(const resource_cache::ResourceCache& cache) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  return level != nullptr && level->level.terrain ? &*level->level.terrain : nullptr;
}

}  // namespace

std::string_view name(Type61DeathRefusalKind kind) {
  const auto at = static_cast<std::size_t>(kind);
  // A value past the table gives "unknown" instead of reading out of bounds.
  return at < POWER_UP_REFUSAL_NAMES.size() ? POWER_UP_REFUSAL_NAMES[at] : std::string_view("unknown");
}

std::string debug_text(const Type61DeathRefusal& refusal) {
  // Only kinds that carry useful numbers print them. An owner mismatch packs id and type into one
  // word, so entity 42 of type 61 shows as 0x2a0000003d.
  switch (refusal.kind) {
    case PowerUpKind::ActorLeaseMismatch:
    case PowerUpKind::NotOrdinaryRoute:
    case PowerUpKind::UnsupportedEntityType:
    case PowerUpKind::UnauthenticatedSpawn:
      return fmt::format("{}({})", name(refusal.kind), refusal.value);
    case PowerUpKind::LogicalOwnerMismatch:
    case PowerUpKind::SeaLevelMismatch:
      return fmt::format("{}({:#x}, {:#x})", name(refusal.kind), refusal.value, refusal.expected);
    default:
      break;
  }
  return std::string(name(refusal.kind));
}

// Finds what the power-up was built from: an authored spawn by its index, or else the origin its
// factory recorded. An authored entity without a matching row falls through to the factory origin,
// but the birth check later refuses it because of its creation kind.
std::optional<Type61ConstructionOrigin> main_base_type61_construction_origin(const Entity& e) {
  if (e.creation_kind == 1) {
    const auto row =
        std::ranges::find(POWER_UP_SPAWN_ORIGINS, e.authored_spawn_index, &Type61ConstructionOrigin::spawn_kind);
    if (row != POWER_UP_SPAWN_ORIGINS.end()) return *row;
  }
  if (!e.factory_pickup_origin) return std::nullopt;
  // The zero position and origin word are placeholders; the factory path compares neither, since
  // such a pickup may lie at any place.
  return Type61ConstructionOrigin{.spawn_kind = 0,
                                  .slot_model = POWER_UP_FACTORY_MODEL,
                                  .origin_word = 0,
                                  .state_word = POWER_UP_FACTORY_STATE,
                                  .position = {},
                                  .model_word = POWER_UP_FACTORY_MODEL_WORD,
                                  .captured = *e.factory_pickup_origin};
}

bool power_up_factory_stands(const EntityManager& store, const entity::FactoryPickupOrigin& origin) {
  const std::uint32_t factory_id = origin.factory.entity_id;
  const Entity* found = nullptr;
  // Scans the whole list instead of stopping at the first match, because an id held by two
  // entities cannot identify the factory.
  for (const Entity& o : store.entities()) {
    if (o.id != factory_id) continue;
    if (found != nullptr) return false;  // a second entity with the id
    found = &o;
  }
  // The allocation identity guards against a reused id: another factory under the same number
  // would carry a different identity.
  return found != nullptr && found->live == 1 && qel_core::one_of(found->entity_type, {66u, 82u, 125u}) &&
         found->factory_block && found->factory_block->live_owner_allocation_identity == origin.factory.allocation_identity;
}

// Tells whether a power-up belongs to a standing factory without looking at its state word or
// body. Unlike the birth check in the death, it also demands a nonzero allocation identity and
// state version.
bool factory_born_power_up_holds(const EntityManager& store, const Entity& e) {
  if (e.entity_type != POWER_UP_TYPE || e.creation_kind == 1 || !e.factory_pickup_origin) return false;
  const entity::FactoryPickupOrigin& origin = *e.factory_pickup_origin;
  return origin.descriptor.output_type == POWER_UP_TYPE && power_up_linked_to(e, origin) &&
         origin.factory.allocation_identity != 0 && origin.factory.state_version != 0 &&
         power_up_factory_stands(store, origin);
}

std::optional<BehaviorContextRuntime> authenticate_type61_death_context(const BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  // The style must be exactly the power-up's own: its frame and pair-contact callbacks match, and
  // it has no release, impact or death callback that the abort would have to run.
  if (style == nullptr || style->class_id != POWER_UP_CLASS || style->frame_address != POWER_UP_FRAME ||
      style->pair_contact_callback_address != std::optional<std::uint32_t>(POWER_UP_PAIR_CONTACT) ||
      style->release_callback_address || style->impact_callback_address || style->death_callback_address) {
    return std::nullopt;
  }
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(POWER_UP_CLASS);
  if (program == nullptr) return std::nullopt;
  // The result is a separate context set to the program's initial style. The caller holds it until
  // the commit, so the entity's own context stays as it was while checks can still refuse.
  return BehaviorContextRuntime::reselect_audited_type_default(context, *program, program->initial_style_table_index_raw,
                                                               program->initial_style);
}

// Looks up the successor from the store as it stands now, so a death that changes the store must
// finish its changes before calling this.
Type61DeathOutcome finish_type61_death(const EntityManager& store, const Type61DeathRecord& record) {
  return {record, main_base_type54_abort::main_base_abort_successor_after_callback(store, record.entity_id)};
}

// Runs in two halves. The first checks the power-up, its owner, the sea and both blasts, and every
// refusal returns from there. The second applies the death and cannot refuse, so a new check
// belongs above the commit.
std::expected<Type61DeathOutcome, Type61DeathRefusal> apply_main_base_abort_type61_death_with_allocator(
    EntityManager& store, std::uint64_t handle, std::uint32_t id, const Type61DeathRequest& request,
    const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
    main_base_abort_production::MainBaseAbortWorldEffects& effects, player_hit::PlayerHullState& hull,
    entity::LevelFamilyServices& families) {
  const Entity* found = store.find_entity(id);
  if (found == nullptr) return power_up_refused(PowerUpKind::EntityMissing);
  const Entity& e = *found;
  // The handle must be the lease the store holds now, so a handle kept from an earlier actor under
  // the same id is refused.
  if (store.actor_lease(id) != handle) return power_up_refused(PowerUpKind::ActorLeaseMismatch, store.actor_lease(id));
  if (const auto reason = off_route(e)) return power_up_refused(PowerUpKind::NotOrdinaryRoute, *reason);
  if (e.entity_type != POWER_UP_TYPE) return power_up_refused(PowerUpKind::UnsupportedEntityType, e.entity_type);
  const std::uint32_t mask = e.state_flags.known_mask;
  const std::uint32_t word = e.state_flags.value;
  // The known bit is tested before the value, here and for dying, so that an unresolved bit is
  // refused and not read as clear. A remote power-up ends with kind 2 and one already dying with
  // kind 3, both without changing anything.
  if ((mask & POWER_UP_REMOTE_BIT) == 0) return power_up_refused(PowerUpKind::RemoteOwnershipUnresolved);
  if ((word & POWER_UP_REMOTE_BIT) != 0) return finish_type61_death(store, {.kind = 2, .entity_id = id});
  if ((mask & POWER_UP_DYING_BIT) == 0) return power_up_refused(PowerUpKind::DyingStateUnresolved);
  if ((word & POWER_UP_DYING_BIT) != 0) return finish_type61_death(store, {.kind = 3, .entity_id = id});

  const std::optional<Type61ConstructionOrigin> origin = main_base_type61_construction_origin(e);
  if (!origin) return power_up_refused(PowerUpKind::UnauthenticatedSpawn, e.authored_spawn_index);
  // Only the first world's own power-ups need its fresh construction; a
  // factory's pickup may lie in any world.
  if (!origin->captured && !store.fresh_level_one_construction) {
    return power_up_refused(PowerUpKind::NotFreshNewGameFirstWorld);
  }

  // Decided from the flags as they were before the death, then kept and passed to the deferred
  // destroy at the end.
  const entity::MainBaseDeferredDestroyEntry custody =
      entity::preflight_main_base_deferred_destroy_entry(store, id, word, mask);
  if (!entity::is_ready(custody)) return power_up_refused(PowerUpKind::DeferredDestroyCustody);
  // Non-null when the power-up is already held for removal elsewhere; only the type-61 queue is
  // accepted. The state checks below then expect the destroy bit to be set.
  const auto* cleanup = std::get_if<power_up_dde::AlternateCleanup>(&custody);
  if (cleanup != nullptr && cleanup->queue != entity::MainBaseDeferredDestroyQueue::Type61DeferredQueue) {
    return power_up_refused(PowerUpKind::DeferredDestroyOwnerUnsupported);
  }

  // A table longer than 61 entries also covers index 60, which is read for the ring further down.
  if (store.type_metadata.size() <= POWER_UP_TYPE) return power_up_refused(PowerUpKind::TypeMetadataUnavailable);
  const entity::EntityTypeRuntimeMetadata& metadata = store.type_metadata[POWER_UP_TYPE];
  if (!main_base_type61_abort::exact_level_one_type61_metadata(metadata)) {
    return power_up_refused(PowerUpKind::TypeMetadataMismatch);
  }
  if (!families.exact_type60_ring_metadata(store.type_metadata[POWER_UP_RING_TYPE])) {
    return power_up_refused(PowerUpKind::RingTypeMetadataMismatch);
  }
  if (origin->captured) {
    if (!power_up_factory_birth_holds(store, e, *origin, cleanup != nullptr)) {
      return power_up_refused(PowerUpKind::FactoryBirthProvenanceMismatch);
    }
  } else if (!power_up_spawn_state_holds(e, *origin, cleanup != nullptr)) {
    return power_up_refused(PowerUpKind::CapturedSpawnStateMismatch);
  }
  // The model worn and the model word asked for must belong to the same origin: model 82 goes with
  // word 128, and model 138 with word 75.
  if ((e.state_flags.known_mask & POWER_UP_MODEL_SELECTION) != POWER_UP_MODEL_SELECTION ||
      !power_up_wears(e, origin->slot_model) || request.model_word != origin->model_word) {
    return power_up_refused(PowerUpKind::ActiveModelMismatch);
  }
  // The exact metadata check above has already passed, so an absent initializer is a broken
  // program and not a condition to refuse.
  if (!metadata.initializer) qel_core::fatal_stop("exact Type-61 metadata has an initializer");
  if (!power_up_body_fresh(e, metadata)) return power_up_refused(PowerUpKind::TypeMetadataMismatch);
  if (!power_up_initial_behavior_holds(e)) return power_up_refused(PowerUpKind::InitialBehaviorMismatch);

  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !*context) return power_up_refused(PowerUpKind::CurrentBehaviorContextAbsent);
  std::optional<BehaviorContextRuntime> death_context = authenticate_type61_death_context(**context);
  if (!death_context) return power_up_refused(PowerUpKind::CurrentBehaviorContextMismatch);
  // A power-up at rest runs no task, so one in any slot means it is in a state this death does not
  // cover.
  if (std::ranges::any_of(actor_task_owner::ACTOR_TASK_SLOTS,
                          [&](ActorTaskSlot slot) { return e.actor_tasks.task_in_slot(slot).has_value(); })) {
    return power_up_refused(PowerUpKind::UnexpectedPublishedTask);
  }
  if (!power_up_sound_attached(e)) return power_up_refused(PowerUpKind::ConstructorSoundAttachmentStateMismatch);

  if (!e.logical_owner) return power_up_refused(PowerUpKind::LogicalOwnerUnresolved);
  // The power-up counts as its own owner until another live entity is found.
  MainBaseType61LogicalOwner owner{.entity_id = id, .entity_type = POWER_UP_TYPE};
  if (const std::optional<std::uint32_t> other = e.logical_owner->other) {
    const auto entities = store.entities();
    // Counts the live entities with the owner's id. None leaves the power-up as its own owner, one
    // becomes the owner, and several are refused because the choice would be arbitrary.
    const auto carriers = std::ranges::count_if(entities, [&](const Entity& o) { return o.live == 1 && o.id == *other; });
    if (carriers > 1) return power_up_refused(PowerUpKind::LogicalOwnerUnavailable, *other);
    if (carriers == 1) {
      const auto carrier =
          std::ranges::find_if(entities, [&](const Entity& o) { return o.live == 1 && o.id == *other; });
      owner = {.entity_id = carrier->id, .entity_type = carrier->entity_type};
    }
  }
  if (owner.entity_id != request.owner_id || owner.entity_type != request.owner_type) {
    // Both pairs are packed with the id in the upper 32 bits and the type in the lower, the form
    // debug_text prints.
    return power_up_refused(PowerUpKind::LogicalOwnerMismatch,
                            std::uint64_t{owner.entity_id} << 32 | owner.entity_type,
                            std::uint64_t{request.owner_id} << 32 | request.owner_type);
  }
  if (request.session != 0) return power_up_refused(PowerUpKind::NetworkSessionUnsupported);
  const qel_formats::terrain::TerrainGrid* terrain = power_up_terrain(cache);
  const std::int16_t level_sea = terrain != nullptr ? terrain->sea_level() : std::int16_t{0};
  // The sea level asked for must be present and equal to the terrain's. Without terrain the level
  // reads as 0, but the death is refused anyway, so that 0 does not reach the blast. Tag 1 with
  // level -5 is reported as 0x1fffb.
  if ((request.sea_tag & 1) == 0 || terrain == nullptr || level_sea != request.sea_level) {
    return power_up_refused(PowerUpKind::SeaLevelMismatch, static_cast<std::uint16_t>(level_sea),
                            std::uint64_t{request.sea_tag} << 16 | static_cast<std::uint16_t>(request.sea_level));
  }

  // Keeps the three position words and clears the top 16 bits, where the burst later puts the
  // model word.
  const std::uint64_t at = e.position_raw() & 0xFFFF'FFFF'FFFFull;
  // Both damage channels carry 4000, and the trailing words hold the owner's type and id, not the
  // power-up's, unless it owns itself.
  const radial_damage::RadialDamageTemplate blast{
      .inner_radius_raw = 512,
      .outer_radius_raw = 1024,
      .impulse_raw = 2000,
      .packet = {.channels = {1, 3}, .amounts_raw = {4000, 4000}},
      .trailing_raw = {static_cast<std::int32_t>(owner.entity_type), static_cast<std::int32_t>(owner.entity_id)},
  };
  // The blast is planned as if the power-up were already dying, while the stored entity is still
  // untouched. Without this override the plan would see it in its old state, which no longer holds
  // once the commit runs.
  entity::radial::RadialRuntimeState dying = entity::radial::RadialRuntimeState::of(e);
  dying.state.known_mask |= POWER_UP_DYING_BIT;
  dying.state.value = (word & mask) | POWER_UP_DYING_BIT;
  auto dynamic = entity::radial::preflight_dynamic_radial_damage_with_collision_override(store, hull, at, blast, id, dying);
  if (!dynamic) return power_up_refused(PowerUpKind::DynamicRadialDamagePreflightUnresolved);
  // Both radial plans must exist before the commit, because a static plan that failed after the
  // dynamic damage was applied could not be undone.
  std::optional<intro2_radial::StaticRadialPlan> statics = effects.preflight_static_radial(at, blast);
  if (!statics) return power_up_refused(PowerUpKind::StaticRadialDamagePreflightUnresolved);

  // The commit.
  {
    Entity& dying_power_up = *store.find_entity(id);
    dying_power_up.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
    auto& s = dying_power_up.state_flags;
    // Clears the unknown bits and adds dying, giving the same word the dynamic plan was made with.
    // Both places have to change together.
    s.value = (s.known_mask & s.value) | POWER_UP_DYING_BIT;
    s.known_mask |= POWER_UP_DYING_BIT;
    dying_power_up.constructor_sound.reset();
    // The context is moved out here and must not be read afterwards.
    dying_power_up.behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(std::move(*death_context));
  }
  // The position carries the model word in its top 16 bits over the 48 bits of place. The owner's
  // type is cut to 8 bits for the tag, so type 61 goes in as 0x3D.
  fx.emit_explode_with_ring_burst_raw({.water_present = request.sea_tag,
                                       .water_height = request.sea_level,
                                       .owner_payload = owner.entity_id,
                                       .count = POWER_UP_BURST_COUNT,
                                       .position = at | std::uint64_t{request.model_word} << 48,
                                       .even_class = static_cast<std::uint8_t>(POWER_UP_BURST_CLASSES),
                                       .odd_class = static_cast<std::uint8_t>(POWER_UP_BURST_CLASSES >> 8),
                                       .remote = 0,
                                       .tag = static_cast<std::uint8_t>(owner.entity_type)});
  effects.commit_static_radial(fx, *statics);
  // The plan is moved in and used up. What it returns drives the sounds, the hive bursts and the
  // target count below.
  const entity::radial::DynamicRadialApplied applied =
      entity::radial::commit_preflighted_dynamic_radial_damage(store, hull, std::move(*dynamic));
  // Each entry packs the sound in its low 16 bits and the place in the 48 above, so
  // 0x5800FE008D00002C is sound 44 at 0x5800FE008D00.
  for (const std::uint64_t sound : applied.sounds) {
    const std::uint64_t sound_at = (sound >> 16) & 0xFFFF'FFFF'FFFFull;
    (void)fx.queue_networked_positional_sound_raw_at_rate(static_cast<std::uint16_t>(sound), sound_at,
                                                          POWER_UP_SOUND_RATE);
  }
  const bool above_sea = level_sea >= POWER_UP_ABOVE_SEA;
  for (const entity::radial::HiveDyingBurst& hive : applied.hive_dying_bursts) {
    const qel_formats::models::ModelEntry* model = cache.global_model(hive.dying_model);
    // Takes the upper half of plane_info as a signed number, so 0xFF380000 gives -200. A model the
    // cache does not have gives 0, and the burst is still emitted.
    const auto extent = model != nullptr ? static_cast<std::int16_t>(model->plane_info >> 16) : std::int16_t{0};
    hive_death::emit_hive_dying_surface_burst(fx, hive.position_raw, extent, above_sea, request.sea_level,
                                              hive.entity_id);
  }
  // The slots were empty when checked, and they are cleared again now that the blast has been
  // applied, before the power-up is handed to removal.
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    store.find_entity(id)->actor_tasks.clear_slot_with_retirement(slot);
  }
  const resource_cache::CacheLayer* level = cache.level_layer();
  // The ring is built at the power-up's place while the power-up is still in the store. A failure
  // here does not stop the death: the record simply has no ring id.
  const auto ring = power_up_ring::construct_type60_exploding_ring_with_allocator(
      store, at, level != nullptr ? &level->level : nullptr, fx, families);
  // Uses the custody decided before the commit, not the flags as they are now with dying set.
  entity::commit_main_base_deferred_destroy(store, id, custody);
  // Kind 4 marks a death carried out in full, as against 2 and 3 for the early ends. The request
  // and the resolved owner are kept beside the results.
  Type61DeathRecord record{.kind = 4,
                           .entity_id = id,
                           .request = request,
                           .owner = owner,
                           .dynamic_targets = applied.accepted_targets,
                           .sound = POWER_UP_SOUND};
  if (ring) record.ring_id = ring->lease.actor.entity_id;
  // Called last, so the successor is chosen with the new ring in the store and the removal already
  // committed.
  return finish_type61_death(store, record);
}

}  // namespace qel_game::type61_abort_live
