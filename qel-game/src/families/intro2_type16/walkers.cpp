/*
 * Checks that a walker's metadata, input and freshly built storage are what its type expects, and
 * gives it its first behaviour. The predicates only read and answer yes or no. publish_birth
 * settles the position, gathers evidence about the surroundings, draws twice, weighs the rows and
 * only then writes to the entity. A refused birth therefore leaves the entity unwritten, though a
 * refusal at the choice has already spent both draws.
 */
#include "qel_game/families/intro2_type16/walkers.hpp"

#include <algorithm>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_formats/bytes.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/common/ground_family_checks.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/native_ground_actor/publication.hpp"

namespace qel_game::intro2_type16 {

std::string_view debug_name(Intro2Type16Error error) {
  // The error's number is the index, so the names must stand in the enum's order and a new error
  // needs its name here.
  static constexpr std::string_view NAMES[] = {"Identity", "Metadata",      "AlreadyPublished", "ComponentStorage",
                                               "Prefix",   "NearbyEvidence", "Selection"};
  return NAMES[static_cast<std::size_t>(error)];
}

}  // namespace qel_game::intro2_type16

namespace qel_game::intro2_type16::walkers {

namespace {

namespace gla = guard_location_owner::acquisition;
using entity_collision_state::RetailRuntimeValue;

constexpr std::int32_t FULL_DRIVE = 100;

// Unresolved and known-absent both come back as null, so a caller that must tell them apart, as
// sub_j_holds does, asks known_value itself. The pointer leads into `value` and lasts no longer
// than it.
template <class T>
const T* present(const ecs::RetailOptional<T>& value) {
  const auto* known = value.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// A record is read as two 32-bit words at 0 and 4, vertex words at 8, 10 and 12, a zero word at 14
// and neighbour bytes at 16 to 19, so it must reach 20 bytes.
bool frames_hold(const WalkerRecord& r, const ecs::EntityTypeRuntimeMetadata& m) {
  namespace b = qel_formats::bytes;
  const auto* h = present(m.sub_h_descriptor);
  // The count is tested before any frame, so no index passes the rows' end.
  if (h == nullptr || h->completion_sound != 0 || h->records.size() != r.frames.size()) return false;
  for (std::size_t i = 0; i < h->records.size(); ++i) {
    const std::span<const std::uint8_t> d = h->records[i];
    const LimbFrame& f = r.frames[i];
    if (b::load_u32(d, 0) != r.frame_first_word || b::load_u32(d, 4) != r.frame_second_word) return false;
    for (std::size_t k = 0; k < 3; ++k) {
      if (b::load_u16(d, 8 + 2 * k) != f.vertices[k]) return false;
    }
    if (b::load_u16(d, 14) != 0) return false;
    for (std::size_t k = 0; k < 4; ++k) {
      if (d[16 + k] != f.neighbours[k]) return false;
    }
  }
  return true;
}

// The carrying slot of types 16/128: 1, then the words 0, 10 and 110.
constexpr ecs::SubJAttachmentSlot CARRY_SLOT{1, {0, 0, 10, 0, 110, 0}};

// An unresolved Sub-J fails even for a type without one: its absence has to be known. A carrying
// type needs exactly one slot, equal to CARRY_SLOT.
bool sub_j_holds(const WalkerRecord& r, const ecs::EntityTypeRuntimeMetadata& m) {
  const auto* known = m.sub_j.known_value();
  if (known == nullptr) return false;
  if (!r.has_sub_j) return !known->has_value();
  if (!known->has_value()) return false;
  const ecs::SubJAttachmentDescriptor& j = **known;
  return j.raw_byte_at_0x01 == 0 && j.attachment_slots.size() == 1 && j.attachment_slots.front() == CARRY_SLOT;
}

}  // namespace

// Halves are packed low one first: h[0] = 0x0001 and h[1] = 0x0002 give the word 0x00020001.
qel_formats::collision::ProjectileEmitterDescriptor emitter_record(std::uint32_t w0, std::uint32_t w4,
                                                                   const std::array<std::uint16_t, 6>& h) {
  qel_formats::collision::ProjectileEmitterDescriptor e;
  e.words = {w0, w4, h[0] | (std::uint32_t{h[1]} << 16), h[2] | (std::uint32_t{h[3]} << 16),
             h[4] | (std::uint32_t{h[5]} << 16), 0, 0};
  return e;
}

// Components not named here stay false, and metadata_matches compares the whole topology, so a
// component too many refuses just like a missing one.
ecs::CommonMoverComponentTopology walker_topology(bool has_sub_j) {
  ecs::CommonMoverComponentTopology t{};
  t.sub_a = t.sub_b = t.sub_c = t.sub_d = t.sub_e = t.sub_h = true;
  t.sub_j = has_sub_j;
  return t;
}

bool metadata_matches(const WalkerRecord& r, const ecs::EntityTypeRuntimeMetadata& m) {
  // 1. Rows, limb frames and carrying slot resolved, the frames present.
  if (!m.initializer || m.sub_h_descriptor.is_unresolved() || m.sub_j.is_unresolved()) return false;
  // A frame descriptor known to be absent passes the unresolved test above and is refused here. A
  // known-absent Sub-J may go on, since sub_j_holds weighs it against the record.
  if (present(m.sub_h_descriptor) == nullptr) return false;
  // 2. and 3. The descriptor words, mass 100 and class word 8.
  if (!std::ranges::all_of(m.model_slots, [&](std::uint16_t w) { return w == r.descriptor; })) return false;
  if (m.mass != 100 || m.capability_flags != 8) return false;
  // 4. and 5. The topology and the sub-records, byte for byte.
  const auto* topology = m.topology.known_value();
  if (topology == nullptr || *topology != walker_topology(r.has_sub_j)) return false;
  const auto* a = present(m.propulsion);
  const auto* b = present(m.lateral_correction);
  const auto* c = present(m.lift);
  const auto* d = present(m.steering);
  const auto* e = present(m.projectile_emitter);
  if (a == nullptr || *a != r.sub_a || b == nullptr || *b != r.sub_b || c == nullptr || *c != r.sub_c ||
      d == nullptr || *d != r.sub_d || e == nullptr || *e != r.emitter) {
    return false;
  }
  // 6. The word at 0xA2.
  const auto* a2 = m.raw_word_at_0xa2.known_value();
  if (a2 == nullptr || *a2 != 0) return false;
  // 7. The initializer words and the evaluator rows.
  const ecs::EntityInitializerSpec& init = *m.initializer;
  if (init.state_policy != r.flags_at_0xc0 || init.raw_dword_at_0xc8 != r.query_radius_raw ||
      init.raw_dword_at_0xcc != r.word_at_0xcc || init.raw_dword_at_0x11c != r.word_at_0x11c ||
      init.raw_dword_at_0x124 != r.word_at_0x124 || !std::ranges::equal(init.behavior_choices, r.rows)) {
    return false;
  }
  // 8. and 9. The limb frames and the carrying slot.
  return frames_hold(r, m) && sub_j_holds(r, m);
}

std::optional<std::uint64_t> spawn_seed(const entity::Entity& e) { return ground_family_checks::spawn_index_of(e); }

bool descriptor_words_are(const entity::Entity& e, std::uint16_t descriptor) {
  return ground_family_checks::descriptor_words_are(e, descriptor);
}

// Heading first, then the low and high halves of the attitude: 0x00020001 gives 1 and 2.
// authored_record_holds compares the result with the input's pose, so the order must match.
std::array<std::uint16_t, 3> angle_words(const entity::Entity& e) {
  return {hover::saturating_heading_word_from_radians(e.heading), static_cast<std::uint16_t>(e.attitude),
          static_cast<std::uint16_t>(e.attitude >> 16)};
}

bool authored_record_holds(const ground_family_birth::GroundConstructorInput& in, std::uint16_t descriptor) {
  const entity::Entity& e = in.entity;
  if (e.live != 1 || e.entity_type != in.entity_type || e.id != in.entity_id) return false;
  if (!descriptor_words_are(e, descriptor) ||
      !std::ranges::all_of(in.descriptor_words, [&](std::uint32_t w) { return w == 0 || w == descriptor; })) {
    return false;
  }
  return angle_words(e) == in.pose && in.plain;
}

// A selection or context whose value is unresolved does not count as published; only one known to
// be present refuses. A task in any of the three slots refuses too.
bool unpublished(const entity::Entity& e, bool has_record) {
  if (has_record) return false;
  if (const auto* chosen = e.initial_behavior.known_value(); chosen != nullptr && chosen->has_value()) return false;
  if (const auto* context = e.behavior_context.known_value(); context != nullptr && context->has_value()) return false;
  using actor_task_owner::ActorTaskSlot;
  return std::ranges::none_of(std::array{ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary},
                              [&](ActorTaskSlot slot) { return e.actor_task_state(slot) != nullptr; });
}

// Unresolved storage fails throughout. A carrying type needs its Sub-J present with no ids yet and
// one authored slot; the others need it known to be absent.
bool constructed_storage_holds(const entity::Entity& e, std::size_t frames, bool carrying, std::int32_t range,
                               std::uint16_t filter) {
  if (e.checked_hit.last_hit_tick != 0) return false;
  const auto* drive = present(e.propulsion_runtime);
  if (drive == nullptr || drive->drive_scale_percent != FULL_DRIVE) return false;
  const auto* chain = present(e.sub_h_runtime);
  if (chain == nullptr || chain->nodes.size() != frames) return false;
  const auto* sub_j = e.sub_j_runtime.known_value();
  if (sub_j == nullptr) return false;
  if (carrying) {
    if (!*sub_j || !(*sub_j)->ids.empty() || (*sub_j)->authored_slots != 1) return false;
  } else if (sub_j->has_value()) {
    return false;
  }
  const auto* axis = e.actor_common_axis.known_value();
  return axis != nullptr && axis->strict_axis_limit_raw == range && axis->raw_word_at_0x04 == filter;
}

// Spawn indices in the prefix must rise strictly and stay below `own`; entities without one are
// passed over. With own = 7, the indices 2, none, 5 hold, while 2, 5, 5 fails on the repeat and 2,
// 7 on reaching own. Without an own index, a listed entity that has one refuses. An empty prefix
// holds.
bool prefix_holds(std::span<const entity::Entity> prefix, std::uint32_t id, std::optional<std::uint64_t> own) {
  std::optional<std::uint64_t> previous;
  for (const entity::Entity& listed : prefix) {
    if (listed.id == id) return false;
    const std::optional<std::uint64_t> seed = spawn_seed(listed);
    if (seed && (!own || *seed >= *own)) return false;
    if (previous && seed && !(*previous < *seed)) return false;
    if (seed) previous = seed;
  }
  return true;
}

// Returns the first row whose running sum passes the scaled draw. Weights 30, 0, 70 with draw
// 0x8000 give total 100, roll 50 and sums 30, 30, 100, so row 2. A zero or negative weight adds
// nothing, so its row is never picked; with no positive weight there is no row.
std::optional<std::size_t> weighted_row(std::span<const std::int32_t> weights, std::uint16_t draw) {
  std::uint32_t total = 0;
  for (const std::int32_t w : weights) total += static_cast<std::uint32_t>(std::max(w, 0));
  if (total == 0) return std::nullopt;
  // The draw is below 65536, so the roll stays below the total. The 32-bit product has room for
  // totals up to 65537.
  const std::uint32_t roll = (std::uint32_t{draw} * total) >> 16;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    sum += static_cast<std::uint32_t>(std::max(weights[i], 0));
    if (sum > roll) return i;
  }
  return std::nullopt;
}

// False means the fallback was published instead of the program's own first behaviour;
// publish_birth reports that as fell_back and the birth still succeeds.
bool publish_initial_style(entity::Entity& actor, const ecs::EntityTypeRuntimeMetadata& metadata,
                           const entity_behavior::BehaviorProgram& program,
                           const entity_behavior::BehaviorContextRuntime& context, std::uint32_t acquisition_filter,
                           qel_formats::world_random::WorldRandom& random) {
  namespace pub = native_ground_actor::publication;
  // Defecate Morbex's terrain task lives as long as the type's word at 0xA2.
  const pub::RootClassType type{metadata, metadata.raw_word_at_0xa2};
  if (pub::publish_shared_root_class(actor, type, program, context, acquisition_filter, random)) return true;
  actor.publish_behavior_initializer_failure_fallback(context);
  return false;
}

}  // namespace qel_game::intro2_type16::walkers

