/*
 * Runs a radar entity that charges up and then marks a disc of coverage on the shared terrain
 * radar. A birth is checked in full and then committed, which leaves a record, a behaviour context
 * and a Primary task on the entity. Adoption turns that state into an owner, a snapshot that a
 * later tick must match exactly. A tick holds a prefix flag in the record, runs the task's
 * callback and the motion, then lets the flag go and adopts again. The record's deployment word is
 * both the charge and the mark that the disc is applied, so the code that retires or replaces the
 * task has to look at it first.
 */
#include "qel_game/families/portable_radar/actor.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/common_mover/type9_tail.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/presentation/actor_detailed_sound.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"

namespace qel_game::portable_radar {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using entity_behavior::BehaviorContextRuntime;
using entity_collision_state::EntityTypeRuntimeMetadata;
using gameplay_radar::TerrainRadarError;
using Kind = PortableRadarError::Kind;

std::unexpected<PortableRadarError> pr_fail(Kind kind) { return std::unexpected(PortableRadarError::of(kind)); }
std::unexpected<PortableRadarError> pr_runtime(std::string_view message) {
  return std::unexpected(PortableRadarError::runtime(message));
}
std::unexpected<PortableRadarError> pr_coverage(TerrainRadarError::Kind kind, std::string label = {}) {
  return std::unexpected(PortableRadarError::of_coverage(TerrainRadarError{kind, std::move(label)}));
}

constexpr std::array<std::uint32_t, 14> RADAR_MOVER_BLOCK = {0, 5000, 1000, 1000, 200, 0, 0, 0, 256, 256, 256, 0, 0, 0};

// True only for a word known to be absent. A word that was never learnt gives a null pointer and
// counts as a mismatch, so incomplete metadata cannot pass.
template <class T>
bool pr_absent(const entity_collision_state::RetailOptional<T>& word) {
  const auto* known = word.known_value();
  return known != nullptr && !*known;
}

// An unknown value never equals the expected one, even if the expected one is 0.
template <class T>
bool pr_known_is(const entity_collision_state::RetailRuntimeValue<T>& value, const T& expected) {
  const auto* known = value.known_value();
  return known != nullptr && *known == expected;
}

// Null stands both for an unknown context and for one known to be missing. The pointer leads into
// the entity, so it must not be used after behavior_context is assigned again.
const BehaviorContextRuntime* pr_context(const Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

const entity_behavior::BehaviorProgram* radar_program() {
  return entity_behavior::audited_behavior_program(RADAR_PROGRAM);
}

// The type number is the index into the manager's table; a table too short for it gives null.
const EntityTypeRuntimeMetadata* radar_metadata(const entity::EntityManager& manager) {
  return RADAR_TYPE < manager.type_metadata.size() ? &manager.type_metadata[RADAR_TYPE] : nullptr;
}

// Null when the slot holds no task id, and also when the id has no wrapper any more.
const actor_task_owner::ActorTaskWrapper<ActorTaskRuntime>* pr_wrapper(const Entity& e, ActorTaskSlot slot) {
  const auto task = e.actor_tasks.task_in_slot(slot);
  return task ? e.actor_tasks.wrappers().find(*task) : nullptr;
}

// A wrapper that is no longer alive leaves its slot empty for the checks here, even while the slot
// still names it.
bool pr_slot_empty(const Entity& e, ActorTaskSlot slot) {
  const auto* wrapper = pr_wrapper(e, slot);
  return wrapper == nullptr || !wrapper->flags.alive;
}

// The family of the radar's live Primary task; none for an empty slot.
std::optional<ActorTaskRuntimeFamily> pr_primary_family(const Entity& e) {
  const auto* wrapper = pr_wrapper(e, ActorTaskSlot::Primary);
  if (wrapper == nullptr || !wrapper->flags.alive) return std::nullopt;
  // A live task without state still occupies the slot, so it yields a value-initialized family and
  // not the empty answer, which callers read as "no task".
  if (!wrapper->state) return ActorTaskRuntimeFamily{};
  return wrapper->state->family();
}

void publish_radar_task(Entity& e) {
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::PortableRadar>());
}

}  // namespace

std::string debug_text(const PortableRadarError& error) {
  // Indexed by the numeric value of the kind, so the names must stay in the order of the
  // enumeration. A runtime error with the message health prints as Runtime("health").
  static constexpr std::string_view NAMES[] = {"Identity",   "Metadata", "AlreadyPublished", "Selection",
                                               "Allocation", "Graph",    "Runtime",          "Coverage"};
  const std::string_view name = NAMES[static_cast<std::size_t>(error.kind)];
  if (error.kind == Kind::Runtime) return std::string(name) + "(\"" + std::string(error.message) + "\")";
  if (error.kind == Kind::Coverage) {
    return std::string(name) + "(" + (error.coverage ? error.coverage->to_string() : std::string("Uninitialized")) + ")";
  }
  return std::string(name);
}

