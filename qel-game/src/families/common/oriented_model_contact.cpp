#include "qel_game/families/common/oriented_model_contact.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_formats/models/collision_variables.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache/collision_pool.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/oriented_model_contact_memo.hpp"

namespace qel_game::oriented_model_contact {

namespace fm = qel_formats::fixed_math;
namespace qm = qel_formats::models;
using active_pair::NarrowPhaseResult;
using entity_collision_state::RetailRuntimeValue;

namespace {

// The power-up's pair routine: the player's resolution never takes a power-up.
constexpr std::uint32_t POWER_UP_PAIR_ROUTINE = 0x425AF0;
constexpr std::uint32_t TYPE29_MOBBER = 29;
constexpr std::uint32_t TYPE17_CAPTOR = 17;

std::array<std::int16_t, 3> packed_lanes(std::uint64_t packed) {
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(packed)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(packed >> 16)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(packed >> 32))};
}

qm::Mat3 orientation_f64(const PairOrientation& o) {
  qm::Mat3 m{};
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) m[r][c] = static_cast<double>(o[r][c]);
  return m;
}

// The routine of the entity's active style, when its pair routine is set.
std::optional<std::uint32_t> active_pair_routine(const entity::Entity& e) {
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !*context) return std::nullopt;
  const auto* style = (*context)->active_style.audited();
  if (style == nullptr) return std::nullopt;
  return style->pair_contact_callback_address;
}

bool carries_authenticated_weapon(const entity::EntityManager& store, const entity::Entity& x) {
  return x.entity_weapon && x.entity_weapon->owner_id == x.id && class49_death::allocation_authenticates(store, x.id);
}

}  // namespace

active_pair::CollisionRuntimeState pair_runtime_state(const entity::Entity& e) {
  active_pair::CollisionRuntimeState s;
  if (const auto* h = e.health_state.known_value()) s.health = RetailRuntimeValue<std::int32_t>::known(fm::wrap_cast<std::int32_t>(*h));
  if (const auto* b = e.shield_state.known_value()) {
    s.pre_health_buffer = RetailRuntimeValue<std::int32_t>::known(fm::wrap_cast<std::int32_t>(*b));
  }
  if (e.damage_profile) {
    s.damage_profile = RetailRuntimeValue<damage::DamageProfile>::known(damage::DamageProfile::from_words(*e.damage_profile));
  }
  s.subject_scan_gate = e.subject_scan_gate;
  s.recent_relation = e.attached_entity_handle;
  s.relation_age_micros = e.attachment_age_micros;
  s.checked_hit = e.checked_hit;
  return s;
}

namespace {

// The entity's active model as a pair body names it, and the cache's entry
// for it with its collision verdict (no entry when the cache holds none).
resource_cache::ResourceCache::CollisionModel take_active_model(const entity::Entity& e,
                                                                const resource_cache::ResourceCache& cache,
                                                                active_pair::ActivePairModel& out) {
  const std::uint64_t slot = active_pair::state_model_slot(e.state_flags).value_or(0);
  const std::uint64_t global = e.model_slots[slot].value_or(0);
  const resource_cache::ResourceCache::CollisionModel model = cache.global_collision_model(global);
  if (model.entry != nullptr) {
    out = {.resolved = true, .active_slot = slot, .global_id = global, .radius_raw = model.entry->collision_radius};
  } else {
    out = {.resolved = false, .active_slot = slot, .global_id = global};
  }
  return model;
}

// What the admission, the screen and the narrow phase read of a body: its
// state word, id, place and recent relation (the model is the caller's).
// Its health, damage and motion are left unread.
ActivePairBody screened_body(const entity::Entity& e) {
  ActivePairBody body;
  body.runtime.recent_relation = e.attached_entity_handle;
  body.runtime.relation_age_micros = e.attachment_age_micros;
  body.state = e.state_flags;
  body.id = e.id;
  body.position_raw = packed_lanes(e.position_raw());
  return body;
}

// The subject's part of that, with the prepared body's active model, state
// word value and scan gate.
ActivePairBody screened_subject_body(const entity::Entity& a, const ActivePairBody& prepared) {
  ActivePairBody body = screened_body(a);
  body.model = prepared.model;
  body.state.value = prepared.state.value;
  body.runtime.subject_scan_gate = prepared.runtime.subject_scan_gate;
  return body;
}

// The same as the screen reads them, the runtime values read in place: the
// entity's, and the prepared body's scan gate. A candidate's model is the
// caller's to set.
active_pair::PairScreenBody screen_of(const entity::Entity& e) {
  return {.model = {},
          .state = e.state_flags,
          .id = e.id,
          .position_raw = packed_lanes(e.position_raw()),
          .subject_scan_gate = &e.subject_scan_gate,
          .recent_relation = &e.attached_entity_handle,
          .relation_age_micros = &e.attachment_age_micros};
}

active_pair::PairScreenBody subject_screen_of(const entity::Entity& a, const ActivePairBody& prepared) {
  active_pair::PairScreenBody body = screen_of(a);
  body.model = prepared.model;
  body.state.value = prepared.state.value;
  body.subject_scan_gate = &prepared.runtime.subject_scan_gate;
  return body;
}

}  // namespace

