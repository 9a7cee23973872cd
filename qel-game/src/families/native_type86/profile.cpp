/*
 * Decides whether an entity is one of four known person profiles and which task graph it is
 * running, and hands out owner records built from that. Constant tables hold each profile's
 * values; the metadata check and the metadata builder both read them, so a changed table entry
 * moves both together. For a live entity, control runs from the allocation check to the graph
 * view, which pairs the active style's frame address with the tasks in three slots, and then to an
 * owner holding copies of the runtime and graph. A birth can be taken once, guarded by a pending
 * flag on the entity, while plain adoption ignores that flag. Any mismatch along the way gives an
 * empty result and leaves the entity unchanged.
 */
#include "qel_game/families/native_type86/profile.hpp"

#include <array>

#include "qel_game/actors/spawn_record.hpp"

namespace qel_game::native_type86 {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorChoice;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;
using Family = ActorTaskRuntimeFamily;

// Indexed by the profile's enum value, so the rows must stay in enum order, as must those of ROWS
// below. The first number is the entity type that profile_of_type maps back to the same profile.
constexpr std::array<ProfileValues, 4> PROFILES{{
    {78, 978, 0x1804, 3840, 132},
    {86, 889, 0x1804, 1536, 4},
    {95, 661, 0x1804, 3072, 132},
    {7, 1249, 0x1404, 3072, 161},
}};

// A slot's state, or null when the slot is empty, its id is not in the task
// map or its wrapper holds no state.
const ActorTaskRuntime* slot_state(const entity::Entity& e, ActorTaskSlot slot) {
  // An id can outlive its wrapper or a wrapper can lack its state; both come back as null, so
  // graph_kind treats such a slot exactly like an empty one.
  const auto id = e.actor_tasks.task_in_slot(slot);
  if (!id) return nullptr;
  const auto* wrapper = e.actor_tasks.wrappers().find(*id);
  return wrapper != nullptr && wrapper->state ? &*wrapper->state : nullptr;
}

// Accepts null so that graph_kind can ask about a slot without first testing that it is filled.
bool is(const ActorTaskRuntime* state, Family family) { return state != nullptr && state->family() == family; }

// Four separate style frames count as carried. The frame is not enough by itself: general_kind
// also wants a lone primary task of family None.
bool carried_frame(std::uint32_t frame) {
  return frame == 0x4C76A8 || frame == 0x4C7A08 || frame == 0x4C8740 || frame == 0x4C87D0;
}

// The general rule: a Primary alone, exploding or carried.
std::optional<TaskKind> general_kind(std::uint32_t frame, const ActorTaskRuntime* p, const ActorTaskRuntime* s,
                                     const ActorTaskRuntime* t) {
  if (p == nullptr || s != nullptr || t != nullptr) return std::nullopt;
  // SharedRetarget is also the primary of both acquiring graphs, so the family alone does not mean
  // exploding. The lifetime must be exactly 1000 ms and the frame must be the exploding one.
  if (const auto* retarget = p->get_if<Family::SharedRetarget>();
      retarget != nullptr && retarget->lifetime_ms == 1000 && frame == EXPLODING_FRAME) {
    return TaskKind::Exploding;
  }
  if (p->family() == Family::None && carried_frame(frame)) return TaskKind::Carried;
  return std::nullopt;
}

// Names the graph from the frame and the three slot states together. A frame whose own task
// pattern does not match may still pass the general rule at the end. For example, the wander frame
// with a lone OrdinaryType9Wander primary gives Wander, but the same primary with a secondary
// beside it gives nothing.
std::optional<TaskKind> graph_kind(std::uint32_t frame, const ActorTaskRuntime* p, const ActorTaskRuntime* s,
                                   const ActorTaskRuntime* t) {
  if (p == nullptr) return std::nullopt;
  // Single-task graphs need this, because a leftover task in another slot means the graph is not
  // the one the frame suggests.
  const bool alone = s == nullptr && t == nullptr;
  switch (frame) {
    case WANDER_FRAME:
      if (is(p, Family::OrdinaryType9Wander) && alone) return TaskKind::Wander;
      break;
    case GO_TO_JOB_FRAME:
      if (is(p, Family::GoToJob) && alone) return TaskKind::GoToJob;
      break;
    case RUN_AWAY_ACQUIRING_FRAME:
      // Run-away acquiring is a pair, primary and secondary with no tertiary. Other fillings of
      // the slots drop to the general rule, which accepts a lone primary.
      if (s != nullptr && t == nullptr) {
        if (is(p, Family::SharedRetarget) && is(s, Family::TargetAcquisition)) return TaskKind::RunAwayAcquiring;
        // With a secondary present the general rule could not match either, so the answer is final
        // here.
        return std::nullopt;
      }
      break;
    case RUN_AWAY_FLEEING_FRAME:
      if (is(p, Family::RunAway) && alone) return TaskKind::RunAwayFleeing;
      break;
    case ATTRACT_ACQUIRING_FRAME:
      if (t != nullptr) {
        // The secondary is optional in this graph: the cue in the tertiary slot may stand without
        // a candidate, but if a secondary exists it must be the candidate task.
        if (is(p, Family::SharedRetarget) && is(t, Family::AttractAttentionCue) &&
            (s == nullptr || is(s, Family::AttractAttentionCandidate))) {
          return TaskKind::AttractAcquiring;
        }
        return std::nullopt;
      }
      if (s != nullptr) return std::nullopt;
      break;
    case ATTRACT_TARGET_FRAME:
      if (is(p, Family::AttractAttentionTargetRoute) && alone) return TaskKind::AttractTarget;
      break;
    default:
      break;
  }
  // Reached by frames without a case above and by cases that broke out without a match.
  return general_kind(frame, p, s, t);
}

// An unresolved value fails the comparison instead of counting as a default, so metadata that was
// not fully read cannot pass as canonical.
template <class T>
bool known_is(const RetailRuntimeValue<T>& v, const T& expected) {
  const auto* known = v.known_value();
  return known != nullptr && *known == expected;
}
// Needs the value to be both resolved and present. Together with known_absent this keeps three
// states apart: unresolved, known to be absent, and known with a value.
template <class T>
bool known_present_is(const RetailOptional<T>& v, const T& expected) {
  const auto* known = v.known_value();
  return known != nullptr && known->has_value() && **known == expected;
}
// An unresolved value is not absent: this holds when the absence itself is known.
template <class T>
bool known_absent(const RetailOptional<T>& v) {
  const auto* known = v.known_value();
  return known != nullptr && !known->has_value();
}

// One row per profile in enum order. The first three rows hold the same four choices in different
// orders, and the check compares them in order, so swapping two entries makes a different profile.
constexpr std::array<std::array<BehaviorChoice, 4>, 4> ROWS{{
    {{{7, 10, 10}, {6, 3, 45}, {12, 200, 54}, {1, 1, 6}}},
    {{{6, 3, 45}, {7, 10, 10}, {12, 200, 54}, {1, 1, 6}}},
    {{{1, 1, 6}, {7, 10, 10}, {6, 3, 45}, {12, 200, 54}}},
    {{{1, 1, 6}, {13, 200, 54}, {6, 20, 45}, {7, 10, 10}}},
}};

// Compared as a whole with the metadata's block. The diver's block differs from this one in three
// places: entry 1 (4000 for 2000), entry 2 (200 for 400) and entry 13 (256 for 512).
constexpr std::array<std::uint32_t, 14> PERSON_BLOCK{0, 2000, 400, 0, 200, 0, 0, 0, 256, 256, 512, 128, 0, 512};
constexpr std::array<std::uint32_t, 14> DIVER_BLOCK{0, 4000, 200, 0, 200, 0, 0, 0, 256, 256, 512, 128, 0, 256};

// Shared by the check and the builder so that both mean the same set of components; those not
// named here keep their defaults.
entity_collision_state::CommonMoverComponentTopology canonical_topology() {
  entity_collision_state::CommonMoverComponentTopology t;
  t.sub_a = t.sub_b = t.sub_d = t.sub_i = true;
  return t;
}

// The per-profile values that ProfileValues does not carry. An empty word1 is a requirement in
// itself: the metadata word must then be known to be absent. The block pointer refers to a
// constant with static lifetime, so copies of this struct stay valid.
struct CanonicalWords {
  entity_collision_state::ActorAnimationDescriptor animation;
  std::optional<std::uint16_t> word1, word4;
  std::uint32_t word_after_health = 0;
  std::uint16_t triple_first = 0;
  std::uint32_t triple_second = 0;
  const std::array<std::uint32_t, 14>* block = nullptr;
};

// Filled by position, so the order of the struct's fields matters. Type86 differs from Type78 just
// in word_after_health, 5000 against 4000, and Type95 differs from Type86 just in word4, 35
// against 74.
CanonicalWords canonical_words(NativeFourChoiceProfile profile) {
  switch (profile) {
    case NativeFourChoiceProfile::Type78: return {{85, 0, 72, 1, 4}, 95, 74, 4000, 1, 0, &PERSON_BLOCK};
    case NativeFourChoiceProfile::Type86: return {{85, 0, 72, 1, 4}, 95, 74, 5000, 1, 0, &PERSON_BLOCK};
    case NativeFourChoiceProfile::Type95: return {{85, 0, 72, 1, 4}, 95, 35, 5000, 1, 0, &PERSON_BLOCK};
    case NativeFourChoiceProfile::DiverWorker: break;
  }
  return {{0, 0, 106, 1, 4}, std::nullopt, 35, 0, 0, 40, &DIVER_BLOCK};
}

// Every check of the canonical table but the initializer's presence and the
// mover topology's resolution.
bool canonical_items_hold(NativeFourChoiceProfile profile, const entity::EntityTypeRuntimeMetadata& m) {
  const ProfileValues& p = profile_values(profile);
  const CanonicalWords w = canonical_words(profile);
  // Dereferenced without a test: the caller must have made sure that the initializer exists, as
  // validate_metadata does first.
  const auto& init = *m.initializer;
  const auto& rows = ROWS[static_cast<std::size_t>(profile)];
  // Both ends of both ranges are given to the comparison, so a list with fewer or more than four
  // choices fails instead of being read past its end.
  const bool initializer = init.raw_dword_at_0xc8 == p.guard_range && init.raw_dword_at_0xcc == p.candidate_filter &&
                           init.state_policy == 47 && init.raw_dword_at_0x11c == 1 &&
                           init.raw_dword_at_0x124 == 14 &&
                           std::equal(init.behavior_choices.begin(), init.behavior_choices.end(), rows.begin(),
                                      rows.end());
  const bool body = known_present_is(m.actor_animation, w.animation) &&
                    m.model_slots == std::array<std::uint16_t, 4>{p.model, p.model, p.model, p.model} &&
                    m.capability_flags == p.capability_flags && m.mass == 10 && m.initial_health == 1500u;
  // For the three persons the word at 0x80 must be 95; for the diver, whose word1 is empty, it
  // must be known absent.
  const bool words = (w.word1 ? known_present_is(m.raw_word_at_0x80, *w.word1) : known_absent(m.raw_word_at_0x80)) &&
                     known_present_is(m.raw_word_at_0x90, *w.word4) && known_absent(m.raw_word_at_0xb4) &&
                     known_absent(m.raw_word_at_0x9e) && known_is(m.raw_dword_at_0xac, 0u) &&
                     known_is(m.raw_dword_at_0xa8, w.word_after_health);
  const auto* triple = m.raw_record_at_0x72.known_value();
  const bool record = triple != nullptr && triple->raw_word_at_0x72 == w.triple_first &&
                      triple->raw_dword_at_0x74 == w.triple_second && triple->raw_word_at_0x94 == 0 &&
                      m.raw_block_at_0x18 == *w.block;
  const bool components =
      known_present_is(m.propulsion, entity_collision_state::SubAPropulsionDescriptor{1500, -3000, 250}) &&
      known_present_is(m.lateral_correction, entity_collision_state::SubBLateralDescriptor{10000, 1000}) &&
      known_is(m.topology, canonical_topology());
  return initializer && body && words && record && components;
}

}  // namespace

