/*
 * Decides whether a type's metadata describes a fish or shark, publishes a newly built entity as
 * one, and later tells whether a published fish is still the one its record describes. Publication
 * first checks the type, the entity and the request, then writes the state word, model, clocks and
 * place, stores the record, and finally draws and publishes a first behaviour. The identity, model
 * slots, type and observation words saved in the record are what allocation_authenticates compares
 * with the entity and its lease afterwards. Swimming and behaviour selection share one random
 * generator, so their order is part of the result.
 */
#include "qel_game/families/shared_fish/shared_fish.hpp"

#include <algorithm>

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/emitter_descriptor.hpp"
#include "qel_game/families/shared_fish/shared_fish_tasks.hpp"

namespace qel_game::shared_fish {

namespace {

using entity::Entity;
using entity_behavior::BehaviorChoice;
using Kind = SharedFishError::Kind;

// Bits 0, 11, 15 to 18, 25 and 26. None of the infected, dying, extra-word, basis or requestable
// bits below is among them, so each of those has to come from its own source.
constexpr std::uint32_t SF_COMPOSED_STATE = 0x6078801;
constexpr std::uint32_t SF_REQUESTABLE_BITS = 0x600000;
constexpr std::uint32_t SF_INFECTED_BIT = 0x2000;
constexpr std::uint32_t SF_DYING_BIT = 0x4000;
constexpr std::uint32_t SF_EXTRA_WORD_BIT = 0x1000000;
constexpr std::uint32_t SF_BASIS_BIT = 0x4;
constexpr std::uint32_t SF_SCHOOL_POLICY = 0x2004;
constexpr std::uint32_t SF_SCHOOL_ENVIRONMENT_POLICY = 0x200C;
// Matches the 64 model variables of the record. The count must stay below it, so a binding no
// greater than the count is at most 63.
constexpr std::uint32_t SF_MODEL_VARIABLE_LIMIT = 64;
constexpr std::uint8_t SF_BINDING_LIMIT = 128;
constexpr std::uint8_t SF_HIGHEST_MODE = 2;

std::unexpected<SharedFishError> sf_fail(Kind kind) { return std::unexpected(SharedFishError{kind, {}}); }

// A hostile table: its state policy and its two further words (the
// table's words after its rows), then its three rows.
struct HostileTable {
  std::uint32_t policy, second, third;
  std::array<BehaviorChoice, 3> rows;
};
// The first hostile table, which has variants, is matched apart.
constexpr std::array<HostileTable, 4> SF_HOSTILE_TABLES{{
    {12, 3, 1, {{{1, 5, 5}, {1, 4, 4}, {1, 1, 6}}}},
    {12, 1, 12, {{{1, 1, 6}, {6, 40, 69}, {1, 6, 5}}}},
    {12, 1, 12, {{{1, 4, 5}, {1, 1, 4}, {6, 15, 10}}}},
    {12, 1, 12, {{{1, 4, 5}, {6, 40, 7}, {1, 1, 7}}}},
}};

// The rows must agree in number, order and content; the same three rows in another order do not
// match.
bool sf_hostile_match(const EntityInitializerSpec& t, const HostileTable& h) {
  return t.state_policy == h.policy && t.raw_dword_at_0x11c == h.second && t.raw_dword_at_0x124 == h.third &&
         std::ranges::equal(t.behavior_choices, h.rows);
}

// The first hostile table: third word 1 or 63, and a first row of weight 3 or 5.
bool sf_first_hostile_match(const EntityInitializerSpec& t) {
  if (t.state_policy != 4 || t.raw_dword_at_0x11c != 1 || (t.raw_dword_at_0x124 != 1 && t.raw_dword_at_0x124 != 63)) {
    return false;
  }
  const auto& rows = t.behavior_choices;
  // The size is tested first because the row accesses after it rely on there being three rows.
  return rows.size() == 3 && rows[0].weight_rule == 1 && (rows[0].weight == 3 || rows[0].weight == 5) &&
         rows[0].behavior_class_id == 5 && rows[1] == BehaviorChoice{2, 6, 10} && rows[2] == BehaviorChoice{1, 1, 6};
}

// A non-zero request wins over the type's default: request 7 with default 12 gives 7, request 0
// gives 12, and two zeros leave the slot empty.
std::optional<std::uint16_t> sf_slot_of(std::uint32_t requested, std::uint16_t default_model) {
  const std::uint32_t id = requested != 0 ? requested : default_model;
  if (id == 0) return std::nullopt;
  return static_cast<std::uint16_t>(id);
}

// The high bytes of x and z pick the cell, x being the major index: x 0x1234 and z 0x5678 give 18
// * 256 + 86 = 4694. A cell beyond the grid's end counts as not infected.
bool sf_cell_infected(const qel_formats::terrain::TerrainGrid& terrain, std::uint16_t x, std::uint16_t z) {
  const std::size_t index = std::size_t{static_cast<std::uint8_t>(x >> 8)} * 256 + static_cast<std::uint8_t>(z >> 8);
  return index < terrain.cells.size() && (terrain.cells[index][2] & 0x10) != 0;
}

// An unresolved context counts as unset, just like one known to be empty, but a task in any slot
// is enough to make the answer false.
bool sf_behaviour_unset(const Entity& e) {
  const auto* context = e.behavior_context.known_value();
  if (context != nullptr && *context) return false;
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (e.actor_tasks.task_in_slot(slot)) return false;
  }
  return true;
}

}  // namespace