ActivePairBody active_pair_body_from_entity(const entity::Entity& e, const resource_cache::ResourceCache& cache) {
  ActivePairBody body;
  take_active_model(e, cache, body.model);
  body.runtime = pair_runtime_state(e);
  body.state = e.state_flags;
  body.id = e.id;
  body.position_raw = packed_lanes(e.position_raw());
  body.velocity_raw = packed_lanes(e.velocity_raw());
  body.mass_raw = e.mass;
  return body;
}

PairOrientation pair_orientation_from_angles(float heading, std::uint16_t pitch_word, std::uint16_t roll_word) {
  constexpr float TURN = 2.0f * std::numbers::pi_v<float> / 65536.0f;
  const float quarter = std::numbers::pi_v<float> / 2.0f - heading;
  const float sh = std::cos(quarter);
  const float ch = std::sin(quarter);
  // A level body (no pitch, no roll) needs no sines: sin 0 is 0 and cos 0 is 1 exactly.
  const auto sine_cosine = [](std::uint16_t word) -> std::array<float, 2> {
    if (word == 0) return {0.0f, 1.0f};
    const float angle = static_cast<float>(word) * TURN;
    return {std::sin(angle), std::cos(angle)};
  };
  const auto [sp, cp] = sine_cosine(pitch_word);
  const auto [sr, cr] = sine_cosine(roll_word);
  return {{{sr * ch * sp + sh * cr, cr * ch * sp - sr * sh, ch * cp},
           {sr * cp, cr * cp, -sp},
           {sh * sp * sr - ch * cr, cr * sh * sp + ch * sr, sh * cp}}};
}

namespace {

// What the entity's orientation is built from: the stored basis while it
// follows an external frame (its pair state's frame word is set), else its
// heading and attitude words. None while the stored basis is not yet valid.
std::optional<PairPose> entity_pair_pose(const entity::Entity& e) {
  PairPose pose;
  if (e.body_basis && e.pair_callbacks.marker_word != 0) {
    // A basis whose publication from the angle words is still due is not valid yet.
    if (e.physical_body_matrix != 0) return std::nullopt;
    pose.source = PairPose::Basis;
    const std::array<const hover::Q31Axis*, 3> rows{&e.body_basis->lateral, &e.body_basis->up, &e.body_basis->forward};
    for (std::size_t r = 0; r < 3; ++r)
      for (std::size_t c = 0; c < 3; ++c) pose.words[r * 3 + c] = static_cast<std::uint32_t>((*rows[r])[c]);
    return pose;
  }
  pose.source = PairPose::Angles;
  pose.words[0] = std::bit_cast<std::uint32_t>(e.heading);
  pose.words[1] = e.attitude;
  return pose;
}

// The orientation a pose gives; it reads nothing but the pose.
PairOrientation pose_orientation(const PairPose& pose) {
  if (pose.source == PairPose::Angles) {
    return pair_orientation_from_angles(std::bit_cast<float>(pose.words[0]), static_cast<std::uint16_t>(pose.words[1]),
                                        static_cast<std::uint16_t>(pose.words[1] >> 16));
  }
  PairOrientation m{};
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) m[r][c] = static_cast<float>(static_cast<std::int32_t>(pose.words[r * 3 + c])) * 0x1p-31f;
  return m;
}

}  // namespace

std::optional<PairOrientation> entity_pair_to_world(const entity::Entity& e) {
  return entity_pair_pose(e).transform(pose_orientation);
}