// Where the retail values sit in the type record: the behaviour table is the
// initializer's choices, the fourteen mover words the block at 0x18, the
// default environment word the initializer's state policy and its companion
// the dword at 0xa4, the death class the dword at 0xa8, the first descriptor
// pair the words at 0x72 and 0x74 and the two descriptor words those at 0x94
// and 0x96. Of the four optional descriptor words only the one at 0x98 is
// present, and the small signed words and the words at 0xa2 and 0xb4 are 0.
RadarResult<void> authenticate_metadata(const EntityTypeRuntimeMetadata& m) {
  constexpr entity_behavior::BehaviorChoice TABLE[] = {{1, 1, RADAR_PROGRAM}};
  const bool header = m.model_slots == std::array<std::uint16_t, 4>{RADAR_MODEL, RADAR_MODEL, RADAR_MODEL, RADAR_MODEL} &&
                      m.mass == RADAR_MASS && m.capability_flags == RADAR_TYPE_FLAGS && m.initial_health == RADAR_HEALTH &&
                      m.raw_block_at_0x18 == RADAR_MOVER_BLOCK && pr_known_is(m.raw_dword_at_0xa8, RADAR_DEATH_CLASS);
  // These records can be unknown, so the null tests have to stand before the field reads in the
  // conditions that use them.
  const auto* profile = m.raw_record_at_0xa4.known_value();
  const bool table = m.initializer && std::ranges::equal(m.initializer->behavior_choices, TABLE) &&
                     m.initializer->state_policy == RADAR_ENVIRONMENT && profile != nullptr &&
                     profile->raw_dword_at_0xa4 == ENVIRONMENT_COMPANION;
  const auto* leading = m.raw_record_at_0x72.known_value();
  const bool descriptors = leading != nullptr && leading->raw_word_at_0x72 == 0 && leading->raw_dword_at_0x74 == 1 &&
                           leading->raw_word_at_0x94 == RADAR_SECOND_DESCRIPTOR &&
                           leading->raw_word_at_0x96 == RADAR_THIRD_DESCRIPTOR &&
                           pr_known_is(m.raw_word_at_0x98, std::optional<std::uint16_t>(RADAR_DESCRIPTOR_WORD)) &&
                           pr_absent(m.raw_word_at_0x9a) && pr_absent(m.raw_word_at_0x9c) && pr_absent(m.raw_word_at_0x9e);
  const bool small_words = pr_absent(m.raw_word_at_0x80) && pr_absent(m.raw_word_at_0x82) &&
                           pr_absent(m.raw_word_at_0x84) && pr_absent(m.raw_word_at_0x90) &&
                           pr_absent(m.raw_word_at_0x92) && pr_absent(m.raw_word_at_0xb4) &&
                           pr_known_is(m.raw_word_at_0xa2, std::uint16_t{0});
  // The radar has the K component alone. Its payload must be present with the value 0, which
  // differs from the G and L payloads: those must be absent.
  entity_collision_state::CommonMoverComponentTopology only_k{};
  only_k.sub_k = true;
  const auto* payloads = m.gkl_payloads.known_value();
  const bool mover = pr_known_is(m.topology, only_k) && payloads != nullptr && !payloads->sub_g && !payloads->sub_l &&
                     payloads->sub_k == std::uint16_t{0};
  // Every mismatch ends in the same error, so the caller learns that the type was refused but not
  // which group of fields did it.
  if (!header || !table || !descriptors || !small_words || !mover) return pr_fail(Kind::Metadata);
  return {};
}

// The record must name the entity it hangs on. A record carried over to an entity with another id
// fails here, as does a single model slot that differs.
bool allocation_authenticates(const Entity& e) {
  return e.portable_radar && e.live == 1 && e.portable_radar->entity_id == e.id && e.entity_type == RADAR_TYPE &&
         std::ranges::all_of(e.model_slots, [](const auto& slot) { return slot == RADAR_MODEL; });
}

bool manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
  const Entity* e = manager.find_entity(id);
  // The handle stored at birth is compared with the lease the manager gives for the id now, so an
  // id whose lease has changed since is refused.
  return e != nullptr && allocation_authenticates(*e) && e->portable_radar->native_handle == manager.actor_lease(id);
}

bool prefix_held(const Entity& e) { return e.portable_radar && (e.portable_radar->prefix_state & PREFIX_HELD) != 0; }

// A body counts as fresh with no record, no context, three empty task slots, full health and no
// hit yet. A second publication fails on the record the first one left, and a damaged body gets
// the same AlreadyPublished error. An unknown environment word passes, because the commit sets it.
RadarResult<void> authenticate_birth_storage(const Entity& e) {
  const bool empty = !e.portable_radar && pr_context(e) == nullptr &&
                     std::ranges::all_of(actor_task_owner::ACTOR_TASK_SLOTS,
                                         [&](ActorTaskSlot slot) { return pr_slot_empty(e, slot); });
  const auto* environment = e.effective_flags.known_value();
  const bool body = pr_known_is(e.health_state, RADAR_HEALTH) && e.mass == RADAR_MASS &&
                    e.capability_flags == RADAR_TYPE_FLAGS && e.checked_hit.last_hit_tick == 0 &&
                    (environment == nullptr || *environment == RADAR_ENVIRONMENT);
  if (!empty || !body) return pr_fail(Kind::AlreadyPublished);
  return {};
}


// What a new radar's commit needs of its birth, authored or born in play.
struct RadarBirthCommit {
  // Held by reference: the caller's metadata has to outlive this struct, which is built and used
  // within one publication.
  const EntityTypeRuntimeMetadata& metadata;
  std::uint32_t entity_id = 0;
  std::uint64_t native_handle = 0;
  std::uint32_t surface_bits = 0;
};

