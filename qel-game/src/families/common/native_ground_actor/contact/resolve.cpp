/*
 * Resolves one actor's contact with the static objects of the terrain, from the first checks on
 * the actor to the applied result. The insect and flying entry points choose a set of hooks for
 * the actor's type and hand it to resolve_profile_static_contact, which checks the actor and its
 * model, scans, checks style and owner, and only then calls apply_contact. The hooks carry what
 * differs between types: the allocation check, the step before mutation, the death and the contact
 * policy. An outcome is ineligible, a miss, a block or an applied contact, and a block also says
 * whether the world had already been changed.
 */
#include <algorithm>
#include <array>
#include <initializer_list>

#include "qel_core/fatal.hpp"
#include "qel_formats/models/collision_variables.hpp"
#include "qel_game/data/resource_cache/collision_pool.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/families/player_craft/surface_contact_frame.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"

namespace qel_game::native_ground_actor::contact {

namespace {

namespace sat = specialized_actor_task_production;
using actor_task_owner::ActorTaskSlot;
using ResolveOutcome = NativeGroundContactOutcome;

// Bits 31, 27, 15 and 12. Compared with SCAN_STATE_READY this asks for bit 15 set and the other
// three clear: 0xE000 masks to 0x8000 and passes, 0x9000 stays 0x9000 and does not.
constexpr std::uint32_t SCAN_STATE_MASK = 0x88009000;
constexpr std::uint32_t SCAN_STATE_READY = 0x8000;
// The two state bits that choose one of the actor's model slots; both must be known before either
// is read.
constexpr std::uint32_t MODEL_STATE_BITS = 0x6000;

bool type_listed(std::uint32_t value, std::initializer_list<std::uint32_t> values) {
  return std::ranges::find(values, value) != values.end();
}

// --- style acceptance -----------------------------------------------------------------

// Every type accepts these.
constexpr std::array<std::uint32_t, 12> COMMON_IDENTITIES = {0x4C7A50, 0x4C7A98, 0x4C7AE0, 0x4C7B28,
                                                             0x4C7B70, 0x4C7ED0, 0x4C7FF0, 0x4C8038,
                                                             0x4C8080, 0x4C80C8, 0x4C8110, 0x4C8158};
// All four are also in COMMON_IDENTITIES, so style_accepted passes them for every type. The
// resolver uses this shorter list to put the extra captor checks on them.
constexpr std::array<std::uint32_t, 4> CAPTURE_TRANSPORT = {0x4C8080, 0x4C80C8, 0x4C8110, 0x4C8158};

// The styles a group of types accepts. Entries in accepted need nothing more, those in
// after_terminal_hit need a finished terminal hit, and those in for_type30 need the type-30
// allocation check to take the actor. Unused places stay zero, and type 29 already fills all eight
// places of accepted. The search stops at the first row that names a type, so a type belongs in
// one row only.
struct StyleRow {
  std::array<std::uint32_t, 8> types{};
  std::array<std::uint32_t, 8> accepted{};
  std::array<std::uint32_t, 2> after_terminal_hit{};
  std::array<std::uint32_t, 2> for_type30{};
};
// Each name is W and the low four hex digits of its value.
constexpr std::uint32_t W74F8 = 0x4C74F8, W7930 = 0x4C7930, W7978 = 0x4C7978, W7738 = 0x4C7738;
constexpr std::uint32_t W7150 = 0x4C7150, W7198 = 0x4C7198, W7E88 = 0x4C7E88, W7618 = 0x4C7618;
constexpr std::uint32_t W7660 = 0x4C7660, W79C0 = 0x4C79C0, W7BB8 = 0x4C7BB8, W7C00 = 0x4C7C00;

// By type; a zero entry is no entry (no type or identity is 0 here).
constexpr StyleRow STYLE_ROWS[] = {
    {{2}, {W74F8, W7930, W7978, W7E88}, {W7150}, {W7738}},
    {{5, 10, 57, 94}, {W74F8, W7930, W7978}, {}, {W7738}},
    {{12}, {W74F8, 0x4C76F0, W7930, W7978}, {W7150}, {W7738}},
    {{13, 32, 38, 39, 119}, {W74F8, W7930, W7978}, {W7150}, {W7738}},
    {{14}, {W74F8, W7930, W7978, 0x4C7DF8, 0x4C7E40, W7E88}, {W7150}, {W7738}},
    {{15, 87, 108}, {W74F8, W7930, W7978}, {}, {W7738}},
    {{16}, {W74F8, W7930, W7978, W7E88}, {}, {W7738}},
    {{18, 26}, {W7738, W7E88}, {}, {W7930}},
    {{28}, {W7618, W7660, W7738}, {}, {W7930}},
    {{29}, {W74F8, W7618, W7660, W7930, W7978, 0x4C7C48, 0x4C7C90, 0x4C7CD8}, {}, {W7738}},
    {{30, 40, 53, 122}, {}, {}, {W7738, W7930}},
    {{31, 105}, {W74F8, W7618, W7660, W7930, W7978, W7E88}, {}, {W7738}},
    {{33}, {W74F8, W7930, W7978, W79C0, W7BB8, W7C00}, {}, {W7738}},
    {{41}, {W74F8, W7618, W7660, W7930, W7978, W79C0, W7E88}, {}, {W7738}},
    {{43}, {W74F8}, {W7150}, {W7738, W7930}},
    {{55}, {W74F8, W7930, W7978, W7BB8, W7C00}, {}, {W7738}},
    {{56}, {W74F8, W7618, W7660, W7E88}, {}, {W7738, W7930}},
    {{73, 109}, {W74F8, W7618, W7660, W79C0, W7E88}, {}, {W7738, W7930}},
    {{76}, {W7738}, {}, {W7930}},
    {{77}, {W74F8, W7738, W7930, W7978, W7E88}, {}, {}},
    {{80, 126, 129}, {W74F8, W7930, W7978}, {W7198}, {W7738}},
    {{81}, {W74F8, W7930, W7978, W7BB8, W7C00}, {W7198}, {W7738}},
    {{107, 121}, {0x4C8230}, {0x4C71E0}, {W7738, W7930}},
    {{127}, {W74F8, 0x4C76F0, W7930, W7978}, {W7198}, {W7738}},
    {{128}, {W74F8, W7930, W7978, W7E88}, {W7198}, {W7738}},
    {{3, 27}, {}, {}, {W7738, W7930}},
};

// Looks a value up in a zero-padded list. Zero is refused first, or a type or identity of 0 would
// match the padding of nearly any row.
template <std::size_t N>
bool identity_listed(const std::array<std::uint32_t, N>& values, std::uint32_t value) {
  return value != 0 && std::ranges::find(values, value) != values.end();
}

// Tells whether the actor's type may take a static contact in the style `identity`. The plain
// lists are read before a family is asked, so the family checks run only for identities that
// depend on them. For example, type 18 takes 0x4C7738 outright, while type 2 takes it only if the
// type-30 allocation check accepts the actor.
bool style_accepted(const NativeContactWorld& world, const entity::Entity& actor, std::uint32_t identity,
                    bool static_model) {
  if (identity_listed(COMMON_IDENTITIES, identity)) return true;
  const std::uint32_t type = actor.entity_type;
  const auto row = std::ranges::find_if(STYLE_ROWS, [&](const StyleRow& r) { return identity_listed(r.types, type); });
  // A type without a row accepts the common identities and nothing else.
  if (row == std::end(STYLE_ROWS)) return false;
  if (identity_listed(row->accepted, identity)) return true;
  // This identity counts for the three types only when the caller supplied the collision model;
  // with a model from the actor's own slots it falls through to the checks below.
  if (identity == 0x4C7420 && type_listed(type, {15, 87, 108}) && static_model) return true;
  if (identity_listed(row->after_terminal_hit, identity) &&
      world.families.finished_terminal_hit(world.manager, actor.id)) {
    return true;
  }
  // The allocation check decides here, not entity_type: the rows that list these identities are
  // mostly for other types.
  if (identity_listed(row->for_type30, identity) &&
      world.families.ground_allocation_authenticates(GroundFamily::Type30, actor)) {
    return true;
  }
  // A rolling boulder takes any style while it is a boulder, or once its
  // exploding death or its split has finished.
  if (type == 3 || type == 27) {
    // Types 3 and 27 need their row in STYLE_ROWS although it accepts nothing outright: without
    // one the function would have returned before this point.
    return world.families.rolling_boulder_current_style(world.manager, actor.id) ||
           world.families.finished_terminal_hit(world.manager, actor.id) ||
           world.families.rolling_boulder_finished_split(world.manager, actor.id);
  }
  return false;
}

// Every occupied slot names a live wrapper that no visit holds.
bool task_wrappers_completed(const entity::Entity& actor) {
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    const auto id = actor.actor_tasks.task_in_slot(slot);
    // An empty slot is no obstacle, so an actor without tasks passes. An id that no wrapper
    // answers to fails like a dead wrapper or one still in its callback.
    if (!id) continue;
    const auto* wrapper = actor.actor_tasks.wrappers().find(*id);
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return false;
  }
  return true;
}

// After a contact that changed the world failed: the actor's owner waits as a
// contact prefix. A flyer whose owner cannot be parked has its graph marked.
void park_after_contact_failure(NativeContactWorld& world, std::uint32_t entity_id, std::uint32_t hooks_type) {
  // Parking is tried for every type. The graph is marked only when parking was refused and the
  // type is one of the six listed; for other types a refused parking has no further effect.
  const bool parked = world.scheduler.park_native_contact_prefix(world.manager, entity_id);
  if (parked || !type_listed(hooks_type, {14, 15, 39, 41, 87, 108})) return;
  constexpr std::uint8_t CONTACT_CHANGED_GRAPH = 28;
  world.families.mark_flyer_graph(world.scheduler, entity_id, CONTACT_CHANGED_GRAPH);
}

// --- the insect hooks ------------------------------------------------------------------

bool insect_allocation(const NativeContactWorld& world, std::uint32_t type, std::uint32_t id) {
  // The hooks hold plain function pointers, so the family table's answers are wrapped in free
  // functions such as this one.
  return world.families.insect_allocation_authenticates(type, world.manager, id);
}
bool insect_metadata(const NativeContactWorld& world, std::uint32_t type,
                     const entity::EntityTypeRuntimeMetadata& metadata) {
  return world.families.insect_metadata_authenticates(type, metadata);
}

// The class-49 standard death, which needs the playing step's world.
GroundDeathResult class49_in_playing(StaticContactDeathWorld& world, entity::EntityManager& manager, std::uint32_t id,
                                     std::string_view without_playing) {
  // Without a playing world the death is refused here, before the manager or the effects are
  // handed on. The caller gives the refusal text, which is how the boulder and the other types
  // report it differently.
  if (world.playing == nullptr) return std::unexpected(NativeStaticActorDeathBlock::runtime(without_playing));
  impact::Class49TerminalContinuation death;
  death.entity_id = id;
  death.feedback = contact_death_feedback(world);
  death.world = *world.playing;
  death.scheduler = &world.scheduler;
  return death(manager, world.fx, nullptr, lacd::StandardDeath{});
}
GroundDeathResult boulder_class49_death(StaticContactDeathWorld& world, entity::EntityManager& manager,
                                        std::uint32_t id) {
  return class49_in_playing(world, manager, id, "Rolling Boulder class1 radial needs the player hull");
}
GroundDeathResult insect_class49_death(StaticContactDeathWorld& world, entity::EntityManager& manager,
                                       std::uint32_t id) {
  return class49_in_playing(world, manager, id, impact::OUTSIDE_PLAYING_STATIC_WORLD);
}
GroundDeathResult insect_common_dying(StaticContactDeathWorld& world, entity::EntityManager& manager,
                                      std::uint32_t id) {
  // Unlike the class-49 death this one does not read world.playing, so it also runs when that is
  // null.
  impact::GroundCommonDyingContinuation death;
  death.entity_id = id;
  death.feedback = contact_death_feedback(world);
  return death(manager, world.fx, nullptr, lacd::StandardDeath{});
}
// The death hook is called without a type, so the type is fixed at compile time:
// insect_family_death<16> and insect_family_death<27> are separate functions with the same
// signature.
template <std::uint32_t Type>
GroundDeathResult insect_family_death(StaticContactDeathWorld& world, entity::EntityManager& manager,
                                      std::uint32_t id) {
  return world.families.insect_death(Type, world, manager, id);
}

// --- the flying hooks ------------------------------------------------------------------

bool flying_allocation(const NativeContactWorld& world, std::uint32_t type, std::uint32_t id) {
  return world.families.flying_allocation_authenticates(type, world.manager, id);
}
// The world and the type play no part. The topology must be known, with sub_g set and sub_a, sub_f
// and sub_i clear; an unknown topology is refused.
bool flying_metadata(const NativeContactWorld&, std::uint32_t, const entity::EntityTypeRuntimeMetadata& metadata) {
  const auto* topology = metadata.topology.known_value();
  return topology != nullptr && !topology->sub_a && !topology->sub_f && !topology->sub_i && topology->sub_g;
}
bool flying_before_mutation(NativeContactWorld& world, std::uint32_t id) {
  return world.families.flying_owner_completed(world, id);
}
GroundDeathResult flying_death(StaticContactDeathWorld& world, entity::EntityManager& manager, std::uint32_t id) {
  return world.families.flying_death(world, manager, id);
}

// Shared body of the two split deaths below. Their signature has no room for a slot, so each fixes
// its own: 2 for type 73, 3 for type 109. The request is a local that points into the death world,
// so it is good only for the length of this call.
GroundDeathResult lethal_split_of_slot(std::uint8_t slot, StaticContactDeathWorld& world,
                                       entity::EntityManager& manager, std::uint32_t id, std::uint32_t source_id,
                                       std::uint8_t split_byte) {
  const impact::LethalSplitRequest request{.game_tick = world.presentation_time,
                                           .resource_cache = &world.cache,
                                           .world_fx = &world.fx,
                                           .task_custody = nullptr};
  return world.families.lethal_split(slot, request, world, manager, id, source_id, split_byte);
}

}  // namespace