// The three shark types are in this list as well, so a test for a fish type also lets sharks
// through.
bool is_fish_type(std::uint32_t t) {
  switch (t) {
    case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 37: case 62: case 117: case 124: return true;
    default: return false;
  }
}

bool is_shark_type(std::uint32_t t) { return t == 21 || t == 25 || t == 37; }

bool carries_fish_record(const entity::Entity& e) { return e.fish.has_value() || e.fish_runtime.has_value(); }

// D and F are required, and A, C, O, G to J and L to N are barred. Without E, K is barred too and
// B is optional; with E, B is required and K is optional. K therefore never appears without both E
// and B.
bool is_fish_topology(const CommonMoverComponentTopology& t) {
  if (t.sub_a || t.sub_c || t.sub_o || !t.sub_d || !t.sub_f) return false;
  const bool g_to_j = t.sub_g || t.sub_h || t.sub_i || t.sub_j;
  const bool l_to_n = t.sub_l || t.sub_m || t.sub_n;
  if (!t.sub_e) return !g_to_j && !t.sub_k && !l_to_n;
  return t.sub_b && !g_to_j && !l_to_n;
}

// Keeps three answers apart: an unresolved emitter stays unresolved, an emitter known to be absent
// gives a known empty value, and a present one gives the descriptor. The metadata check refuses
// the first but accepts the second for a type without Sub-E.
entity_collision_state::RetailOptional<SubEDescriptor> sub_e_descriptor(const EntityTypeRuntimeMetadata& m) {
  using Result = entity_collision_state::RetailOptional<SubEDescriptor>;
  const auto* emitter = m.projectile_emitter.known_value();
  if (emitter == nullptr) return {};
  if (!emitter->has_value()) return Result::known(std::nullopt);
  const auto gun = emitter_descriptor::EmitterFields::from(**emitter);
  return Result::known(SubEDescriptor{gun.method, gun.fire_sound});
}

bool is_hostile_row(const EntityInitializerSpec& table) {
  return sf_first_hostile_match(table) ||
         std::ranges::any_of(SF_HOSTILE_TABLES, [&](const HostileTable& h) { return sf_hostile_match(table, h); });
}