// The checks before a new radar's commit: its type, a fresh body, its surface
// bits only; the behaviour its program selects by weight.
RadarResult<BehaviorContextRuntime> check_radar_birth(const Entity& e, const RadarBirthCommit& b) {
  if (auto checked = authenticate_metadata(b.metadata); !checked) return std::unexpected(checked.error());
  if (auto fresh = authenticate_birth_storage(e); !fresh) return std::unexpected(fresh.error());
  // One bit outside the constructor's surface mask is enough to refuse the birth; the commit ORs
  // these bits into the state word without filtering them by that mask.
  if ((b.surface_bits & ~radar_bit::CONSTRUCTOR_SURFACE) != 0) return pr_fail(Kind::Identity);
  const entity_behavior::BehaviorProgram* program = radar_program();
  if (program == nullptr) return pr_fail(Kind::Selection);
  std::optional<BehaviorContextRuntime> context = BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  if (!context) return pr_fail(Kind::Selection);
  return std::move(*context);
}

// The commit of a checked new radar: its surface bits, record and charging task.
void commit_radar_birth(Entity& e, const RadarBirthCommit& b, BehaviorContextRuntime context,
                        qel_formats::world_random::WorldRandom& random) {
  // The surface bits become known whether they are set or clear. The old surface bits are dropped
  // before the new ones go in, and bits still unknown are stored as 0.
  const std::uint32_t mask = e.state_flags.known_mask | radar_bit::CONSTRUCTOR_SURFACE;
  e.state_flags = {mask & ((e.state_flags.value & ~radar_bit::CONSTRUCTOR_SURFACE) | b.surface_bits), mask};
  e.checked_hit.damage_modifier = entity::RetailOptional<std::uint32_t>::known(std::nullopt);
  e.checked_hit.generic_hit_callback = entity::RetailOptional<std::uint32_t>::known(std::nullopt);
  e.effective_flags = entity::RetailRuntimeValue<std::uint32_t>::known(RADAR_ENVIRONMENT);
  e.portable_radar = entity::PortableRadarRecord{
      .deployment_word = 0, .prefix_state = 0, .native_handle = b.native_handle, .entity_id = b.entity_id};
  e.attached_particles.update_flag = 0;
  // The drawn number is thrown away, but the draw moves the shared sequence on by one. Without it,
  // whatever uses this generator next would get different values.
  random.next();
  e.behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(std::move(context));
  e.state_flags.value &= e.state_flags.known_mask;
  // Clears the heading and the other two task slots before the radar's own task goes into the
  // Primary slot.
  c560_prefix(e);
  publish_radar_task(e);
}

// Publishes an authored radar. Everything that can fail runs before the first write to the entity,
// and the authored height gives way to the height of the terrain at the same x and z.
RadarResult<void> publish_portable_radar(const PortableRadarPublication& p, qel_formats::world_random::WorldRandom& random) {
  Entity& e = p.entity;
  const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(p.spawn);
  // 1. The ground beneath the record.
  const std::int16_t height = p.terrain.bilinear_height_raw(f.x, f.z);

  // 2. The record is this radar's, set where it was authored.
  const entity::RawPosition at = entity::raw_position(e);
  // x and z must match exactly. The height may be the authored one or that of the ground, so an
  // entity already set on the terrain is accepted too.
  const bool placed = at.x == f.x && at.z == f.z && (at.y == static_cast<std::int16_t>(f.y) || at.y == height);
  // A model override of 0 is accepted beside the radar's own model. The second and third pose
  // words form the low and high halves of the attitude: 0x0010 and 0x0002 make 0x00020010.
  const bool identity = e.live == 1 && e.entity_type == RADAR_TYPE && f.entity_type == RADAR_TYPE &&
                        e.id == p.entity_id &&
                        std::ranges::all_of(e.model_slots, [](const auto& slot) { return slot == RADAR_MODEL; }) &&
                        std::ranges::all_of(f.model_overrides, [](std::uint32_t m) { return m == 0 || m == RADAR_MODEL; }) &&
                        placed && f.pose[0] == hover::heading_word_from_radians(e.heading) &&
                        (std::uint32_t{f.pose[1]} | std::uint32_t{f.pose[2]} << 16) == e.attitude;
  if (!identity) return pr_fail(Kind::Identity);

  // 3. and 4. Its type, a fresh body, and its surface bits only.
  const RadarBirthCommit birth{p.metadata, p.entity_id, p.native_handle, p.surface_bits};
  auto fresh = check_radar_birth(e, birth);
  if (!fresh) return std::unexpected(fresh.error());

  // 5. The commit.
  e.set_position_raw(entity::RawPosition{f.x, height, f.z}.packed());
  commit_radar_birth(e, birth, std::move(*fresh), random);
  // The commit has already set the heading to 0, so this basis is the one for heading 0 and not
  // for the authored heading compared in step 2.
  e.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(e.heading), 0, 0);
  e.physical_body_matrix = 0;
  return {};
}