// Prepares the actor's owner for a change to the actor. A false result makes the resolver stop
// with "completed contact owner" before the contact is applied.
bool default_before_mutation(NativeContactWorld& world, std::uint32_t entity_id) {
  return sat::prepare_intro2_radial_actor_mutation(world.scheduler.owners, world.manager, entity_id);
}

// The one place where contact deaths get their tick and scheduler record, so the class-49 and
// common deaths of a contact are stamped with the same presentation time.
impact::GroundDeathFeedback contact_death_feedback(const StaticContactDeathWorld& world) {
  return {.scheduler_record = world.further, .game_tick = world.presentation_time};
}

// Makes the file-local common death callable from outside. static_common_dying and the hooks of
// types 26 and 94 run the same function, so a change to it reaches all of them.
GroundDeathResult common_dying_contact_death(StaticContactDeathWorld& world, entity::EntityManager& manager,
                                             std::uint32_t entity_id) {
  return insect_common_dying(world, manager, entity_id);
}

// A finished terminal hit is enough by itself: the owner is then not prepared, because the second
// call is skipped.
bool terminal_or_prepare_before_mutation(NativeContactWorld& world, std::uint32_t entity_id) {
  return world.families.finished_terminal_hit(world.manager, entity_id) || default_before_mutation(world, entity_id);
}

