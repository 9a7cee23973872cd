/*
 * Takes a type-123 actor from an authored request to a published behaviour, leaning on the type-86
 * helpers for most steps. A birth is validated, the person is seated, a weighted root choice
 * installs a wander or attract program, and only then is the runtime block written, because that
 * block records the resulting graph. Afterwards the actor is read back as a Type123Owner:
 * birth_owner and take_birth serve the pending birth, adopt_published serves later frames.
 * reselect repeats the root choice on a living actor. Metadata must have passed validate_metadata
 * before a root is applied, since the root code stops the program on rows it does not expect.
 */
#include "qel_game/families/native_type123/birth.hpp"

#include <algorithm>
#include <array>

#include "qel_core/fatal.hpp"

namespace qel_game::native_type123 {

namespace {

namespace t86 = native_type86;
using entity_behavior::BehaviorChoice;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;

Type86Block t123_fail(std::string_view text) { return Type86Block::runtime(text); }

// Each row reads weight rule, weight, behaviour class, so attract (45) weighs 3 against 1 for
// wander (6). Both use rule 1, the only one apply_root_logged accepts, and its final switch
// handles just these two classes; a new row needs changes there too.
constexpr std::array<BehaviorChoice, 2> TYPE123_ROWS{{{1, 3, 45}, {1, 1, 6}}};
constexpr std::uint32_t T123_WANDER_CLASS = 6;
constexpr std::uint32_t T123_ATTRACT_CLASS = 45;

// The frame addresses under which t123_kind accepts a carried task as one of this type's own.
bool carried_frame(std::uint32_t frame) { return frame == 0x4C7A08 || frame == 0x4C8740 || frame == 0x4C87D0; }

template <class T>
bool t123_present_is(const RetailOptional<T>& v, const T& expected) {
  // Two layers can be empty: known_value is null while the word is unresolved, and a known word
  // may still hold no value. Both count as a mismatch.
  const auto* known = v.known_value();
  return known != nullptr && known->has_value() && **known == expected;
}

bool t123_sounds_are(const entity::EntityTypeRuntimeMetadata& m) {
  const auto* known = m.actor_animation.known_value();
  if (known == nullptr || !known->has_value()) return false;
  const auto& d = **known;
  // These three numbers are also written by canonical_metadata. Changing them in one place only
  // would make the canonical row fail its own validation.
  return d.capability_bit_3_sound_id == 0 && d.capability_mask_0x201_sound_id == 0 && d.attention_stop_sound_id == 56;
}

bool t123_canonical_items_hold(const entity::EntityTypeRuntimeMetadata& m) {
  // The initializer is read without a test, so validate_metadata checks for it before calling
  // here.
  const auto& init = *m.initializer;
  const bool initializer = std::ranges::equal(init.behavior_choices, TYPE123_ROWS) && init.raw_dword_at_0xc8 == 1536 &&
                           init.raw_dword_at_0xcc == 4 && init.state_policy == 47 && init.raw_dword_at_0x11c == 1 &&
                           init.raw_dword_at_0x124 == 14;
  const auto* word6 = m.raw_word_at_0xb4.known_value();
  return initializer &&
         m.model_slots == std::array<std::uint16_t, 4>{TYPE123_MODEL, TYPE123_MODEL, TYPE123_MODEL, TYPE123_MODEL} &&
         m.capability_flags == TYPE123_CAPABILITY_FLAGS && m.initial_health == 1500u && t123_sounds_are(m) &&
         m.mass == 10 && t123_present_is(m.raw_word_at_0x80, std::uint16_t{95}) &&
         t123_present_is(m.raw_word_at_0x90, std::uint16_t{74}) && word6 != nullptr && !word6->has_value();
}

// Narrows the type-86 task kinds to those a type-123 actor may have. An empty result makes
// published_graph empty as well, so an actor in a run-away or job task yields no owner and cannot
// be retained.
std::optional<TaskKind> t123_kind(const t86::Type86PublishedGraph& graph) {
  switch (graph.kind) {
    case t86::TaskKind::AttractAcquiring: return TaskKind::AttractAcquiring;
    case t86::TaskKind::AttractTarget: return TaskKind::AttractTarget;
    case t86::TaskKind::Wander: return TaskKind::Wander;
    case t86::TaskKind::Exploding: return TaskKind::Exploding;
    case t86::TaskKind::Carried: {
      // A carried task counts only when its style has been audited and its frame is one of the
      // three known ones; otherwise the whole graph is refused.
      const auto* style = graph.context.active_style.audited();
      if (style != nullptr && carried_frame(style->frame_address)) return TaskKind::Carried;
      return std::nullopt;
    }
    case t86::TaskKind::RunAwayAcquiring:
    case t86::TaskKind::RunAwayFleeing:
    case t86::TaskKind::GoToJob: break;
  }
  return std::nullopt;
}

std::optional<Type123Owner> t123_owner(const entity::Entity& e) {
  if (!native_type123_allocation_authenticates(e)) return std::nullopt;
  auto graph = published_graph(e);
  if (!graph || !e.type123_runtime) return std::nullopt;
  Type123Owner owner;
  owner.entity_id = e.type123_runtime->entity_id;
  // The owner gets a copy of the runtime block, so it is a snapshot: changing it does not change
  // the entity, and later changes to the entity do not show in it.
  owner.runtime = *e.type123_runtime;
  owner.graph = std::move(*graph);
  return owner;
}

}  // namespace

bool native_type123_allocation_authenticates(const entity::Entity& e) {
  if (!e.type123_runtime || e.live != 1 || e.entity_type != TYPE123) return false;
  const NativeType123Runtime& r = *e.type123_runtime;
  // The block repeats the id, spawn index and model slots from the birth. Code that changes one of
  // them on the entity must update the block too, or the actor stops authenticating.
  if (r.entity_id != e.id || r.spawn_index != t86::authored_spawn_index(e) || r.model_slots != e.model_slots) return false;
  if (!t86::models_and_flags_are(e, TYPE123_VALUES) || !e.type86_sub_d_owner) return false;
  return e.type86_sub_d_runtime && e.type86_sub_d_runtime->live();
}

bool native_type123_manager_allocation_authenticates(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr || !native_type123_allocation_authenticates(*e)) return false;
  const NativeType123Runtime& r = *e->type123_runtime;
  // Adds what the entity alone cannot show: the lease kept at the birth must be the one the store
  // gives for this id now. A block recorded under another lease fails even when all its other
  // values match.
  return r.allocation.frame_token == store.actor_lease(id) && r.allocation.entity_id == id && r.entity_id == id;
}