// Publishes a radar born in play. There is no spawn record to compare with, so the entity's own id
// is used, and position, body basis and matrix stay as the caller left them.
RadarResult<void> publish_native_portable_radar(Entity& e, const entity::EntityTypeRuntimeMetadata& metadata,
                                                std::uint64_t native_handle, std::uint32_t surface_bits,
                                                qel_formats::world_random::WorldRandom& random) {
  if (e.live != 1 || e.entity_type != RADAR_TYPE ||
      !std::ranges::all_of(e.model_slots, [](const auto& slot) { return slot == RADAR_MODEL; })) {
    return pr_fail(Kind::Identity);
  }
  const RadarBirthCommit birth{metadata, e.id, native_handle, surface_bits};
  auto fresh = check_radar_birth(e, birth);
  if (!fresh) return std::unexpected(fresh.error());
  commit_radar_birth(e, birth, std::move(*fresh), random);
  return {};
}

// Builds an owner without changing the manager. The result is a copy of ids and handles and not a
// reference, so it goes stale as soon as the task or the lease is replaced; comparing it with a
// new adoption shows that.
RadarResult<PortableRadarOwner> adopt(const entity::EntityManager& manager, std::uint32_t id) {
  // 1. and 2. Its allocation, its prefix not held by a tick.
  if (!manager_allocation_authenticates(manager, id)) return pr_fail(Kind::Allocation);
  // The dereference relies on the check above, which has already found an entity under this id.
  const Entity& e = *manager.find_entity(id);
  if (prefix_held(e)) return pr_runtime("committed Portable Radar prefix");

  // 3. The live style of the radar's program.
  const entity_behavior::BehaviorProgram* program = radar_program();
  const BehaviorContextRuntime* context = pr_context(e);
  const entity_behavior::BehaviorStyle* style = context != nullptr ? context->active_style.audited() : nullptr;
  if (program == nullptr || context == nullptr || style == nullptr || context->descriptor.program() == nullptr ||
      *context->descriptor.program() != *program || context->style_table_index_raw_at_0x10 != 0 ||
      style->frame_address != LIVE_STYLE_IDENTITY) {
    return pr_fail(Kind::Graph);
  }

  // 4. Not dying.
  if ((e.state_flags.known_mask & radar_bit::DYING) == 0) return pr_runtime("state bits");
  if ((e.state_flags.value & radar_bit::DYING) != 0) return pr_fail(Kind::Graph);

  // 5. One live radar task.
  const auto* primary = pr_wrapper(e, ActorTaskSlot::Primary);
  if (primary == nullptr || !primary->flags.alive || primary->flags.in_callback || !primary->state ||
      primary->state->family() != ActorTaskRuntimeFamily::PortableRadar || !pr_slot_empty(e, ActorTaskSlot::Secondary) ||
      !pr_slot_empty(e, ActorTaskSlot::Tertiary)) {
    return pr_fail(Kind::Graph);
  }

  PortableRadarOwner owner;
  // The allocation check has just required the lease to equal the record's native handle, so the
  // token and the handle hold the same value in a new owner.
  owner.frame_token = manager.actor_lease(id);
  owner.entity_id = id;
  owner.native_handle = e.portable_radar->native_handle;
  owner.record_entity_id = e.portable_radar->entity_id;
  owner.primary_task = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  return owner;
}

// True only when a new adoption succeeds and equals the given owner in full. A replaced task, a
// changed lease or a held prefix each make it false.
bool completed_mutation_boundary(const PortableRadarOwner& owner, const entity::EntityManager& manager) {
  const RadarResult<PortableRadarOwner> fresh = adopt(manager, owner.entity_id);
  return fresh && *fresh == owner;  // the adoption refuses a task inside its callback
}

// Zeroes the heading and the low half of the attitude but keeps the high half: 0x12345678 becomes
// 0x12340000. The Primary slot is left alone, since reselect still has to read the family of the
// task in it.
void c560_prefix(Entity& e) {
  e.heading = 0.0f;
  e.attitude &= 0xFFFF0000u;
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
}

// Gives up the charge of the current radar task; with no live Primary task there is nothing to do
// and it succeeds. A disc already applied is refused, because setting the word to 0 would lose the
// only note in the record that the disc is on the map.
RadarResult<void> retire_primary(Entity& e) {
  const std::optional<ActorTaskRuntimeFamily> family = pr_primary_family(e);
  if (!family) return {};
  if (*family != ActorTaskRuntimeFamily::PortableRadar) return pr_fail(Kind::Graph);
  if (!e.portable_radar) return pr_fail(Kind::Allocation);
  if (e.portable_radar->deployment_word == COVERAGE_APPLIED) return pr_coverage(TerrainRadarError::Kind::Uninitialized);
  e.portable_radar->deployment_word = 0;
  return {};
}