namespace qel_game::intro2_type16 {

// Rebuilds the steering cache from the block's bytes. Each row takes four, lowest first, so the
// hex bytes 34 12 00 00 become 0x1234; the stagger counter follows at 32 and the origin at 33.
WalkerSteering steering_from(const MoverBlock& block, common_mover::sub_d::GenericSubDClassifierOrigin::Kind first_query) {
  WalkerSteering steering;
  common_mover::sub_d::GenericSubDClassifierCache& cache = steering.owner.emplace().cache;
  for (std::size_t row = 0; row < cache.rows.size(); ++row) {
    cache.rows[row] = std::uint32_t{block[4 * row]} | std::uint32_t{block[4 * row + 1]} << 8 |
                      std::uint32_t{block[4 * row + 2]} << 16 | std::uint32_t{block[4 * row + 3]} << 24;
  }
  cache.stagger_counter = block[32];
  // Zero means the block names no origin, so the caller's first_query stands in.
  cache.origin.kind =
      block[33] != 0 ? static_cast<common_mover::sub_d::GenericSubDClassifierOrigin::Kind>(block[33]) : first_query;
  return steering;
}

}  // namespace qel_game::intro2_type16

namespace qel_game::intro2_type16::walkers {

void commit_surface_bits(entity::Entity& e, std::uint32_t surface_bits) {
  // Marked known first, because the value is then masked with known_mask: bits not known before
  // would otherwise be cleared again. `surface_bits` should hold only bits of SURFACE_BITS, or it
  // would also set other known flags.
  e.state_flags.known_mask |= SURFACE_BITS;
  e.state_flags.value = ((e.state_flags.value & ~SURFACE_BITS) | surface_bits) & e.state_flags.known_mask;
}

void make_birth_storage(entity::Entity& e, std::uint32_t entity_type) {
  e.actor_tasks.make_room();
  switch (entity_type) {
    case 16:
    case 128: qel_core::RecycledBoxStorage<Intro2Type16Runtime>::keep_one_ready(); break;
    case 58: qel_core::RecycledBoxStorage<intro2_type58::Intro2Type58Runtime>::keep_one_ready(); break;
    case 94: qel_core::RecycledBoxStorage<intro2_type94::Intro2Type94Runtime>::keep_one_ready(); break;
    default: break;
  }
}

// A fresh limb chain in the storage the old one held.
static void renew_walker_limb_chain(sub_h_external_frame::SubHRuntimeState& chain, std::size_t frames, bool spare_flag) {
  // assign overwrites every node even when the count is unchanged; a resize would let old limb
  // state through.
  chain.nodes.assign(frames, sub_h_external_frame::SubHChainNode{});
  chain.extra_entries.clear();
  chain.cursor = 0;
  chain.enabled = true;
  chain.spare_flag = spare_flag;
  chain.completion_cues.clear();
}

std::expected<BirthReport, BirthRefused> publish_birth(const BirthInput& in, const BirthRule& rule,
                                                       RecordInstaller install, const void* record,
                                                       qel_formats::world_random::WorldRandom& random) {
  entity::Entity& e = in.entity;
  const ecs::EntityTypeRuntimeMetadata& m = in.metadata;
  if (!m.initializer) return std::unexpected(BirthRefused{BirthRefusal::Metadata});
  // 2. The place: on the ground under the constructor's rule.
  std::uint64_t position = in.position_raw;
  // Placement starts from the entity's own position; in.position_raw counts only when the rule
  // does not place. A missing grid or a place not found refuses as Metadata.
  if (rule.places_on_terrain) {
    if (in.terrain == nullptr) return std::unexpected(BirthRefused{BirthRefusal::Metadata});
    const terrain_queries::GridTerrain queries(*in.terrain);
    const std::optional<entity::RawPosition> placed =
        entity_initializer::constructor_position_raw(m, e.position_raw(), queries, false, 0);
    if (!placed) return std::unexpected(BirthRefused{BirthRefusal::Metadata});
    position = placed->packed();
  }
  // 3. and 4. Who stands about: the live listed entities, asked in order
  // (births run on the main thread; the list's storage is kept between them).
  thread_local std::vector<gla::GuardLocationEntityRef> candidates;
  live_candidates(in.entities, candidates);
  // The entity keeps its old position until step 9, so its reference is given the settled one by
  // hand and the queries ask about where it will stand. The packed value holds three 16-bit
  // coordinates from the lowest bits up.
  gla::GuardLocationEntityRef own = gla::guard_location_entity_ref(e);
  own.position_raw = {static_cast<std::uint16_t>(position), static_cast<std::uint16_t>(position >> 16),
                      static_cast<std::uint16_t>(position >> 32)};
  BirthReport report;
  for (std::size_t q = 0; q < rule.evidence.size(); ++q) {
    if (rule.evidence[q] == Evidence::Furniture) {
      report.evidence[q] = in.furniture_near != nullptr && in.furniture_near(in.furniture_level, position, rule.ranges[q]);
      continue;
    }
    const std::uint32_t kinds = rule.evidence[q] == Evidence::People ? PEOPLE_KINDS : PLAYER_KINDS;
    const gla::GuardLocationSelection found =
        gla::select_guard_location_candidate({&own, candidates, {rule.ranges[q], kinds}});
    // An error refuses the birth, while a success without a candidate merely records false.
    if (!found) return std::unexpected(BirthRefused{BirthRefusal::NearbyEvidence});
    report.evidence[q] = found->has_value();
  }
  // 5. The limb chain: a fresh one, written at step 9.
  if (rule.limb_frames > sub_h_external_frame::MAX_CHAIN_RECORDS) {
    return std::unexpected(BirthRefused{BirthRefusal::Metadata});
  }
  const auto* drive = present(m.propulsion);
  // metadata_matches demands this record, so metadata that passed it does not reach the stop.
  if (drive == nullptr) qel_core::fatal_stop("internal error: entered unreachable code");
  // 6. Two draws: the speed from the first, the choice from the second.
  const std::uint32_t s1 = random.next();
  const std::uint32_t s2 = random.next();
  const auto draw = static_cast<std::uint16_t>(s2 >> 16);
  // 7. The weighted choice over the birth's rows.
  std::array<std::int32_t, 5> weights{};
  for (std::size_t i = 0; i < rule.rows.size() && i < weights.size(); ++i) {
    const std::optional<std::uint8_t> needs = rule.row_evidence[i];
    // A row whose evidence was not found weighs 0 and the rest share the whole draw range: rows of
    // 60 and 40, the second lacking its evidence, become 60 and 0, and the first is certain.
    weights[i] = !needs || report.evidence[*needs] ? rule.rows[i].weight : 0;
  }
  const std::optional<std::size_t> row = weighted_row(std::span(weights).first(rule.rows.size()), draw);
  // 8. The program and its context.
  const entity_behavior::BehaviorProgram* program =
      row ? entity_behavior::behavior_program(rule.rows[*row].behavior_class_id) : nullptr;
  std::optional<entity_behavior::BehaviorContextRuntime> context;
  if (program != nullptr) context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  // Three failures meet here: no row with a positive weight, no program for the row's class, or no
  // context from the program.
  if (!context) return std::unexpected(BirthRefused{BirthRefusal::Selection, draw});
  // 9. The writes: place, drive, chain, record, callback word, selection.
  e.set_position_raw(position);
  const std::int32_t base = static_cast<std::int16_t>(drive->target_speed_base_raw);
  // The top byte of s1 adds from nothing to just under a tenth: base 1000 with byte 128 gives 1000
  // + 128000 / 2560 = 1050, and with 255 gives 1099. The division truncates, so a base of 10 gains
  // nothing.
  const std::int32_t speed = base + (base * static_cast<std::int32_t>((s1 >> 24) & 0xFF)) / 2560;
  e.propulsion_runtime = ecs::RetailOptional<entity::SubAPropulsionRuntime>::known(
      entity::SubAPropulsionRuntime{.target_speed_raw = RetailRuntimeValue<std::int32_t>::known(speed),
                                    .direction_multiplier = 1.0f,
                                    .drive_scale_percent = FULL_DRIVE,
                                    .phase = entity::sub_a_phase::CONSTRUCTED});
  // The chain its construction left is renewed in its own storage.
  std::optional<sub_h_external_frame::SubHRuntimeState>* chain = e.sub_h_runtime.known_value();
  if (chain == nullptr || !*chain) {
    e.sub_h_runtime = ecs::RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(
        sub_h_external_frame::SubHRuntimeState{});
    // Fetched again, because the earlier pointer may have been null.
    chain = e.sub_h_runtime.known_value();
  }
  renew_walker_limb_chain(**chain, rule.limb_frames, rule.spare_flag);
  install(e, record);
  e.effective_flags = RetailRuntimeValue<std::uint32_t>::known(rule.environment_flags);
  // The index is shifted by the rule's offset: row 1 with offset 2 is stored, and reported below,
  // as 3.
  e.initial_behavior = ecs::RetailOptional<entity_behavior::BehaviorSelection>::known(
      entity_behavior::BehaviorSelection{*row + rule.row_offset, program});
  // 10. The first behaviour.
  report.program = program;
  report.row = *row + rule.row_offset;
  report.draw = draw;
  // Comes after the writes, since the publisher works on the entity as it now stands and takes the
  // generator on from the two draws above.
  report.fell_back = !publish_initial_style(e, m, *program, *context, rule.acquisition_filter, random);
  return report;
}

// Keeps the order of `entities` and drops those whose live is not 1. clear leaves the capacity in
// place, so a list that has grown large enough is refilled without allocating.
void live_candidates(std::span<const entity::Entity> entities, std::vector<gla::GuardLocationEntityRef>& list) {
  list.clear();
  list.reserve(entities.size());
  for (const entity::Entity& other : entities) {
    if (other.live == 1) list.push_back(gla::guard_location_entity_ref(other));
  }
}

}  // namespace qel_game::intro2_type16::walkers