// Indexes without a range check, so the profile must be one of the four enumerators. The reference
// points into a constant table and stays valid for the whole run.
const ProfileValues& profile_values(NativeFourChoiceProfile profile) {
  return PROFILES[static_cast<std::size_t>(profile)];
}

// The inverse of the table's entity types; other types, such as 123, have no profile here.
std::optional<NativeFourChoiceProfile> profile_of_type(std::uint32_t entity_type) {
  switch (entity_type) {
    case 78: return NativeFourChoiceProfile::Type78;
    case 86: return NativeFourChoiceProfile::Type86;
    case 95: return NativeFourChoiceProfile::Type95;
    case 7: return NativeFourChoiceProfile::DiverWorker;
    default: return std::nullopt;
  }
}

std::string_view profile_name(NativeFourChoiceProfile profile) {
  switch (profile) {
    case NativeFourChoiceProfile::Type78: return "Person(Type78)";
    case NativeFourChoiceProfile::Type86: return "Person(Type86)";
    case NativeFourChoiceProfile::Type95: return "Person(Type95)";
    case NativeFourChoiceProfile::DiverWorker: break;
  }
  return "DiverWorker";
}

// Checks the entity three ways: it is live, its runtime record still describes it (id, spawn
// record, model slots), and both agree with the profile's table. Agreement with the runtime alone
// would not do, since the two could share a wrong model.
bool native_type86_allocation_authenticates(const entity::Entity& e) {
  if (!e.type86_runtime || e.live != 1) return false;
  const NativeType86Runtime& r = *e.type86_runtime;
  const ProfileValues& p = profile_values(r.profile);
  if (e.entity_type != p.entity_type || r.entity_id != e.id) return false;
  if (r.spawn_index != entity::spawn_record_of(e) || r.model_slots != e.model_slots) return false;
  for (const auto& slot : e.model_slots) {
    if (slot != p.model) return false;
  }
  if (e.capability_flags != p.capability_flags || !e.type86_sub_d_owner) return false;
  return e.type86_sub_d_runtime && e.type86_sub_d_runtime->live();
}