RadarResult<void> reselect(Entity& e, const EntityTypeRuntimeMetadata& metadata,
                           qel_formats::world_random::WorldRandom& random) {
  // 1. and 2. The checks, and the new context.
  if (auto checked = authenticate_metadata(metadata); !checked) return std::unexpected(checked.error());
  if (!allocation_authenticates(e)) return pr_fail(Kind::Graph);
  const BehaviorContextRuntime* current = pr_context(e);
  if ((e.state_flags.known_mask & radar_bit::DYING) == 0 || (e.state_flags.value & radar_bit::DYING) != 0 ||
      current == nullptr) {
    return pr_fail(Kind::Graph);
  }
  const entity_behavior::BehaviorProgram* program = radar_program();
  if (program == nullptr) return pr_fail(Kind::Graph);
  // The new context is derived from the current one, which therefore has to stay in place until
  // the commit below overwrites it.
  std::optional<BehaviorContextRuntime> next =
      BehaviorContextRuntime::reselect_named_type_default(*current, *program, 0, program->initial_style);
  if (!next) return pr_fail(Kind::Graph);
  // A marked coverage cannot be let go of here: refused before anything changes.
  if (pr_primary_family(e) == ActorTaskRuntimeFamily::PortableRadar &&
      e.portable_radar->deployment_word == COVERAGE_APPLIED) {
    return pr_coverage(TerrainRadarError::Kind::Uninitialized);
  }

  // 3. The commit.
  random.next();
  e.behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(std::move(*next));
  e.state_flags.value &= e.state_flags.known_mask;
  c560_prefix(e);
  // Must come before the new task is published: it judges the task still in the slot, and it sets
  // the charge to 0 so that the new task starts from nothing.
  if (auto retired = retire_primary(e); !retired) return std::unexpected(retired.error());
  publish_radar_task(e);
  return {};
}

// Terrain and objects are looked up separately and may come from different layers. The result
// points into those layers, so it must not outlive them or be kept across a change to the cache.
std::expected<RadarCellInputs, TerrainRadarError> radar_cell_inputs(const resource_cache::ResourceCache& cache) {
  // The newest layers that have them, searched from the level backwards.
  const resource_cache::CacheLayer* terrain = cache.newest_with_section(10);
  if (terrain == nullptr || !terrain->level.terrain) {
    return std::unexpected(TerrainRadarError{TerrainRadarError::Kind::ResourceUnavailable, "radar terrain"});
  }
  // mark_radar_disc indexes the cells with wrapped coordinates and no bounds test of its own, so a
  // partial grid has to be refused here.
  if (terrain->level.terrain->cells.size() != qel_formats::terrain::CELL_COUNT) {
    return std::unexpected(TerrainRadarError{TerrainRadarError::Kind::ResourceUnavailable, "complete radar terrain"});
  }
  const resource_cache::CacheLayer* objects = cache.newest_with_section(9);
  if (objects == nullptr || !objects->level.anim_frames) {
    return std::unexpected(TerrainRadarError{TerrainRadarError::Kind::ResourceUnavailable, "radar terrain objects"});
  }
  return RadarCellInputs{&*terrain->level.terrain, &*objects->level.anim_frames, terrain->level.terrain->sea_level()};
}

// Adds a cone of coverage around a position, or takes it away when the sign is not positive. It
// walks the whole square of side 2r + 1, redraws each cell it visits and returns how many of them
// hold any coverage afterwards, including coverage left by other discs.
RadarResult<std::uint32_t> mark_radar_disc(gameplay_radar::TerrainRadar& radar, const RadarCellInputs& inputs,
                                           std::uint16_t x, std::uint16_t z, int sign,
                                           qel_formats::world_random::WorldRandom& random) {
  const std::int32_t r = radar.coverage_radius;
  // A radius of 0 would also divide by zero in the falloff below.
  if (r <= 0) return pr_coverage(TerrainRadarError::Kind::InvalidConfig, "positive coverage radius");
  const std::uint32_t peak = radar.coverage_peak;
  const std::int32_t cx = x >> 8;
  const std::int32_t cz = z >> 8;
  std::uint32_t covered = 0;
  for (std::int32_t dx = -r; dx <= r; ++dx) {
    // The map wraps at its edges: with the centre in column 2 and dx = -5, the cell is -3 & 255 =
    // 253.
    const auto cell_x = static_cast<std::uint8_t>((cx + dx) & 255);
    // Two neighbouring columns share a byte, the even one in the low four bits and the odd one in
    // the high four.
    const unsigned shift = (cell_x & 1) != 0 ? 4 : 0;
    for (std::int32_t dz = -r; dz <= r; ++dz) {
      const auto cell_z = static_cast<std::uint8_t>((cz + dz) & 255);
      // The radius stays below 256 (the cache refuses more), so the square fits.
      const std::uint32_t d =
          std::min(qel_formats::fixed_math::retail_integer_sqrt(dx * dx + dz * dz), static_cast<std::uint32_t>(r));
      // The value falls from the peak at the centre to 0 at the rim. With peak 8, r = 4 and d = 3
      // it is 8 - 24 / 4 = 2. The division rounds down, so the value rounds up.
      const std::uint32_t value = peak - d * peak / static_cast<std::uint32_t>(r);
      // Within the cell's own four bits, mod 16: a full cell never spills into
      // its neighbour, and a removal still undoes its application exactly.
      std::uint8_t& byte = radar.coverage[(std::size_t{cell_z} * 256 + cell_x) / 2];
      const std::uint32_t nibble = (byte >> shift) & 15u;
      // Adding 5 to 14 gives 19 & 15 = 3; taking 5 from 3 wraps back to 14.
      const std::uint32_t next = (sign > 0 ? nibble + value : nibble - value) & 15u;
      byte = static_cast<std::uint8_t>((byte & ~(15u << shift)) | next << shift);
      // The cell's colour by the radar display's own rule.
      const qel_formats::terrain::TerrainCell& cell = inputs.terrain->cells[std::size_t{cell_x} * 256 + cell_z];
      const std::uint8_t object = cell[1];
      const gameplay_radar::RadarCellLook look{
          cell[2], static_cast<std::int8_t>(cell[0]),
          object != 0 && object < inputs.objects->size() &&
              (*inputs.objects)[object].value == gameplay_radar::RADAR_SOURCE_VALUE};
      // radar_pixel gets the radar and not the new four bits, so the coverage byte has to be
      // stored before this call.
      radar.raster[std::size_t{cell_z} * 256 + cell_x] =
          gameplay_radar::radar_pixel(radar, cell_x, cell_z, look, inputs.sea_level, random);
      covered += next != 0 ? 1 : 0;
    }
  }
  // Moves on once for a whole disc, and not at all when the radius was refused.
  ++radar.generation;
  return covered;
}