GroundDeathResult static_common_dying(StaticContactDeathWorld& world, entity::EntityManager& manager, std::uint32_t id) {
  return insect_common_dying(world, manager, id);
}
GroundDeathResult static_class49_death(StaticContactDeathWorld& world, entity::EntityManager& manager,
                                       std::uint32_t id) {
  return insect_class49_death(world, manager, id);
}

GroundDeathResult static_lethal_split_type73(StaticContactDeathWorld& world, entity::EntityManager& manager,
                                             std::uint32_t id, std::uint32_t source_id, std::uint8_t split_byte) {
  return lethal_split_of_slot(2, world, manager, id, source_id, split_byte);
}
GroundDeathResult static_lethal_split_type109(StaticContactDeathWorld& world, entity::EntityManager& manager,
                                              std::uint32_t id, std::uint32_t source_id, std::uint8_t split_byte) {
  return lethal_split_of_slot(3, world, manager, id, source_id, split_byte);
}

// Scans with the cache and time of a contact world; scan_body_static_contact does the same for a
// caller that has only those two.
std::expected<std::optional<StaticModelContact>, StaticContactError> scan_actor_static_contact(
    const NativeContactWorld& world, const entity::Entity& actor, const qel_formats::models::ModelEntry& model,
    const qel_formats::terrain::TerrainGrid& terrain,
    const std::vector<qel_formats::anim_frames::AnimFrameRecord>& objects) {
  return scan_body_static_contact(world.cache, world.presentation_time, actor, model, terrain, objects);
}