// The result points at the context inside the entity, so it must not be kept past a change to that
// context or the entity's end; published_graph makes a copy for longer use.
std::optional<Type86GraphView> published_graph_view(const entity::Entity& e) {
  const auto* held = e.behavior_context.known_value();
  if (held == nullptr || !held->has_value()) return std::nullopt;
  const entity_behavior::BehaviorContextRuntime& context = **held;
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  if (style == nullptr) return std::nullopt;
  const auto kind = graph_kind(style->frame_address, slot_state(e, ActorTaskSlot::Primary),
                               slot_state(e, ActorTaskSlot::Secondary), slot_state(e, ActorTaskSlot::Tertiary));
  if (!kind) return std::nullopt;
  const auto primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto* wrapper = primary ? e.actor_tasks.wrappers().find(*primary) : nullptr;
  // While the primary's callback is running the graph is not reported, so adoption and birth both
  // refuse until the flag is cleared.
  if (wrapper == nullptr || wrapper->flags.in_callback) return std::nullopt;
  return Type86GraphView{&context, *primary, *kind};
}

std::optional<Type86PublishedGraph> published_graph(const entity::Entity& e) {
  const auto view = published_graph_view(e);
  if (!view) return std::nullopt;
  return Type86PublishedGraph{*view->context, view->task_id, view->kind};
}