// Steps the charge. The timer is the caller's own word, changed in place: being carried sets it to
// 0, so a radar that is put down charges from the start, and the step that reaches
// COVERAGE_APPLIED is the one that marks the disc.
RadarResult<CoverageReport> tick_portable_radar(std::uint16_t& timer, const CoverageInput& input,
                                                resource_cache::ResourceCache& cache,
                                                qel_formats::world_random::WorldRandom& random) {
  // 1. to 3. Carried, marked, or charging.
  if ((input.state_bits & radar_bit::ATTACHED) != 0) {
    timer = 0;
    return CoverageReport{CoverageReport::Kind::Carried, 0};
  }
  if (timer == COVERAGE_APPLIED) return CoverageReport{CoverageReport::Kind::AlreadyApplied, 0};
  // Every 16 microseconds add one unit, so a step of 16,000 adds 1,000 and a step below 16 adds
  // nothing. The sum is taken in 32 bits, because 65,000 + 1,000 would wrap to 464 in sixteen and
  // never meet the cap.
  timer = static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{timer} + (input.step_micros >> 4), COVERAGE_APPLIED));
  if (timer < COVERAGE_APPLIED) return CoverageReport{CoverageReport::Kind::Charging, 0};

  // 4. to 6. The disc, once, on the terrain radar taken out of the cache.
  return cache.with_detached_terrain_radar(
      [&](resource_cache::ResourceCache& detached,
          resource_cache::DetachedRadarCoverage& view) -> RadarResult<CoverageReport> {
        if (!view.radar) return pr_coverage(TerrainRadarError::Kind::Uninitialized);
        auto inputs = radar_cell_inputs(detached);
        if (!inputs) return std::unexpected(PortableRadarError::of_coverage(inputs.error()));
        const entity::RawPosition at = entity::RawPosition::from_packed(input.position_raw);
        auto covered = mark_radar_disc(*view.radar, *inputs, at.x, at.z, +1, random);
        if (!covered) return std::unexpected(covered.error());
        return CoverageReport{CoverageReport::Kind::Applied, *covered};
      });
}

// Null both for a list that is unknown and for one known to be absent. The pointer leads into the
// carrier's own storage.
const std::vector<std::uint32_t>* attached_ids(const Entity& carrier) {
  const auto* list = carrier.sub_j_runtime.known_value();
  return list != nullptr && *list ? &(*list)->ids : nullptr;
}

// Checks the link between a carried radar and its carrier. With a local carrier nothing is
// changed: the carrier merely has to list the radar's id. A remote carrier is not asked for its
// list.
RadarResult<void> resolve_relation_prefix(entity::EntityManager& manager, std::uint32_t radar_id) {
  Entity* radar = manager.find_entity(radar_id);
  if (radar == nullptr || !radar->carrier_id) return pr_runtime("missing relation handle");
  const Entity* carrier = manager.find_entity(*radar->carrier_id);
  if (carrier == nullptr) return pr_runtime("missing-parent relation repair");
  if ((carrier->state_flags.known_mask & radar_bit::REMOTE) == 0) return pr_runtime("state bits");
  if ((carrier->state_flags.value & radar_bit::REMOTE) != 0) {
    // A remote carrier: the radar rides where the carrier is, to the nearest 1/256.
    radar->set_position_raw(carrier->position_raw());
    // The follow bit is made known as well as set; setting the value alone would leave it outside
    // the mask, to be dropped the next time the word is masked.
    const std::uint32_t mask = radar->state_flags.known_mask;
    radar->state_flags = {(radar->state_flags.value & mask) | radar_bit::FOLLOWS_REMOTE, mask | radar_bit::FOLLOWS_REMOTE};
    return {};
  }
  const std::vector<std::uint32_t>* held = attached_ids(*carrier);
  if (held == nullptr || std::ranges::find(*held, radar_id) == held->end()) {
    return pr_runtime("missing-member relation release");
  }
  return {};
}