std::expected<common_mover::actor_abdi::ActorAbdiTopology, Type86Block> validate_metadata(
    const entity::EntityTypeRuntimeMetadata& m) {
  // Has to precede the canonical check, which dereferences the initializer.
  if (!m.initializer) return std::unexpected(t123_fail("initializer"));
  if (!t123_canonical_items_hold(m)) return std::unexpected(t123_fail("canonical Type123 metadata"));
  auto topology = common_mover::actor_abdi::ActorAbdiTopology::from_metadata(TYPE123, m);
  if (!topology) return std::unexpected(t123_fail("canonical Type123 metadata"));
  return *topology;
}

entity::EntityTypeRuntimeMetadata canonical_metadata() {
  // The four-choice type 86 shares its body, models and search words; its
  // rows and its animation's sounds differ.
  entity::EntityTypeRuntimeMetadata m = t86::canonical_metadata(t86::NativeFourChoiceProfile::Type86);
  m.initializer->behavior_choices.assign(TYPE123_ROWS.begin(), TYPE123_ROWS.end());
  // Works on a copy of the type-86 descriptor, so fields other than the three sounds keep their
  // values when it is put back.
  auto animation = **m.actor_animation.known_value();
  animation.capability_bit_3_sound_id = 0;
  animation.capability_mask_0x201_sound_id = 0;
  animation.attention_stop_sound_id = 56;
  m.actor_animation = RetailOptional<entity_collision_state::ActorAnimationDescriptor>::known(animation);
  return m;
}

void state_type123(std::vector<entity::EntityTypeRuntimeMetadata>& rows) {
  // A table too short to hold the type, or a row that does not validate, is left alone without an
  // error.
  if (rows.size() <= TYPE123 || !validate_metadata(rows[TYPE123])) return;
  // Only an unresolved value is filled in, with zeros. A value already known is kept, so a second
  // call changes nothing.
  if (rows[TYPE123].surface_effects.is_unresolved()) {
    rows[TYPE123].surface_effects =
        RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known(entity_collision_state::SurfaceEffects{0, 0});
  }
}

