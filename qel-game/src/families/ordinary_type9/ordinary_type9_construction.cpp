/*
 * Turns a blank entity and its creation record into a person with a receipt and a first root task,
 * or returns the kind of the first check that failed. The checks run from identity to components
 * before the random generator is touched. Then a copy of the request's entity gets its state word,
 * position, drawn speed and receipt and is moved into the composition, which goes on drawing from
 * the same generator. The receipt left on the entity is what the two authentication functions
 * later hold against the person and the manager's current lease.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/preceding_store.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"

namespace qel_game::ordinary_type9_construction {

namespace {

namespace person = ordinary_type9_person;
using Kind = OrdinaryType9ConstructionErrorKind;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;

// The state bits every person is born with, beside its cell, flag and water bits.
constexpr std::uint32_t PERSON_BIRTH_STATE = 0x6078801;
// Set in the state word when the first word of the creation record's initializer pair is not zero.
constexpr std::uint32_t AUTHORED_FLAG_BIT = 0x1000000;
// Bits 21 and 22: a request may carry either, both or neither, and a bit outside this mask refuses
// the birth.
constexpr std::uint32_t SURFACE_BITS_ALLOWED = 0x600000;
// Tested in the third byte of the terrain cell. It gives two results that must agree: state bit
// 0x2000 (0x10 << 9) and slot 2 in the receipt.
constexpr std::uint8_t MODEL_SLOT_CELL_BIT = 0x10;

std::unexpected<OrdinaryType9ConstructionError> refuse(Kind kind) {
  return std::unexpected(OrdinaryType9ConstructionError{kind, std::nullopt});
}

// The index counts only on a record of kind 1. On another kind the field is ignored, and the birth
// is then tested for a free id but not for order.
std::optional<std::uint64_t> creation_spawn_index(const entity::NativeCreationRecord& c) {
  if (c.kind != 1) return std::nullopt;
  return c.authored_spawn_index;
}

// v − 256 × trunc(v / 256), plus 256 when negative.
float wrap256(float v) {
  // The remainder keeps the sign of v because trunc rounds toward zero: −78.5 leaves −78.5 and
  // becomes 177.5 on the next line, while 300 leaves 44.
  const float r = v - 256.0f * std::trunc(v / 256.0f);
  return r < 0.0f ? r + 256.0f : r;
}

// The request's id, the creation record and the entity describe the same newborn three times; a
// disagreement on id, type, spawn index or rotation refuses the birth.
bool identity_holds(const OrdinaryType9ConstructionRequest& r) {
  const entity::Entity& e = r.entity;
  if (r.entity_id != e.id || r.creation.entity_type != person::PERSON_TYPE || e.live == 0 ||
      e.entity_type != person::PERSON_TYPE) {
    return false;
  }
  if (intro2_type9::authored_spawn_index(e) != creation_spawn_index(r.creation)) return false;
  if (!person::wears_person_model(e)) return false;
  // Three 16-bit words with the first one lowest, so pose {0x238B, 1, 0} packs to 0x1238B. Each
  // word is widened before its shift, since shifting a 32-bit value by 32 is undefined.
  const std::uint64_t authored = std::uint64_t{r.creation.pose[0]} | std::uint64_t{r.creation.pose[1]} << 16 |
                                 std::uint64_t{r.creation.pose[2]} << 32;
  return person::rotation48(e) == authored;
}

// The construction writes a new receipt and custody record without looking at the old ones, so
// this test is what keeps an already born person from being overwritten.
bool unpublished(const entity::Entity& e) {
  if (e.type9_native_receipt || e.intro2_type9_birth || e.type9_pending_initial_selection ||
      e.type9_selected_runtime_kind || e.type9_birth_custody) {
    return false;
  }
  if (!e.initial_behavior.is_unresolved() || !e.behavior_context.is_unresolved()) return false;
  return !e.actor_tasks_nonempty_for_initial_publication();
}

// One walk of the store, which is large and read once: whether the new id is
// free and the authored index extends the store's ascending indices, and the
// candidate records the choice of the first root task scans.
struct ConstructionStoreWalk {
  bool extends_in_order = true;
  std::vector<intro2_type9::Candidate> candidates;
};
ConstructionStoreWalk construction_store_walk(std::span<const entity::Entity> live, std::uint32_t id,
                                              std::optional<std::uint64_t> index) {
  ConstructionStoreWalk walk;
  walk.candidates.reserve(live.size());
  std::optional<std::uint64_t> previous;
  for (const entity::Entity& e : live) {
    if (e.id == id) walk.extends_in_order = false;
    // Without an index there is no order to extend, and only the id is tested.
    if (index) {
      const auto own = intro2_type9::authored_spawn_index(e);
      // For index 9, a stored 9 or 12 fails against the index itself, and a 5 directly followed by
      // a 4 fails against its neighbour although both are below 9.
      if (own && (*own >= *index || (previous && *previous >= *own))) walk.extends_in_order = false;
      previous = own;
    }
    walk.candidates.push_back(intro2_type9::candidate(e));
  }
  return walk;
}

// The words {1, 0, 1, 100} are those of a person without a speed. After the birth the receipt
// holds {0, speed, 1, 100}, so a record that already went through the draw does not pass.
bool components_fresh(const OrdinaryType9ConstructionRequest& r) {
  const entity::Entity& e = r.entity;
  return e.health_state == RetailRuntimeValue<std::uint32_t>::known(person::PERSON_HEALTH) &&
         intro2_type9::recent_relation(e).state == 0 &&
         person::sub_a_words(e) == std::array<std::uint32_t, 4>{1, 0, 1, 100} &&
         person::has_fresh_person_animation(e) && r.allocation_counter == 0 && r.allocation_counter_low == 0;
}

// A person's contact body words: no damage modifier, no hit callback and an
// empty callback triple, all known, and no external frame (its word 0: the
// person is oriented by its own angles). With them the craft's pair
// resolution takes the person it touches.
void settle_person_pair_callbacks(entity::Entity& e) {
  e.pair_callbacks.callback_identity = RetailOptional<std::uint32_t>::known(std::nullopt);
  e.pair_callbacks.second_word = RetailOptional<std::uint32_t>::known(std::nullopt);
  e.pair_callbacks.tagged_words = RetailRuntimeValue<std::array<std::optional<std::uint32_t>, 3>>::known({});
  e.pair_callbacks.marker_word = 0;
  e.pair_callbacks.flag_byte.reset();
}

}  // namespace

std::string debug_text(const OrdinaryType9ConstructionError& error) {
  // Indexed by the enum's value: the names must stay in the order of the enumerators, and a new
  // kind needs its name at the same place, or the lookup reads the wrong entry or past the end.
  constexpr const char* NAMES[] = {"Identity", "Metadata", "AlreadyPublished", "Prefix",
                                   "Surface",  "Components", "Production"};
  const std::string name = NAMES[static_cast<std::size_t>(error.kind)];
  if (!error.production) return name;
  constexpr const char* COMPOSITION[] = {"MissingActiveModel", "WeightedSelection", "Context", "RunAway",
                                         "AttractAttention",   "GoToJob",           "Wander"};
  return fmt::format("{}({})", name, COMPOSITION[static_cast<std::size_t>(error.production->kind)]);
}

std::expected<FreshLevel1Type9InitialProduction, OrdinaryType9ConstructionError> construct_ordinary_type9(
    const OrdinaryType9ConstructionRequest& request, qel_formats::world_random::WorldRandom& random,
    world_fx::WorldFx* effects) {
  if (!identity_holds(request)) return refuse(Kind::Identity);
  if (!main_base_type9_abort::exact_level_one_type9_metadata(request.metadata)) return refuse(Kind::Metadata);
  if (!unpublished(request.entity)) return refuse(Kind::AlreadyPublished);
  const std::optional<std::uint64_t> index = creation_spawn_index(request.creation);
  // A lent store answers for its entities from its index, its running spawn
  // order and its lanes, and no candidate is built of them here.
  const preceding_store::StoreLoan* loan = preceding_store::StoreLoan::of(request.live_entities);
  ConstructionStoreWalk store;
  if (loan == nullptr) {
    store = construction_store_walk(request.live_entities, request.entity_id, index);
  } else {
    // Asks the same two questions as the walk, and the order again only for a person with an
    // index.
    store.extends_in_order = !preceding_store::id_taken(request.live_entities, request.entity_id) &&
                             !(index && preceding_store::spawn_order_violated(request.live_entities, *index));
  }
  if (!store.extends_in_order) return refuse(Kind::Prefix);
  if ((request.surface_bits & ~SURFACE_BITS_ALLOWED) != 0) return refuse(Kind::Surface);

  const std::uint16_t raw_x = request.creation.x, raw_z = request.creation.z;
  // The high byte of each raw coordinate selects the cell, x as the row of 256: x 0x4E80 and z
  // 0x3E40 give 0x4E3E.
  const std::size_t cell = (raw_x & 0xFF00u) | (raw_z >> 8);
  if (cell >= request.terrain.cells.size()) qel_core::fatal_stop("terrain cell index out of range");
  const std::uint8_t attribute = request.terrain.cells[cell][2];
  const std::int16_t height = request.terrain.bilinear_height_raw(raw_x, raw_z);

  if (!components_fresh(request)) return refuse(Kind::Components);
  // The state policy is read through this pointer-like field below, so its absence stops here
  // before it is dereferenced.
  if (!request.metadata.initializer) qel_core::fatal_stop("exact metadata");

  entity::Entity e = request.entity;
  // State words: the cell's model-slot bit, the authored flag, the water bits.
  std::uint32_t state = std::uint32_t{static_cast<std::uint32_t>(attribute & MODEL_SLOT_CELL_BIT)} << 9 |
                        (request.creation.initializer_pair[0] != 0 ? AUTHORED_FLAG_BIT : 0) | request.surface_bits |
                        PERSON_BIRTH_STATE;
  // The policy is applied after the birth bits and can take them away again. Clearing comes before
  // setting, so a bit named in both masks ends up set.
  const auto [set, clear] = entity_behavior::translate_state_policy(request.metadata.initializer->state_policy);
  state = (state & ~clear) | set;
  e.state_flags = {state, 0xFFFFFFFF};

  // The raw words are read as signed and then wrapped: 0xB180 is −20096, or −78.5, and lands at
  // 177.5. The height is not wrapped and may be negative.
  e.position = {wrap256(static_cast<float>(static_cast<std::int16_t>(raw_x)) / 256.0f),
                static_cast<float>(height) / 256.0f,
                wrap256(static_cast<float>(static_cast<std::int16_t>(raw_z)) / 256.0f)};

  e.actor_common_axis = RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
      {person::PERSON_AXIS_LIMIT, person::PERSON_AXIS_WORD});
  e.physical_body_matrix = 1;
  e.body_basis.reset();
  e.active_model = person::PERSON_MODEL;
  settle_person_pair_callbacks(e);

  // The composition continues this generator's sequence, so another draw added before or after
  // this one would shift the words its task choice works with.
  const std::uint32_t r = random.next();
  const std::int32_t speed = person::drawn_speed(person::PERSON_SUB_A_BASE, r);
  person::set_sub_a(e, 0, speed);
  // The scheduler's timing starts at rest, so that the person's first
  // callbacks come from its own prefix.
  e.scheduler_clock = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_mode = {.tag = 0, .unit_step = 0};

  entity::OrdinaryType9PendingInitialSelection birth;
  birth.anchor_state = 0;
  // The anchor keeps the raw 16-bit words and not the floats above; a height of −1 is stored as
  // 0xFFFF.
  birth.anchor_raw = {raw_x, static_cast<std::uint16_t>(height), raw_z};
  birth.sub_d_owner_bytes = request.sub_d_frame_owner.bytes;
  birth.sub_d_owner_byte = request.sub_d_frame_owner.byte;
  birth.sub_d_owner_tag = request.sub_d_frame_owner.tag;
  birth.sub_d_owner_word = request.sub_d_frame_owner.word;
  // The same record goes onto the entity and into the receipt below, so fill it completely before
  // this line.
  e.type9_birth_custody = birth;

  entity::OrdinaryType9NativeReceipt receipt{
      .entity_id = request.entity_id,
      .frame_token = request.allocation_handle,
      .authored_spawn_index = index,
      .target_speed_runtime = {0, static_cast<std::uint32_t>(speed), 1, 100},
      .state_word = state,
      .state_mask = 0xFFFFFFFF,
      .active_model_slot = (attribute & MODEL_SLOT_CELL_BIT) != 0 ? 2u : 0u,
      .pending_initial_selection = birth,
      .authored_rotation = std::uint32_t{request.creation.pose[0]} | std::uint32_t{request.creation.pose[1]} << 16,
      .authored_rotation_third = request.creation.pose[2],
  };
  // The entity is moved away in the next statement, so the receipt has to be attached first.
  e.type9_native_receipt = receipt;

  auto composed = ordinary_type9_initial_production::compose_fresh_level1_type9_initial_production(
      std::move(e), {receipt, {}}, request.metadata, store.candidates, random, effects,
      loan != nullptr ? &loan->store() : nullptr);
  // A failure here comes after the speed draw, so the generator has advanced, while the caller's
  // entity is unchanged because only the copy was altered.
  if (!composed) return std::unexpected(OrdinaryType9ConstructionError{Kind::Production, composed.error()});
  return std::move(*composed);
}

// The person is checked first, then the given receipt against the stored one. State and speed are
// compared between the receipts, not with the person's current values, so a person may change them
// in play and still pass.
bool authenticates_entity(const entity::OrdinaryType9NativeReceipt& receipt, const entity::Entity& e) {
  if (e.id != receipt.entity_id || e.entity_type != person::PERSON_TYPE) return false;
  if (intro2_type9::authored_spawn_index(e) != receipt.authored_spawn_index) return false;
  if (!person::wears_person_model(e) || e.capability_flags != person::PERSON_TYPE_FLAGS) return false;
  if (!e.type9_native_receipt) return false;
  const entity::OrdinaryType9NativeReceipt& stored = *e.type9_native_receipt;
  // The person's own receipt, asked of the person: every word below is
  // compared with itself (all are integers), and its id is the person's.
  if (&stored == &receipt) return true;
  if (stored.entity_id != e.id || stored.frame_token != receipt.frame_token) return false;
  if (stored.authored_spawn_index != receipt.authored_spawn_index) return false;
  if (stored.authored_rotation != receipt.authored_rotation ||
      stored.authored_rotation_third != receipt.authored_rotation_third) {
    return false;
  }
  if (stored.state_word != receipt.state_word || stored.state_mask != receipt.state_mask ||
      stored.active_model_slot != receipt.active_model_slot) {
    return false;
  }
  const auto& a = stored.target_speed_runtime;
  const auto& b = receipt.target_speed_runtime;
  // The second speed word counts only when the first is 0: {1, 5, 1, 100} equals {1, 9, 1, 100},
  // but {0, 250, 1, 100} differs from {0, 262, 1, 100}.
  if (a[0] != b[0] || (a[0] == 0 && a[1] != b[1]) || a[2] != b[2] || a[3] != b[3]) return false;
  return stored.pending_initial_selection == receipt.pending_initial_selection;
}

bool ordinary_type9_native_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t entity_id) {
  const entity::Entity* e = manager.find_entity(entity_id);
  if (e == nullptr || !e->type9_native_receipt) return false;
  const entity::OrdinaryType9NativeReceipt& receipt = *e->type9_native_receipt;
  // The receipt is the person's own, so the first call checks only the person. The token test is
  // what ties it to the store: a token of 7 << 32 | 40 fails once the lease reads 8 << 32 | 40.
  return authenticates_entity(receipt, *e) && receipt.entity_id == e->id &&
         receipt.frame_token == manager.actor_lease(entity_id);
}

// Resets the parts that the component and publication checks look at. Birth records such as a
// receipt are left as they came, so the prepared body must not carry one.
entity::Entity fresh_person_record(entity::Entity e, const entity::EntityTypeRuntimeMetadata& metadata) {
  e.health_state = RetailRuntimeValue<std::uint32_t>::known(metadata.initial_health.value_or(person::PERSON_HEALTH));
  e.mass = metadata.mass;
  e.capability_flags = metadata.capability_flags;
  e.effective_flags = RetailRuntimeValue<std::uint32_t>::known(
      metadata.initializer ? metadata.initializer->state_policy : person::PERSON_DEFAULT_STATE_FLAGS);
  e.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  // The leading 1 and 0 are the first two Sub-A words that the component check expects.
  e.propulsion_runtime = RetailOptional<entity::SubAPropulsionRuntime>::known(person::sub_a_runtime(1, 0));
  e.actor_animation_runtime =
      RetailOptional<actor_animation::ActorAnimationController>::known(person::fresh_person_animation());
  e.sub_h_runtime = RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(std::nullopt);
  e.initial_behavior = {};
  e.behavior_context = {};
  e.physical_body_matrix = 1;
  e.body_basis.reset();
  return e;
}

}  // namespace qel_game::ordinary_type9_construction