// Combines the allocation check with the graph view, giving a borrowed view without the cost of
// copying the context.
std::optional<Type86GraphView> adoptable_graph(const entity::Entity& e) {
  if (!native_type86_allocation_authenticates(e)) return std::nullopt;
  auto graph = published_graph_view(e);
  if (!graph || !e.type86_runtime) return std::nullopt;
  return graph;
}

// Builds the owner from copies, so later changes to the entity do not show in it. The birth flag
// is neither tested nor cleared, and repeated calls on an unchanged entity give the same result.
std::optional<Type86Owner> adopt_published(const entity::Entity& e) {
  const auto graph = adoptable_graph(e);
  if (!graph) return std::nullopt;
  Type86Owner owner;
  owner.entity_id = e.type86_runtime->entity_id;
  owner.runtime = *e.type86_runtime;
  owner.graph = Type86PublishedGraph{*graph->context, graph->task_id, graph->kind};
  return owner;
}

std::optional<Type86Owner> birth_owner(const entity::Entity& e) {
  if (!native_type86_allocation_authenticates(e)) return std::nullopt;
  const auto graph = published_graph(e);
  if (!graph || !e.type86_runtime) return std::nullopt;
  const NativeType86Runtime& r = *e.type86_runtime;
  // Task id and context must both match the recorded birth. The relation graph, when there is one,
  // is a second accepted match, so either record can prove that the published graph is the one the
  // entity was born with.
  const bool birth = r.birth_task_id == graph->task_id && r.birth_context == graph->context;
  const bool relation =
      r.relation_graph && r.relation_graph->task_id == graph->task_id && r.relation_graph->context == graph->context;
  if (!r.birth_pending || !(birth || relation)) return std::nullopt;
  Type86Owner owner;
  owner.entity_id = r.entity_id;
  owner.runtime = r;
  // Cleared in the owner's copy only; the entity is const here and keeps its flag, so this can be
  // asked without using up the birth.
  owner.runtime.birth_pending = false;
  owner.graph = *graph;
  return owner;
}

// Clears the entity's flag after an owner was built, so a second call returns nothing. A failed
// attempt leaves the flag set and can be tried again later.
std::optional<Type86Owner> take_birth(entity::Entity& e) {
  auto owner = birth_owner(e);
  if (owner) e.type86_runtime->birth_pending = false;
  return owner;
}