// Runs one visit of the radar's task: coverage, then the hum, gravity and the surface timer.
// Gravity changes just the velocity here, and the caller moves the radar afterwards. An error
// returns at once and leaves the work of the earlier steps in place.
RadarResult<CoverageReport> run_callback(entity::EntityManager& manager, std::uint32_t radar_id,
                                         actor_task_owner::ActorTaskId task, resource_cache::ResourceCache& cache,
                                         world_fx::WorldFx& world_fx, std::uint32_t step, bool every_frame) {
  // 1. and 2. The program, the radar and its environment.
  const entity_behavior::BehaviorProgram* program = radar_program();
  if (program == nullptr) return pr_fail(Kind::Graph);
  Entity* found = manager.find_entity(radar_id);
  if (found == nullptr) return pr_fail(Kind::Allocation);
  Entity& e = *found;
  if (!pr_known_is(e.effective_flags, RADAR_ENVIRONMENT)) return pr_runtime("default environment flags");
  const entity_behavior::StatePolicyBits policy = entity_behavior::initial_behavior_state_policy(*program);
  // The policy's clear bits win over its set bits and over the default word, as they are removed
  // last.
  const std::uint32_t environment = (policy.set | RADAR_ENVIRONMENT) & ~policy.clear;
  // Of the bits in the mask, 12 and 14 must be set and 1 to 4, 11 and 13 clear. Testing this
  // before the visit begins means a refusal leaves the task unvisited.
  if ((environment & 0x781E) != 0x5000) return pr_runtime("environment callback profile");

  // 3. The visit of the radar's task.
  const auto* wrapper = pr_wrapper(e, ActorTaskSlot::Primary);
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != task || wrapper == nullptr || !wrapper->flags.alive ||
      wrapper->flags.in_callback || !wrapper->state) {
    return pr_fail(Kind::Graph);
  }
  // The visitor itself does nothing; the coverage runs between this call and finish_exact_visit.
  // An error in between returns with the visit still open, and the prefix held by
  // tick_portable_radar_owner then keeps the radar from another tick.
  if (!e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, task, [](ActorTaskRuntime&) {})) {
    return pr_fail(Kind::Graph);
  }

  // 4. and 5. The coverage.
  if (e.state_flags.known_mask != 0xFFFFFFFFu) return pr_runtime("state bits");
  if (!e.portable_radar) return pr_fail(Kind::Allocation);
  RadarResult<CoverageReport> report = tick_portable_radar(
      e.portable_radar->deployment_word, {e.state_flags.value, step, e.position_raw()}, cache, world_fx.random);
  if (!report) return report;

  // 6. The visit ends.
  if (!e.actor_tasks.finish_exact_visit(task)) return pr_fail(Kind::Graph);

  // 7. The hum of an every-frame radar.
  if (every_frame) {
    const EntityTypeRuntimeMetadata* metadata = radar_metadata(manager);
    if (metadata == nullptr) return pr_fail(Kind::Metadata);
    const std::uint32_t* health = e.health_state.known_value();
    if (health == nullptr) return pr_runtime("health");
    if ((e.state_flags.known_mask & radar_bit::DETAILED_SOUND) == 0) return pr_runtime("state bits");
    const actor_detailed_sound::DetailedSoundTypeFields fields =
        actor_detailed_sound::detailed_sound_fields(metadata->common_dying);
    const actor_detailed_sound::DetailedSoundPlan sound = actor_detailed_sound::plan_actor_detailed_sound(
        {.type_record = fields,
         .health = static_cast<std::int32_t>(*health),
         .elapsed = step,
         .visible = (e.state_flags.value & radar_bit::DETAILED_SOUND) != 0},
        world_fx.random.state);
    if (sound.play) world_fx.queue_networked_positional_sound_raw_at_rate(sound.sound_id, e.position_raw(), 0x10000);
  }

  // 8. Gravity.
  hover::RawVelocity velocity = entity::raw_velocity(e);
  entity::apply_common_gravity_and_underwater_raw(
      velocity, step, entity::UnderwaterInput{.environment_flags = environment, .mass = e.mass, .in_water = false});
  entity::set_velocity_raw(e, velocity);

  // 9. The surface timer.
  if ((e.state_flags.known_mask & radar_bit::SURFACE_TIMER_OFF) == 0) return pr_runtime("state bits");
  // The timer has to be known only while it runs; with the off bit set an unknown timer is no
  // error.
  if ((e.state_flags.value & radar_bit::SURFACE_TIMER_OFF) == 0) {
    const std::uint32_t* timer = e.surface_timer.known_value();
    if (timer == nullptr) return pr_runtime("surface timer");
    // Whole milliseconds are taken off and the rest is dropped: a step of 16,667 takes 16. A timer
    // at or below that amount stops at 0 instead of wrapping.
    const std::uint32_t ms = step / 1000;
    e.surface_timer = entity::RetailRuntimeValue<std::uint32_t>::known(*timer > ms ? *timer - ms : 0);
  }
  return report;
}