// Finds the deepest contact of a body with the static objects. The result has three cases: an
// error, an empty optional for a miss, or the contact. The actor must have a body_basis, which is
// dereferenced without a test; the resolver checks it beforehand.
std::expected<std::optional<StaticModelContact>, StaticContactError> scan_body_static_contact(
    const resource_cache::ResourceCache& cache, std::uint32_t presentation_time, const entity::Entity& actor,
    const qel_formats::models::ModelEntry& model, const qel_formats::terrain::TerrainGrid& terrain,
    const std::vector<qel_formats::anim_frames::AnimFrameRecord>& objects) {
  // Three 16-bit values are packed here. Bits 0-15 and 32-47 are read unsigned and bits 16-31
  // signed, so 0x0003FFFF0005 gives 5, -1 and 3. The nearness test uses only the two unsigned
  // ones.
  const std::uint64_t at = actor.position_raw();
  // Most bodies stand clear of every object: their basis and banks are not
  // built (checked builds scan all the same, below).
  const bool near = static_contact::static_objects_near(terrain.cells, model, static_cast<std::uint16_t>(at),
                                                        static_cast<std::uint16_t>(at >> 32));
#ifdef NDEBUG
  if (!near) return std::optional<StaticModelContact>{};
#endif
  const resource_cache::CacheCollisionModelPool pool(cache);
  // The scan and the banks take a 16-bit tick, so the time wraps: 65541 becomes 5.
  const auto tick = static_cast<std::uint16_t>(presentation_time);
  // The body's banks are read only by its model's walks: a model whose walks
  // read no variables is walked without them.
  const bool banks_unread = qel_formats::models::collision_walk_reads_no_variables(model);
  const auto variables = banks_unread ? qel_formats::models::VariableBanks{} : actor.presentation_anim_vars(tick);
  const qel_formats::models::Mat3 basis = player_surface_contact::body_orientation(*actor.body_basis);
  // The banks are a parameter so that checked builds can repeat the same scan with the actor's
  // real banks.
  const auto scan = [&](const qel_formats::models::VariableBanks& banks) {
    return static_contact::scan_deepest_static_contact({terrain.cells, objects, pool, model, banks, basis, tick,
                                                        static_cast<std::uint16_t>(at),
                                                        static_cast<std::int16_t>(at >> 16),
                                                        static_cast<std::uint16_t>(at >> 32)});
  };
  const auto scanned = scan(variables);
#ifndef NDEBUG
  // Checked builds scan with the banks as well and stop unless both answer alike.
  if (banks_unread && scan(actor.presentation_anim_vars(tick)) != scanned) {
    qel_core::fatal_stop("a body whose model reads no variables meets the static objects the same with its banks");
  }
  // An error counts as a failure here too. Release builds answer a plain miss for a body with
  // nothing near, so the full scan must give exactly that or the two builds would differ.
  if (!near && !(scanned && !scanned->has_value())) {
    qel_core::fatal_stop("a body with no object cell near meets no static object");
  }
#endif
  return scanned;
}