namespace {

// A's raw place less B's, wrapped lane by lane.
std::array<std::uint16_t, 3> pair_offset(const std::array<std::int16_t, 3>& a, const std::array<std::int16_t, 3>& b) {
  std::array<std::uint16_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = static_cast<std::uint16_t>(a[i] - b[i]);
  return out;
}

// One side of a narrow phase as it reads it: the body's model and raw place,
// its orientation (none while it cannot be had) and its banks, each read
// where it is held.
struct NarrowSide {
  std::uint64_t global_id = 0;
  const std::array<std::int16_t, 3>& position_raw;
  const PairOrientation* orientation = nullptr;
  const qm::VariableBanks& variables;
};

NarrowSide narrow_side(const OrientedPairSide& side) {
  return {.global_id = side.body.model.global_id,
          .position_raw = side.body.position_raw,
          .orientation = side.orientation ? &*side.orientation : nullptr,
          .variables = side.variables};
}

// The banks of a pair whose walks read none.
const qm::VariableBanks NO_BANKS{};

// The orientation of the subject pose met last on this thread: a subject
// meets its candidates one after another, standing as it stood. Checked
// builds stop unless it is the orientation the pose gives.
struct SubjectOrientation {
  bool held = false;
  PairPose pose{};
  PairOrientation orientation{};
};
thread_local SubjectOrientation subject_orientation_memo;

const PairOrientation* subject_orientation(const std::optional<PairPose>& pose) {
  if (!pose) return nullptr;
  SubjectOrientation& last = subject_orientation_memo;
  if (!last.held || std::memcmp(&last.pose, &*pose, sizeof(PairPose)) != 0) {
    last.held = true;
    last.pose = *pose;
    last.orientation = pose_orientation(*pose);
  }
#ifndef NDEBUG
  const PairOrientation fresh = pose_orientation(*pose);
  if (std::memcmp(&fresh, &last.orientation, sizeof(PairOrientation)) != 0) {
    qel_core::fatal_stop("a subject's kept orientation is the one its pose gives");
  }
#endif
  return &last.orientation;
}

#ifndef NDEBUG
bool same_narrow_phase(const NarrowPhaseResult& l, const NarrowPhaseResult& r) {
  return l.kind == r.kind && l.contact == r.contact && l.field == r.field && l.walk == r.walk;
}

NarrowPhaseResult narrow_phase_from(const KeptPairAnswer& answer) {
  return answer ? NarrowPhaseResult::of(*answer) : NarrowPhaseResult::no_contact();
}
#endif

// The pair classifications' answers of this frame and the one before, and
// the places of this frame's B bodies, on this thread.
thread_local PairWalkMemo pair_walk_memo;
thread_local PairPlacesMemo pair_places_memo;
thread_local PairTurnsMemo pair_turns_memo;

using CollisionModel = resource_cache::ResourceCache::CollisionModel;

// What a narrow phase keeps from earlier walks: B's places, A's turned slots.
struct KeptPlaces {
  qm::PairModelPlaces* b_places = nullptr;
  qm::PlacedSlots* a_turns = nullptr;
};

// The narrow phase with each side's model already looked up (no entry: the
// cache holds none), and what is kept from earlier walks if anything.
NarrowPhaseResult narrow_phase_of_models(const resource_cache::ResourceCache& cache, const NarrowSide& a,
                                         const CollisionModel& found_a, const NarrowSide& b,
                                         const CollisionModel& found_b, KeptPlaces kept = {}) {
  const qm::ModelEntry* model_a = found_a.entry;
  const qm::ModelEntry* model_b = found_b.entry;
  if (model_a == nullptr) return NarrowPhaseResult::failure(qm::ModelCollisionError::missing_child(a.global_id));
  if (model_b == nullptr) return NarrowPhaseResult::failure(qm::ModelCollisionError::missing_child(b.global_id));
  if (a.orientation == nullptr || b.orientation == nullptr) {
    return NarrowPhaseResult::missing(active_pair::ActivePairRuntimeField::Orientation);
  }
  const std::array<std::uint16_t, 3> raw_offset = pair_offset(a.position_raw, b.position_raw);
  qm::Vec3d offset{};
  for (std::size_t i = 0; i < 3; ++i) offset[i] = static_cast<double>(static_cast<std::int16_t>(raw_offset[i]));
  if (model_b->collision_radius == 0 || model_b->collision_program.empty()) return NarrowPhaseResult::no_contact();
  const resource_cache::CacheCollisionModelPool pool(cache);
  const qm::ModelPairQuery query{.entry = *model_b,
                                 .variables = b.variables,
                                 .pool = pool,
                                 .transform = orientation_f64(*b.orientation),
                                 .b_places = kept.b_places,
                                 .a_program = found_a.program,
                                 .b_program = found_b.program,
                                 .a_turns = kept.a_turns};
  const auto walk = qm::walk_collision_program(pool, *model_a, orientation_f64(*a.orientation), offset, a.variables, {},
                                               0, query);
  if (!walk) return NarrowPhaseResult::failure(walk.error());
  if (!*walk) return NarrowPhaseResult::no_contact();
  const qm::CollisionHit& hit = **walk;
  ActivePairContact contact{.penetration_raw = fm::saturating_f64_to_i32(hit.depth)};
  for (std::size_t i = 0; i < 3; ++i) {
    contact.normal_q12[i] = fm::saturating_cast<std::int16_t>(std::round(hit.normal[i] * 4096.0));
  }
  return NarrowPhaseResult::of(contact);
}

}  // namespace