std::optional<Type123PublishedGraph> published_graph(const entity::Entity& e) {
  auto graph = t86::published_graph(e);
  if (!graph) return std::nullopt;
  // The kind is worked out before the return below moves the context out of the graph, because a
  // carried task is recognised by that context's style.
  const auto kind = t123_kind(*graph);
  if (!kind) return std::nullopt;
  return Type123PublishedGraph{std::move(graph->context), graph->task_id, *kind};
}

// Ignores birth_pending, so it also serves an actor whose birth was taken long ago.
std::optional<Type123Owner> adopt_published(const entity::Entity& e) { return t123_owner(e); }

std::optional<Type123Owner> birth_owner(const entity::Entity& e) {
  auto owner = t123_owner(e);
  if (!owner) return std::nullopt;
  const NativeType123Runtime& r = owner->runtime;
  // The actor must still be in the task and context recorded at its birth, or in those of its
  // relation graph. Once it has moved on to another graph, the pending birth no longer yields an
  // owner.
  const bool birth = r.birth_task_id == owner->graph.task_id && r.birth_context == owner->graph.context;
  const bool relation = r.relation_graph && r.relation_graph->task_id == owner->graph.task_id &&
                        r.relation_graph->context == owner->graph.context;
  if (!r.birth_pending || !(birth || relation)) return std::nullopt;
  // Clears the flag in the returned copy alone. The entity keeps its own, so calling this twice
  // gives the owner twice.
  owner->runtime.birth_pending = false;
  return owner;
}

std::optional<Type123Owner> take_birth(entity::Entity& e) {
  auto owner = birth_owner(e);
  // Here the entity's flag is cleared, which makes the birth a one-time hand-out: a second call
  // returns nothing. A failed attempt leaves the flag as it was.
  if (owner) e.type123_runtime->birth_pending = false;
  return owner;
}

NativeComponentRecord canonical_components() {
  return NativeComponentRecord::canonical(t86::NativeFourChoiceProfile::Type86);
}

namespace {

// The root's publication, its draws logged into `log` rather than into the
// outcome, so that a frame's reselection can log into storage it keeps.
std::expected<RootOutcome, Type86Block> apply_root_logged(entity::Entity& e, const entity::EntityTypeRuntimeMetadata& m,
                                                          world_fx::WorldFx& world_fx, std::vector<std::uint16_t>& log) {
  if (!m.initializer) qel_core::fatal_stop("a validated type-123 initializer has its choice rows");
  const auto& rows = m.initializer->behavior_choices;
  // The weights go into a fixed array, so a longer row list is refused before the loop could write
  // past its end.
  if (rows.size() > entity_behavior::MAX_BEHAVIOR_CHOICES) return std::unexpected(t123_fail("root selection"));
  std::array<std::int32_t, entity_behavior::MAX_BEHAVIOR_CHOICES> weights{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint32_t code = rows[i].weight_rule;
    // Rules 2 and 5 to 13 stop the program, while other values except 1 are returned as an error:
    // rule 6 stops, rule 3 gives "root selection".
    if (code == 2 || (code >= 5 && code <= 13)) {
      qel_core::fatal_stop("internal error: entered unreachable code: exact Type123 Always-only choices");
    }
    if (code != 1) return std::unexpected(t123_fail("root selection"));
    weights[i] = rows[i].weight;
  }
  // The span is cut to the number of rows, so the unused zero weights at the end of the array are
  // not offered to the pick.
  const t86::WeightedPick picked = t86::pick_weighted_row(std::span(weights.data(), rows.size()), world_fx);
  if (!picked.row) return std::unexpected(t123_fail("empty root"));
  const entity_behavior::BehaviorProgram* program = t86::root_program(rows[*picked.row].behavior_class_id);
  if (program == nullptr) return std::unexpected(t123_fail("root selection"));
  // The first step that is given the entity; refusals over the rows, the pick or the program
  // lookup all happen above it.
  if (auto installed = t86::install_root_program(e, *program); !installed) return std::unexpected(installed.error());

  RootOutcome outcome;
  outcome.program = program;
  outcome.row = *picked.row;
  outcome.selection_word = picked.word;
  t86::DrawContext draws{world_fx, log};
  const auto* descriptor = m.propulsion.known_value();
  const bool has_descriptor = descriptor != nullptr && descriptor->has_value();
  // The raw word is read as signed, so 0xFFFF becomes -1. A missing descriptor gives 0, and
  // has_descriptor goes along so that this differs from a real base of 0.
  const auto base = has_descriptor ? static_cast<std::int16_t>((**descriptor).target_speed_base_raw) : std::int16_t{0};
  // Only the attract branch fills in a receipt. After a wander it stays empty, and callers take
  // that as nothing to queue.
  switch (program->class_id) {
    case T123_WANDER_CLASS:
      if (auto published = t86::apply_wander(e, has_descriptor, base, draws); !published) {
        return std::unexpected(published.error());
      }
      return outcome;
    case T123_ATTRACT_CLASS: {
      auto receipt = t86::apply_attract(e, has_descriptor, base, draws);
      if (!receipt) return std::unexpected(receipt.error());
      outcome.receipt = *receipt;
      return outcome;
    }
    default: break;
  }
  qel_core::fatal_stop("internal error: entered unreachable code: exact Type123 choices");
}

}  // namespace