// Runs the whole contact for one actor with the hooks of its type. Nothing is applied until every
// check has passed; up to that point a failure returns a block that is not marked as committed. An
// actor that takes no part is ineligible, while a fact that is needed but absent or unknown is a
// runtime block.
NativeGroundContactOutcome resolve_profile_static_contact(NativeContactWorld& world, std::uint32_t entity_id,
                                                          const NativeStaticContactHooks& hooks,
                                                          const PlayingStaticWorld* playing) {
  // 1-4: the actor, its type, its allocation, its state bits.
  const entity::Entity* actor = world.manager.find_entity(entity_id);
  if (actor == nullptr) return ResolveOutcome::runtime("allocation");
  if (actor->entity_type != hooks.entity_type) return ResolveOutcome::ineligible();
  // An unset hook refuses, as a failed check does.
  if (hooks.manager_authenticates == nullptr || !hooks.manager_authenticates(world, hooks.entity_type, entity_id)) {
    return ResolveOutcome::runtime("native allocation");
  }
  // The actor is looked up afresh after the hook call, and the checks that follow read through
  // this pointer.
  actor = world.manager.find_entity(entity_id);
  const entity::RetailStateWord state = actor->state_flags;
  if ((state.known_mask & MODEL_STATE_BITS) != MODEL_STATE_BITS) return ResolveOutcome::runtime("contact state bits");

  // 5-7: the collision model, and whether the actor takes part this frame.
  std::optional<std::uint16_t> model_number = hooks.static_model;
  // A model from the hooks is used as it is; otherwise the state bits choose a slot. Bit 0x4000
  // adds 1 and bit 0x2000 adds 2, so a state of 0x2000 reads slot 2 and 0x6000 reads slot 3.
  if (!model_number) {
    const std::size_t index = ((state.value & 0x4000) != 0 ? 1 : 0) + ((state.value & 0x2000) != 0 ? 2 : 0);
    model_number = actor->model_slots[index];
    if (!model_number) return ResolveOutcome::runtime("active model");
  }
  const qel_formats::models::ModelEntry* model = world.cache.global_model(*model_number);
  if (model == nullptr) return ResolveOutcome::runtime("active model resource");
  // These tests are for the actor's own model only. A caller that supplies a model skips the
  // radius, the scan state and the gate.
  if (!hooks.static_model) {
    if (model->collision_radius == 0) return ResolveOutcome::ineligible();
    const std::uint32_t* gate = actor->subject_scan_gate.known_value();
    // Unknown bits or an unknown gate cannot be taken as a no, so they block; only known values
    // can make the actor ineligible below.
    if ((state.known_mask & SCAN_STATE_MASK) != SCAN_STATE_MASK || gate == nullptr) {
      return ResolveOutcome::runtime("static scan eligibility");
    }
    if ((state.value & SCAN_STATE_MASK) != SCAN_STATE_READY || *gate != 0) return ResolveOutcome::ineligible();
  }

  // 8-12: the scan.
  if (!actor->body_basis) return ResolveOutcome::runtime("physical basis");
  const resource_cache::CacheLayer* level = world.cache.level_layer();
  if (level == nullptr || !level->level.terrain) return ResolveOutcome::runtime("terrain");
  const auto* objects = static_terrain_burn::newest_object_records(world.cache);
  if (objects == nullptr) return ResolveOutcome::runtime("terrain objects");
  const auto scanned = scan_actor_static_contact(world, *actor, *model, *level->level.terrain, *objects);
  if (!scanned) return ResolveOutcome::blocked({contact_block::Scan{scanned.error()}}, false);
  // The scan result is an expected around an optional: the first star opens the expected, the
  // second the optional.
  if (!*scanned) return ResolveOutcome::miss();
  const StaticModelContact contact = **scanned;

  // 13-17: the style and the owner, only once there is a contact.
  const entity_behavior::BehaviorContextRuntime* context = behavior_context_of(*actor);
  // Asked only now, so an actor without a context can still miss; the lack of one matters once
  // there is a contact to apply.
  if (context == nullptr) return ResolveOutcome::runtime(CURRENT_STYLE);
  if (!task_wrappers_completed(*actor)) return ResolveOutcome::runtime("completed static task wrappers");
  const std::uint32_t identity = frame_address_of(*context);
  if (!style_accepted(world, *actor, identity, hooks.static_model.has_value())) {
    return ResolveOutcome::blocked(NativeGroundContactBlock::unsupported_style(identity), false);
  }
  // These styles passed for every type, so the actor must also prove to be a captor, in a carrying
  // variant, with a child it holds.
  if (identity_listed(CAPTURE_TRANSPORT, identity)) {
    if (!world.families.captor_profile_authenticates(world.manager, entity_id)) {
      return ResolveOutcome::runtime("native Capture transport profile");
    }
    if (!world.families.carrying_variant(*actor)) return ResolveOutcome::runtime("Capture transport style");
    if (!world.families.held_child(world.manager, entity_id))
      return ResolveOutcome::runtime("Capture transport relation");
  }
  // The last check before the application. The hook may change the world, so `actor` is not read
  // after it and apply_contact gets the id.
  if (hooks.before_mutation == nullptr || !hooks.before_mutation(world, entity_id)) {
    return ResolveOutcome::runtime("completed contact owner");
  }

  // 18-20: the application.
  bool committed = false;
  auto applied = apply_contact(world, entity_id, hooks, contact, playing, committed);
  if (applied) return {.kind = ResolveOutcome::Kind::Applied, .applied = std::move(*applied)};
  // Only a failure after a change parks the owner; one that changed nothing leaves the owner as it
  // was. The type comes from the hooks, so the actor is not read again.
  if (committed) park_after_contact_failure(world, entity_id, hooks.entity_type);
  return ResolveOutcome::blocked(std::move(applied.error()), committed);
}