std::expected<void, Type86Block> validate_metadata(NativeFourChoiceProfile profile,
                                                   const entity::EntityTypeRuntimeMetadata& m) {
  // Must come before the canonical check, which dereferences the initializer.
  if (!m.initializer) return std::unexpected(Type86Block::runtime("initializer"));
  if (!canonical_items_hold(profile, m) ||
      !common_mover::actor_abdi::ActorAbdiTopology::from_metadata(profile_values(profile).entity_type, m)) {
    return std::unexpected(Type86Block::runtime("canonical person metadata"));
  }
  return {};
}

// Builds metadata from the same tables that canonical_items_hold compares with, so a value changed
// here by hand must be changed there too.
entity::EntityTypeRuntimeMetadata canonical_metadata(NativeFourChoiceProfile profile) {
  using entity_collision_state::RawRecordAt0x72;
  const ProfileValues& p = profile_values(profile);
  const CanonicalWords w = canonical_words(profile);
  entity::EntityTypeRuntimeMetadata m;
  m.model_slots = {p.model, p.model, p.model, p.model};
  m.mass = 10;
  m.capability_flags = p.capability_flags;
  m.initial_health = 1500;
  m.raw_block_at_0x18 = *w.block;
  m.raw_record_at_0x72 = RetailRuntimeValue<RawRecordAt0x72>::known({w.triple_first, w.triple_second, 0, 0, 0});
  // An empty word1 becomes a known absence, not an unresolved value, which is what the check asks
  // for in the diver's case.
  m.raw_word_at_0x80 = RetailOptional<std::uint16_t>::known(w.word1);
  m.raw_word_at_0x90 = RetailOptional<std::uint16_t>::known(w.word4);
  m.raw_word_at_0xb4 = RetailOptional<std::uint16_t>::known(std::nullopt);
  m.raw_word_at_0x9e = RetailOptional<std::uint16_t>::known(std::nullopt);
  m.raw_dword_at_0xa8 = RetailRuntimeValue<std::uint32_t>::known(w.word_after_health);
  m.raw_dword_at_0xac = RetailRuntimeValue<std::uint32_t>::known(0);
  m.propulsion = RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(
      entity_collision_state::SubAPropulsionDescriptor{1500, -3000, 250});
  m.lateral_correction = RetailOptional<entity_collision_state::SubBLateralDescriptor>::known(
      entity_collision_state::SubBLateralDescriptor{10000, 1000});
  m.actor_animation = RetailOptional<entity_collision_state::ActorAnimationDescriptor>::known(w.animation);
  // Steering is chosen by profile: the diver probes 512 ahead and 256 to the side with flags 0,
  // the others 128 and 64 with flags 23. The divisor is 32 for both.
  m.steering = RetailOptional<entity_collision_state::SubDSteeringDescriptor>::known(
      profile == NativeFourChoiceProfile::DiverWorker
          ? entity_collision_state::SubDSteeringDescriptor{
                .steering_divisor_raw = 32, .forward_probe_raw = 512, .lateral_probe_raw = 256, .classifier_flags = 0}
          : entity_collision_state::SubDSteeringDescriptor{
                .steering_divisor_raw = 32, .forward_probe_raw = 128, .lateral_probe_raw = 64, .classifier_flags = 23});
  m.topology = RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::known(canonical_topology());
  entity_collision_state::EntityInitializerSpec init;
  init.state_policy = 47;
  init.raw_dword_at_0xc8 = p.guard_range;
  init.raw_dword_at_0xcc = p.candidate_filter;
  init.raw_dword_at_0x11c = 1;
  init.raw_dword_at_0x124 = 14;
  const auto& rows = ROWS[static_cast<std::size_t>(profile)];
  init.behavior_choices.assign(rows.begin(), rows.end());
  m.initializer = std::move(init);
  return m;
}

// The index in the vector is the entity type. Rows that have no profile or fail validation are
// passed over silently, and a vector too short to reach a type simply has no such row.
void state_person_types(std::vector<entity::EntityTypeRuntimeMetadata>& rows) {
  for (std::uint32_t type = 0; type < rows.size(); ++type) {
    const auto profile = profile_of_type(type);
    if (!profile || !validate_metadata(*profile, rows[type])) continue;
    // Fills in zero effects where nothing is resolved yet; a resolved value is kept, so running
    // this twice changes nothing more.
    if (rows[type].surface_effects.is_unresolved()) {
      rows[type].surface_effects =
          RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known(entity_collision_state::SurfaceEffects{0, 0});
    }
  }
}

}  // namespace qel_game::native_type86