// Reads the metadata without changing it, and stops at the first rule that fails. Later code leans
// on it: publication dereferences the initializer and the swimming payload without testing them
// again.
bool authenticate_metadata(const EntityTypeRuntimeMetadata& m) {
  // 1. The table, the swimming and the topology; the descriptors resolved.
  const auto* topology = m.topology.known_value();
  const auto* swimming = m.sub_f.known_value();
  const auto* sub_b = m.lateral_correction.known_value();
  const auto* payloads = m.gkl_payloads.known_value();
  const auto* steering = m.steering.known_value();
  const auto gun = sub_e_descriptor(m);
  const auto* sub_e = gun.known_value();
  // The swimming must be present, whereas Sub-B, Sub-E and the payloads need only be resolved:
  // whether they may be absent is settled against the topology next.
  if (!m.initializer || swimming == nullptr || !*swimming || topology == nullptr || sub_b == nullptr ||
      sub_e == nullptr || payloads == nullptr) {
    return false;
  }
  // 2. and 3. The shape, and each component's descriptor exactly when the
  // topology names it.
  const CommonMoverComponentTopology& t = *topology;
  if (!is_fish_topology(t) || t.sub_b != sub_b->has_value() || t.sub_e != sub_e->has_value()) return false;
  if (t.sub_k != payloads->sub_k.has_value()) return false;
  if (payloads->sub_k) {
    // The K payload packs two variable numbers, the first in the low byte and the second above it,
    // both counted from 1. With three variables 0x0302 gives 2 and 3 and passes, while 0x0402
    // fails because 4 is past the count.
    const std::uint32_t first = *payloads->sub_k & 0xFFu;
    const std::uint32_t second = *payloads->sub_k >> 8;
    if (first == 0 || second == 0 || first > m.model_variable_count || second > m.model_variable_count) return false;
  }
  // 4. The steering.
  if (steering == nullptr || !*steering) return false;
  // 5. A peaceful table schools and only wanders.
  const EntityInitializerSpec& table = *m.initializer;
  // A hostile table was matched whole, policy included, so the policy and row rules here apply to
  // the other tables alone. A table without rows passes the row test.
  if (!is_hostile_row(table)) {
    if (table.state_policy != SF_SCHOOL_POLICY && table.state_policy != SF_SCHOOL_ENVIRONMENT_POLICY) return false;
    const bool plain = std::ranges::all_of(table.behavior_choices, [](const BehaviorChoice& c) {
      return c.weight_rule == 1 && (c.behavior_class_id == 5 || c.behavior_class_id == 6 || c.behavior_class_id == 13);
    });
    if (!plain) return false;
  }
  // 6. The model variables the swimming waves.
  if (m.model_variable_count >= SF_MODEL_VARIABLE_LIMIT) return false;
  const auto& f = **swimming;
  // Six bindings: the byte at 0x06 and the first five of the bytes that follow. The sixth of those
  // is not a binding but a mode, checked apart below. Zero is accepted here, unlike in the K
  // payload.
  std::array<std::uint8_t, 6> bindings{f.raw_byte_at_0x06};
  std::copy_n(f.raw_bytes_at_0x07.begin(), 5, bindings.begin() + 1);
  const bool bound = std::ranges::all_of(
      bindings, [&](std::uint8_t b) { return b < SF_BINDING_LIMIT && b <= m.model_variable_count; });
  return bound && f.raw_bytes_at_0x07[5] <= SF_HIGHEST_MODE;
}

bool allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
  const Entity* e = manager.find_entity(id);
  if (e == nullptr || !e->fish_runtime || e->live != 1) return false;
  const SharedFishRuntime& r = *e->fish_runtime;
  // An entity without a handle yields an empty identity, which matches a record that was also
  // published without one.
  const std::optional<std::uint64_t> identity =
      e->allocation_handle ? std::optional<std::uint64_t>(*e->allocation_handle) : std::nullopt;
  // The last comparison ties the record to the actor lease seen at publication, so a record from
  // an earlier lease of the same id fails. Changing the type or a model slot after publication
  // fails as well.
  return is_fish_type(e->entity_type) && e->entity_type == r.entity_type && identity == r.allocation_identity &&
         e->model_slots == r.model_slots && r.observation_id == id && r.observation_key == manager.actor_lease(id);
}

std::string debug_text(const SharedFishError& error) {
  static constexpr std::string_view NAMES[] = {"Allocation", "Metadata", "AlreadyPublished", "Graph", "Runtime"};
  // The name is looked up by the enum's numeric value, so the names must keep the order of Kind. A
  // Runtime error also shows its message, as in Runtime("constructor terrain").
  const std::string_view name = NAMES[static_cast<std::size_t>(error.kind)];
  if (error.kind != Kind::Runtime) return std::string(name);
  return std::string(name) + "(\"" + std::string(error.message) + "\")";
}