std::expected<RootOutcome, Type86Block> apply_root(entity::Entity& e, const entity::EntityTypeRuntimeMetadata& m,
                                                   world_fx::WorldFx& world_fx) {
  std::vector<std::uint16_t> log;
  auto outcome = apply_root_logged(e, m, world_fx, log);
  // The draws are attached on success only; on an error the log is dropped with this call.
  if (outcome) outcome->draws = std::move(log);
  return outcome;
}

std::expected<Type123Owner, Type86Block> reselect(entity::EntityManager& store, std::uint32_t id,
                                                  world_fx::WorldFx& world_fx) {
  if (store.type_metadata.size() <= TYPE123) return std::unexpected(t123_fail("metadata"));
  // The row is not validated again here. It must have passed validate_metadata earlier, because a
  // missing initializer stops the program in apply_root_logged.
  const entity::EntityTypeRuntimeMetadata& metadata = std::as_const(store.type_metadata)[TYPE123];
  entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return std::unexpected(t123_fail("entity"));
  // Kept per thread so that its storage is reused from call to call. It must be cleared each time,
  // or the draws of the previous reselection would stay in front of the new ones.
  thread_local std::vector<std::uint16_t> log;
  log.clear();
  auto outcome = apply_root_logged(*e, metadata, world_fx, log);
  if (!outcome) return std::unexpected(outcome.error());
  // Adopting needs the runtime block, so an actor whose birth was not retained is refused here,
  // after its root has already been applied.
  auto owner = adopt_published(*e);
  if (!owner) return std::unexpected(t123_fail("root publication"));
  // Queued only once the new graph has been read back as valid, so a reselection that fails leaves
  // no receipt in the store.
  if (outcome->receipt) t86::queue_attract_attention_receipt(store, *outcome->receipt);
  return *owner;
}

std::expected<void, Type86Block> validate_native_components(const entity::Entity& e,
                                                            const entity::EntityTypeRuntimeMetadata& m,
                                                            const NativeComponentRecord& r) {
  if (!t86::native_components_hold(e, m, r, false)) return std::unexpected(t123_fail("native Type123 components"));
  return {};
}