// Builds the hooks for an insect type, or none if the type is not listed or its family is not
// built. static_model stays unset, so these actors use their own model slots and go through the
// scan-state tests.
std::optional<NativeStaticContactHooks> insect_hooks(std::uint32_t entity_type, const StaticContactFamilies& families) {
  if (!type_listed(entity_type, {3, 16, 26, 27, 43, 94, 128}) || !families.insect_family_built(entity_type)) {
    return std::nullopt;
  }
  // The starting values. Types 16, 26, 94 and 128 keep the policy 0x439; types 3, 27 and 43
  // replace it below.
  NativeStaticContactHooks hooks{.manager_authenticates = insect_allocation,
                                 .metadata_authenticates = insect_metadata,
                                 .before_mutation = default_before_mutation,
                                 .entity_type = entity_type,
                                 .contact_policy = 0x439};
  switch (entity_type) {
    case 3:
      hooks.publish_death = boulder_class49_death;
      hooks.contact_policy = 0x4060;
      break;
    case 27:
      hooks.publish_death = insect_family_death<27>;
      hooks.contact_policy = 0x4060;
      break;
    case 16:
      hooks.publish_death = insect_family_death<16>;
      break;
    case 26:
    case 94:
      hooks.publish_death = insect_common_dying;
      break;
    case 43:
      // STYLE_ROWS gives types 43 and 128 one more style after a finished terminal hit, and this
      // hook lets an actor in that state through without preparing its owner.
      hooks.before_mutation = terminal_or_prepare_before_mutation;
      hooks.publish_death = insect_class49_death;
      hooks.contact_policy = 0x2003B;
      break;
    case 128:
      hooks.before_mutation = terminal_or_prepare_before_mutation;
      hooks.publish_death = insect_class49_death;
      break;
    // Each type admitted at the top has a case above. A type added to that list also needs one
    // here, or its hooks leave with no death set.
    default:
      break;
  }
  return hooks;
}