// Steps 1 to 6 refuse without touching the entity. Writing starts at step 7, so a Graph failure in
// step 11 returns with the state, place and record already set.
std::expected<void, SharedFishError> publish_authored_fish(const FishCreationRecord& c,
                                                           qel_formats::world_random::WorldRandom& random) {
  const EntityTypeRuntimeMetadata& m = c.metadata;
  Entity& e = c.entity;
  // 1. The type.
  if (!authenticate_metadata(m)) return sf_fail(Kind::Metadata);
  // 2. and 3. The models asked for, and the entity the construction built.
  std::array<std::optional<std::uint16_t>, 4> slots{};
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = sf_slot_of(c.requested_models[i], m.model_slots[i]);
  const std::optional<std::uint64_t> identity =
      e.allocation_handle ? std::optional<std::uint64_t>(*e.allocation_handle) : std::nullopt;
  // The slots worked out above must equal those the construction gave the entity; here they are
  // compared, not assigned.
  if (e.live != 1 || !is_fish_type(e.entity_type) || e.entity_type != c.entity_type || e.id != c.observation_id ||
      identity != c.identity || e.model_slots != slots || e.capability_flags != m.capability_flags || !c.fresh) {
    return sf_fail(Kind::Allocation);
  }
  // 4. Never published.
  if (e.fish_runtime || !sf_behaviour_unset(e)) return sf_fail(Kind::AlreadyPublished);
  // 5. The steering and the bits asked for.
  const auto* steering = m.steering.known_value();
  // The steering given for this creation must equal the type's own. A request may carry 0x200000
  // or 0x400000, but one for 0x2000 is refused, so a caller cannot ask for infection directly.
  if (steering == nullptr || !*steering || **steering != c.steering || (c.requested_bits & ~SF_REQUESTABLE_BITS) != 0) {
    return sf_fail(Kind::Metadata);
  }
  // 6. The terrain.
  if (c.terrain == nullptr) return std::unexpected(SharedFishError{Kind::Runtime, "constructor terrain"});

  // 7. The state word.
  const auto [x, y, z] = c.position_raw;
  // On an infected cell with no request and no extra word this gives 0x607A801; a non-zero extra
  // word makes it 0x707A801.
  std::uint32_t state = SF_COMPOSED_STATE | c.requested_bits |
                        (sf_cell_infected(*c.terrain, x, z) ? SF_INFECTED_BIT : 0u) |
                        (c.extra_word != 0 ? SF_EXTRA_WORD_BIT : 0u);
  const entity_behavior::StatePolicyBits policy = entity_behavior::translate_state_policy(m.initializer->state_policy);
  // The policy comes last and so can override the bits composed above. It clears before it sets,
  // so a bit named in both ends up set.
  state = (state & ~policy.clear) | policy.set;
  e.state_flags = {state, 0xFFFFFFFFu};
  // 8. The model of its state; a frame clock that starts at zero.
  const std::size_t slot = ((state & SF_INFECTED_BIT) != 0 ? 2u : 0u) + ((state & SF_DYING_BIT) != 0 ? 1u : 0u);
  e.active_model = e.model_slots[slot];
  e.pending_callback_mass = {};
  e.scheduler_clock = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_mode = {.tag = 0, .unit_step = 0};
  // 9. The swimming and the place.
  const auto swimming = common_mover::sub_f::SubFSwimmingRuntime::construct(
      common_mover::sub_f::SubFSwimmingDescriptor::from_payload(**m.sub_f.known_value()), random);
  e.set_position_raw(entity::RawPosition{x, static_cast<std::int16_t>(y), z}.packed());
  // 10. The record.
  SharedFishRuntime record;
  record.allocation_identity = identity;
  record.model_slots = e.model_slots;
  record.swimming = swimming;
  const auto gun = sub_e_descriptor(m);
  if (const auto* known = gun.known_value(); known != nullptr && known->has_value()) {
    record.sub_e = SharedFishSubE{(*known)->parameter, (*known)->second_parameter, {}, 0};
  }
  record.observation_key = c.observation_key;
  record.observation_id = c.observation_id;
  record.sub_d_runtime = c.sub_d_runtime;
  record.sub_d_owner = c.sub_d_owner;
  record.entity_type = c.entity_type;
  // The same 16-bit words as the position, read as signed: an x of 0x9000 is kept as -28672.
  record.home_position_raw = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(z)};
  // Stored before the first behaviour is chosen, so the selection steps below work on an entity
  // that already carries its record. The local copy is not used after this.
  e.fish_runtime = record;

  // 11. The first behaviour.
  const auto rules = shared_fish_tasks::FishRules::evaluate(e, c.entities, c.game_tick);
  if (!rules) return sf_fail(Kind::Graph);
  const auto drawn = shared_fish_tasks::select_behavior(m, rules->player_nearby, rules->under_attack, random);
  if (!drawn) return sf_fail(Kind::Graph);
  const auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*drawn->program);
  if (!context) return sf_fail(Kind::Graph);
  if (!shared_fish_tasks::publish_selection_with(e, m, *drawn->program, *context, random).ok()) {
    return sf_fail(Kind::Graph);
  }
  // 12. The program chosen, the basis.
  e.initial_behavior = entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection>::known(
      entity_behavior::BehaviorSelection{drawn->index, drawn->program});
  // The heading is converted from radians, while attitude already holds two angle words:
  // 0x00201000 gives 0x1000 from its low half and 0x0020 from its high half.
  e.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(e.heading),
                                                     static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  // The flee step refuses a fish with a non-zero value here as having a physical basis.
  e.physical_body_matrix = 0;
  // The mask is read again because the entity has been through the behaviour's publication since
  // step 7. Value bits outside the mask are dropped, then the basis bit is set in both words.
  const std::uint32_t mask = e.state_flags.known_mask;
  e.state_flags.known_mask = mask | SF_BASIS_BIT;
  e.state_flags.value = (e.state_flags.value & mask) | SF_BASIS_BIT;
  return {};
}

}  // namespace qel_game::shared_fish