// Advances one radar by one frame. A mismatch returns no owner, a held or blocked tick returns the
// owner it was given, and a finished one returns a newly adopted owner, which the caller should
// keep for the next tick.
PortableRadarTick tick_portable_radar_owner(entity::EntityManager& manager, const PortableRadarOwner& owner,
                                            const PortableRadarTickContext& context) {
  const std::uint32_t id = owner.entity_id;
  // 1. to 3. The radar the owner names, not held, and as adopted.
  if (!manager_allocation_authenticates(manager, id)) return {tick_outcome::OwnerMismatch{}, std::nullopt};
  Entity& e = *manager.find_entity(id);
  if (e.portable_radar->native_handle != owner.native_handle) return {tick_outcome::OwnerMismatch{}, std::nullopt};
  if (prefix_held(e)) return {tick_outcome::PrefixHeld{}, owner};
  const RadarResult<PortableRadarOwner> adopted = adopt(manager, id);
  if (!adopted || *adopted != owner) return {tick_outcome::OwnerMismatch{}, std::nullopt};
  // The adoption above has shown that a Primary task exists, so the optional can be read directly.
  const actor_task_owner::ActorTaskId task = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);

  // From step 7 on a failure keeps the prefix held in the radar's record.
  bool held = false;
  // Captures held by reference, so each failure reports the value at that moment: false up to the
  // plan, true once the prefix is stored.
  const auto blocked = [&](PortableRadarError error) {
    return PortableRadarTick{tick_outcome::Blocked{std::move(error), held}, owner};
  };

  // 4. The type.
  const EntityTypeRuntimeMetadata* metadata = radar_metadata(manager);
  if (metadata == nullptr) return blocked(PortableRadarError::of(Kind::Metadata));
  if (auto checked = authenticate_metadata(*metadata); !checked) return blocked(checked.error());

  // 5. The state the step needs.
  const entity::RetailStateWord state = e.state_flags;
  if ((state.known_mask & radar_bit::SCHEDULER_KNOWN) != radar_bit::SCHEDULER_KNOWN) {
    return blocked(PortableRadarError::runtime("state bits"));
  }
  if ((state.value & radar_bit::REMOTE) != 0) return blocked(PortableRadarError::runtime("remote-owned Portable Radar"));

  // 6. and 7. The scheduler prefix, held for the rest of the tick.
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(e, context.elapsed_micros, context.world_fx.random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return blocked(PortableRadarError::runtime("scheduler state"));
  }
  held = true;
  // The flag lives in the entity's record and outlasts this call. If a later step fails it stays
  // set, and the next tick answers PrefixHeld instead of repeating a half-done step.
  e.portable_radar->prefix_state |= PREFIX_HELD;
  entity_scheduler::store_scheduler_prefix_plan(e, plan);

  PortableRadarTickOutcome outcome = tick_outcome::Idle{};
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    // 8. No step this frame.
    e.attached_particles.update_flag = 0;
  } else {
    // 9. A step of S microseconds.
    const std::uint32_t step = plan.step;
    // The bits are read from the entity again, after the plan was stored, and not from the earlier
    // copy. A radar that names a carrier without the attached bit contradicts itself and blocks
    // the tick.
    if ((e.state_flags.value & radar_bit::ATTACHED) != 0) {
      if (auto related = resolve_relation_prefix(manager, id); !related) return blocked(related.error());
    } else if (e.carrier_id) {
      return blocked(PortableRadarError::runtime("relation state"));
    }
    const bool task_driven = (e.state_flags.value & radar_bit::TASK_DRIVEN) != 0;
    const bool every_frame = (e.state_flags.value & radar_bit::EVERY_FRAME) != 0;
    std::optional<CoverageReport> coverage;
    if (task_driven) {
      if (e.attached_particles.update_flag != 0) return blocked(PortableRadarError::runtime("callback B2"));
      // The mass is rebuilt from the type's own mass each time, so attached mass does not pile up
      // from step to step. The sum is held to 1 to 65,535: 60,000 + 10,000 gives 65,535. It has to
      // be set before the callback, whose gravity reads it.
      const std::uint32_t mass = std::uint32_t{metadata->mass} + e.attached_particles.attached_mass;
      e.mass = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(mass, 1, 0xFFFF));
      RadarResult<CoverageReport> report =
          run_callback(manager, id, task, context.cache, context.world_fx, step, every_frame);
      if (!report) return blocked(report.error());
      coverage = *report;
    }
    e.attached_particles.update_flag = 0;
    if (e.checked_hit.sound_attachment_state == 2) return blocked(PortableRadarError::runtime("positional sound attachment"));
    if ((e.state_flags.known_mask & radar_bit::MASTER_MOTION) != radar_bit::MASTER_MOTION) {
      return blocked(PortableRadarError::runtime("state bits"));
    }
    // Read after the relation and the callback, which may have moved the radar to its carrier or
    // changed its velocity.
    const entity::RawPosition at = entity::raw_position(e);
    // x and z go in as signed words, so 65,408 is passed as -128.
    const common_mover::type9_tail::CommonMasterMotionPlan motion = common_mover::type9_tail::plan_common_master_motion(
        {static_cast<std::int16_t>(at.x), at.y, static_cast<std::int16_t>(at.z)}, entity::raw_velocity(e),
        e.state_flags.value & radar_bit::MASTER_MOTION, step);
    entity::commit_common_master_motion(e, {.change_mask = motion.change_mask,
                                            .new_bits = motion.new_bits,
                                            .apply_motion = motion.applies,
                                            .position = motion.position,
                                            .velocity = motion.velocity});
    outcome = tick_outcome::Advanced{task_driven, every_frame, coverage};
  }

  // 10. The prefix is let go and the radar adopted afresh.
  e.portable_radar->prefix_state = 0;
  RadarResult<PortableRadarOwner> fresh = adopt(manager, id);
  // The step has already happened, so its outcome is still reported; the missing owner tells the
  // caller that the radar can no longer be ticked through the old one.
  if (!fresh) return {std::move(outcome), std::nullopt};
  return {std::move(outcome), std::move(*fresh)};
}

}  // namespace qel_game::portable_radar