NarrowPhaseResult oriented_model_pair_narrow_phase(const resource_cache::ResourceCache& cache,
                                                   const OrientedPairSide& a, const OrientedPairSide& b) {
  return narrow_phase_of_models(cache, narrow_side(a), cache.global_collision_model(a.body.model.global_id),
                                narrow_side(b), cache.global_collision_model(b.body.model.global_id));
}

NarrowPhaseResult OrientedPairContactClassifier::narrow_phase() {
  auto result = oriented_model_pair_narrow_phase(cache_, a_, b_);
  if (result.kind == NarrowPhaseResult::Kind::Contact) captured_ = result.contact;
  return result;
}

ActivePairBody active_pair_screen_body(const entity::Entity& e, const resource_cache::ResourceCache& cache) {
  ActivePairBody body = screened_body(e);
  take_active_model(e, cache, body.model);
  body.runtime.subject_scan_gate = e.subject_scan_gate;
  return body;
}

ActivePairBody pair_subject_body(const entity::Entity& a, const ActivePairBody& prepared) {
  return screened_subject_body(a, prepared);
}

std::expected<std::optional<ActivePairContact>, ActivePairError> classify_oriented_active_pair_contact(
    const OrientedPairRequest& request, const resource_cache::ResourceCache& cache) {
  // The classification reads no body's health, damage or motion: each body
  // is taken as far as the admission, the screen and the narrow phase read it.
  const active_pair::PairScreenBody a = subject_screen_of(request.a, request.prepared_a);
  const auto admitted = active_pair::admit_active_pair_subject(a);
  if (!admitted) return std::unexpected(admitted.error());
  if (*admitted) return std::nullopt;
  active_pair::PairScreenBody b = screen_of(request.b);
  const resource_cache::ResourceCache::CollisionModel found_b = take_active_model(request.b, cache, b.model);
  const auto screened = active_pair::screen_active_pair_candidate(a, b);
  if (!screened) return std::unexpected(screened.error());
  if (*screened) return std::nullopt;

  const resource_cache::ResourceCache::CollisionModel found_a = cache.global_collision_model(a.model.global_id);
  const qm::ModelEntry* model_a = found_a.entry;
  const qm::ModelEntry* model_b = found_b.entry;
  // Models whose walks read no variables are walked without the bodies' banks,
  // which read far into each record: they answer the same with any banks.
  const bool banks_unread = model_a != nullptr && model_b != nullptr && found_a.walk_reads_no_variables &&
                            found_b.walk_reads_no_variables;
#ifndef NDEBUG
  // The cache's verdicts are the ones the models give now.
  for (const auto& found : {found_a, found_b}) {
    if (found.entry != nullptr && found.walk_reads_no_variables != qm::collision_walk_reads_no_variables(*found.entry)) {
      qel_core::fatal_stop("a model's collision walks read the variables the cache says they do");
    }
  }
#endif
  // A pair whose walks read no variables answers by its models, what their
  // orientations are built from and A's offset from B alone: a pair placed as
  // it was in this frame or the one before answers as it did then.
  const std::optional<PairPose> pose_a = entity_pair_pose(request.a);
  const std::optional<PairPose> pose_b = entity_pair_pose(request.b);
  const bool kept = banks_unread && pose_a && pose_b;
  PairWalkKey key;
  std::uint64_t hash = 0;
  const KeptPairAnswer* found = nullptr;
  if (kept) {
    key.models_stamp = cache.models_stamp();
    key.model_a = a.model.global_id;
    key.model_b = b.model.global_id;
    key.pose_a = *pose_a;
    key.pose_b = *pose_b;
    key.offset = pair_offset(a.position_raw, b.position_raw);
    hash = PairWalkMemo::hash_of(key);
    found = pair_walk_memo.find(request.animation_time, key, hash);
  }
#ifdef NDEBUG
  if (found != nullptr) {
    if (!*found) return std::nullopt;
    return **found;
  }
#endif
  const PairOrientation* orientation_a = subject_orientation(pose_a);
  const std::optional<PairOrientation> orientation_b = pose_b.transform(pose_orientation);
  const auto narrow_with = [&](const qm::VariableBanks& banks_a, const qm::VariableBanks& banks_b, KeptPlaces places) {
    return narrow_phase_of_models(
        cache, {.global_id = a.model.global_id, .position_raw = a.position_raw, .orientation = orientation_a, .variables = banks_a},
        found_a,
        {.global_id = b.model.global_id,
         .position_raw = b.position_raw,
         .orientation = orientation_b ? &*orientation_b : nullptr,
         .variables = banks_b},
        found_b, places);
  };
  // B's places are kept for the frame's later pairs that meet B placed alike,
  // A's turned slots for the next pairs of the same subject.
  KeptPlaces places;
  if (kept) {
    places.b_places = &pair_places_memo.places(request.animation_time, {key.models_stamp, key.model_b, key.pose_b});
    places.a_turns = &pair_turns_memo.turns({key.models_stamp, key.model_a, key.pose_a});
  }
  const NarrowPhaseResult narrow =
      banks_unread ? narrow_with(NO_BANKS, NO_BANKS, places)
                   : narrow_with(request.a.presentation_anim_vars(request.animation_time),
                                 request.b.presentation_anim_vars(request.animation_time), places);
#ifndef NDEBUG
  // Checked builds walk every pair, with the banks and without kept places
  // as well, and stop unless the walks and the kept answer agree.
  if (banks_unread) {
    const NarrowPhaseResult banked = narrow_with(request.a.presentation_anim_vars(request.animation_time),
                                                 request.b.presentation_anim_vars(request.animation_time), {});
    if (!same_narrow_phase(banked, narrow)) {
      qel_core::fatal_stop("a pair whose models read no variables walks the same with its banks");
    }
  }
  if (found != nullptr && !same_narrow_phase(narrow_phase_from(*found), narrow)) {
    qel_core::fatal_stop("a pair placed as it was answers as it did");
  }
#endif
  if (kept && found == nullptr) {
    if (narrow.kind == NarrowPhaseResult::Kind::Contact) pair_walk_memo.keep(request.animation_time, key, hash, narrow.contact);
    if (narrow.kind == NarrowPhaseResult::Kind::NoContact) pair_walk_memo.keep(request.animation_time, key, hash, std::nullopt);
  }
  switch (narrow.kind) {
    case NarrowPhaseResult::Kind::NoContact:
      return std::nullopt;
    case NarrowPhaseResult::Kind::MissingRuntimeState:
      return std::unexpected(ActivePairError::missing(b.id, narrow.field));
    case NarrowPhaseResult::Kind::WalkFailure:
      return std::unexpected(ActivePairError{.kind = ActivePairError::Kind::NarrowPhase,
                                             .entity_id = a.id,
                                             .other_id = b.id,
                                             .source = narrow.walk});
    case NarrowPhaseResult::Kind::Contact:
      break;
  }
  return narrow.contact;
}

bool player_adapter_admits(const entity::Entity& e) {
  const auto& pc = e.pair_callbacks;
  if (pc.callback_identity.is_known() && pc.second_word.is_known() && pc.tagged_words.is_known() &&
      pc.marker_word == 0) {
    return true;
  }
  // A type-17 captor with its state, whose orientation can be had.
  if (e.entity_type == TYPE17_CAPTOR && e.intro2_type17_allocation && entity_pair_to_world(e)) return true;
  // Rolling boulders come with their family; until then none is admitted.
  return false;
}

const entity::Entity* player_adapter_visits(const entity::EntityManager& store, const entity::Entity& x) {
  if (active_pair_routine(x) == POWER_UP_PAIR_ROUTINE) return nullptr;
  if (carries_authenticated_weapon(store, x)) return nullptr;
  if (x.entity_type == TYPE29_MOBBER && x.type10_family) return nullptr;
  if (!player_adapter_admits(x)) return nullptr;
  const entity::Entity* live = store.find_entity(x.id);
  if (live == nullptr || live->carrier_id) return nullptr;
  for (const auto& link : store.materialiser_links) {
    if (link.cargo_id == x.id) return nullptr;
  }
  return live;
}

}  // namespace qel_game::oriented_model_contact