std::expected<void, Type86Block> retain_native_type123_runtime(entity::Entity& e, std::uint64_t identity,
                                                               std::uint32_t id,
                                                               const entity::EntityTypeRuntimeMetadata& m,
                                                               const NativeComponentRecord& r) {
  if (auto valid = validate_metadata(m); !valid) return std::unexpected(valid.error());
  const auto graph = published_graph(e);
  if (!graph) return std::unexpected(t123_fail("completed native Type123 graph"));
  // An entity that already has a runtime block is refused, so retaining twice fails instead of
  // overwriting the birth record. An exploding actor is refused as well.
  if (e.live != 1 || e.id != id || e.entity_type != TYPE123 || !t86::models_and_flags_are(e, TYPE123_VALUES) ||
      e.type123_runtime || graph->kind == TaskKind::Exploding || !t86::retained_body_holds(e, r)) {
    return std::unexpected(t123_fail("completed native Type123 allocation"));
  }
  t86::prepare_first_frame(e);
  NativeType123Runtime runtime;
  // The identity must be the store's lease for this id, since the manager check later compares it
  // with actor_lease.
  runtime.allocation = {identity, id};
  runtime.entity_id = id;
  runtime.spawn_index = t86::authored_spawn_index(e);
  runtime.model_slots = e.model_slots;
  const entity::RawPosition anchor = entity::RawPosition::from_packed(e.position_raw());
  // The cast keeps the low 16 bits of the height: a y of -1 is stored as 65535.
  runtime.anchor_raw = {anchor.x, static_cast<std::uint16_t>(anchor.y), anchor.z};
  runtime.sub_d_seed = r.sub_d_seed;
  // Task and context are kept so that birth_owner can later tell whether the actor is still in its
  // first graph.
  runtime.birth_task_id = graph->task_id;
  runtime.birth_context = graph->context;
  runtime.birth_pending = true;
  e.type123_runtime = std::move(runtime);
  return {};
}

std::expected<std::optional<AttractAttentionReceipt>, Type86Block> publish_authored_type123(
    const AuthoredType123Birth& q, world_fx::WorldFx& world_fx) {
  entity::Entity& e = *q.entity;
  const entity::EntityTypeRuntimeMetadata& m = *q.metadata;
  if (auto valid = validate_metadata(m); !valid) return std::unexpected(valid.error());
  if (!t86::authored_request_holds(q, TYPE123_VALUES)) return std::unexpected(t123_fail("authored Type123 birth"));
  // Any bit outside SURFACE_BITS refuses the birth; such bits are not masked off silently.
  if ((q.surface_bits & ~entity::state_bit::SURFACE_BITS) != 0) return std::unexpected(t123_fail("constructor surface bits"));
  if (auto valid = native_type123::validate_native_components(e, m, q.components); !valid) {
    return std::unexpected(valid.error());
  }
  if (!t86::unconsumed_sub_a(e)) return std::unexpected(t123_fail("unconsumed native Type123 Sub-A constructor"));
  // Cells are numbered by x, then z, in steps of 256 raw units: x 1298 and z 2560 give 5 * 256 +
  // 10 = 1290. The index is used only to check that the terrain has that cell.
  const std::size_t cell = std::size_t{q.raw_x} / 256 * 256 + std::size_t{q.raw_z} / 256;
  if (q.terrain == nullptr || cell >= q.terrain->cells.size()) return std::unexpected(t123_fail("authored terrain cell"));
  // Every check on the request itself is done by now. Moving one below this call would let a
  // refused request leave a half-placed person.
  t86::seat_authored_person(q, TYPE123_VALUES, world_fx);

  auto outcome = apply_root(e, m, world_fx);
  if (!outcome) return std::unexpected(outcome.error());
  // Records the first pick. reselect does not write this field, so later choices made there leave
  // it unchanged.
  e.initial_behavior = RetailOptional<entity_behavior::BehaviorSelection>::known(
      entity_behavior::BehaviorSelection{outcome->row, outcome->program});
  // Must follow apply_root: it refuses an entity that has no published graph, and it copies that
  // graph as the birth's.
  if (auto kept = retain_native_type123_runtime(e, q.allocation_identity, q.entity_id, m, q.components); !kept) {
    return std::unexpected(kept.error());
  }
  // No store is at hand here, so the receipt goes back to the caller, whereas reselect queues its
  // own.
  return outcome->receipt;
}

std::expected<std::optional<AttractAttentionReceipt>, Type86Block> publish_authored_type123_person(
    const native_type86::AuthoredPersonRecord& q, world_fx::WorldFx& world_fx) {
  auto birth = t86::prepare_authored_person(q, canonical_components());
  if (!birth) return std::unexpected(birth.error());
  auto born = publish_authored_type123(*birth, world_fx);
  // Written only after a successful publication, under the same identity and id as the request, so
  // an error does not announce a birth from here.
  if (born) q.entity.pending_birth = ActorLease{q.allocation_identity, q.entity_id};
  return born;
}

}  // namespace qel_game::native_type123