NativeGroundContactOutcome resolve_insect_static_contact_with_playing(NativeContactWorld& world,
                                                                      std::uint32_t entity_id,
                                                                      const PlayingStaticWorld* playing) {
  // An actor of no insect type, or of one whose family is not built, is
  // Ineligible: its type is asked first, the families only for an insect.
  const entity::Entity* actor = world.manager.find_entity(entity_id);
  // A missing actor is ineligible here, whereas the resolver itself reports it as a runtime block.
  if (actor == nullptr) return ResolveOutcome::ineligible();
  const std::uint32_t type = actor->entity_type;
  const std::optional<NativeStaticContactHooks> hooks = insect_hooks(type, world.families);
  if (!hooks) return ResolveOutcome::ineligible();
  // Type 94 answers its own allocation check first.
  if (type == 94 && !world.families.insect_allocation_authenticates(94, world.manager, entity_id)) {
    // The same refusal inside the resolver would be the runtime block "native allocation"; asked
    // here it means only that the actor takes no part.
    return ResolveOutcome::ineligible();
  }
  return resolve_profile_static_contact(world, entity_id, *hooks, playing);
}

// Entry for the flying types. Their policy comes from the type's metadata rather than from
// constants, and a caller may supply the collision model, which the insect entry does not offer.
NativeGroundContactOutcome resolve_flying_static_contact_entry(NativeContactWorld& world, std::uint32_t entity_id,
                                                               std::optional<std::uint16_t> static_model,
                                                               const PlayingStaticWorld* playing) {
  const entity::Entity* actor = world.manager.find_entity(entity_id);
  if (actor == nullptr ||
      !type_listed(actor->entity_type, {5, 10, 13, 14, 15, 29, 39, 41, 55, 57, 80, 81, 87, 108, 126})) {
    return ResolveOutcome::ineligible();
  }
  const entity_behavior::BehaviorContextRuntime* context = behavior_context_of(*actor);
  if (context == nullptr) return ResolveOutcome::runtime("flying static style");
  // Only an active style excludes: a context without one is scanned.
  if (const auto* style = context->active_style.audited();
      style != nullptr && (style->frame_address == 0x4C7F60 || style->frame_address == 0x4C7FA8)) {
    // Neither of these two addresses appears in the style lists, and an actor in them leaves
    // before any scan.
    return ResolveOutcome::ineligible();
  }
  const std::uint32_t type = actor->entity_type;
  // The type indexes the metadata next, so one past its end must stop here.
  if (type >= world.manager.type_metadata.size()) return ResolveOutcome::runtime("flying static metadata");
  const std::optional<std::uint32_t>& policy =
      std::as_const(world.manager.type_metadata)[type].common_dying.expected_effective_flags;
  if (!policy) return ResolveOutcome::runtime("flying static default policy");
  // entity_type is taken from the actor itself, so the resolver's comparison of the two types
  // holds for these hooks.
  const NativeStaticContactHooks hooks{.static_model = static_model,
                                       .manager_authenticates = flying_allocation,
                                       .metadata_authenticates = flying_metadata,
                                       .before_mutation = flying_before_mutation,
                                       .publish_death = flying_death,
                                       .entity_type = type,
                                       .contact_policy = *policy};
  return resolve_profile_static_contact(world, entity_id, hooks, playing);
}

}  // namespace qel_game::native_ground_actor::contact
