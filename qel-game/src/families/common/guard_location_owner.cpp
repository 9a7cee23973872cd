#include "qel_game/families/common/guard_location_owner.hpp"

#include <initializer_list>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/behavior_handoff.hpp"
#include "qel_game/families/common/search_attack_live.hpp"
#include "qel_game/families/common/search_grid.hpp"
#include "qel_game/families/common/task_callback.hpp"

namespace qel_game::guard_location_owner {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

constexpr std::uint32_t GUARD_DYING_BIT = 0x4000;
constexpr std::uint32_t GUARD_EXCLUDED_BIT = 0x1000;
constexpr std::uint32_t GUARD_STATE_BITS = GUARD_DYING_BIT | GUARD_EXCLUDED_BIT;
// About one frame in four searches: both bits 16 and 17 of the draw clear.
constexpr std::uint32_t GUARD_CHANCE_MASK = 0x30000;

std::array<std::uint16_t, 3> guard_raw_words(const entity::Entity& e) {
  const std::uint64_t p = e.position_raw();
  return {static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(p >> 16), static_cast<std::uint16_t>(p >> 32)};
}

bool state_too_little_known(const RetailStateWord& w) {
  return w.value == 0 || (w.known_mask & GUARD_STATE_BITS) != GUARD_STATE_BITS;
}

}  // namespace

namespace acquisition {

GuardLocationEntityRef unattached_guard_location_entity_ref(const entity::Entity& e) {
  return {e.id,
          e.entity_type,
          guard_raw_words(e),
          e.state_flags,
          RetailRuntimeValue<std::uint32_t>::known(e.capability_flags),
          RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt)};
}

GuardLocationEntityRef guard_location_entity_ref(const entity::Entity& e) {
  GuardLocationEntityRef ref = unattached_guard_location_entity_ref(e);
  ref.attached_entity_handle = e.attached_entity_handle;
  return ref;
}

void guard_location_candidates(std::span<const entity::Entity> entities, std::vector<GuardLocationEntityRef>& list) {
  list.clear();
  for (const entity::Entity& e : entities) list.push_back(guard_location_entity_ref(e));
}

namespace {

// The distance of a candidate's raw lane from the owner's, wrapped to 16 bits.
std::uint32_t lane_distance(std::uint16_t owner, std::uint16_t candidate) {
  return qel_formats::fixed_math::unsigned_abs(
      qel_formats::fixed_math::wrap_cast<std::int16_t>(static_cast<std::uint16_t>(owner - candidate)));
}

// Whether a stored candidate's lane at `world` lies within `range` of the
// owner's raw lane. The raw lane is the scaled place rounded, which is its
// truncation or one away from it: the truncation alone decides every
// distance but those within one of the range, and only those are rounded.
[[gnu::always_inline]] inline bool stored_lane_within(std::uint16_t owner, float world, std::uint32_t range) {
  namespace fm = qel_formats::fixed_math;
  const float scaled = world * 256.0f;
  if (scaled > -8388608.0f && scaled < 8388608.0f) {
    const std::uint32_t near = lane_distance(owner, fm::wrap_cast<std::uint16_t>(static_cast<std::int32_t>(scaled)));
    if (near + 1 < range) return true;
    if (near > range) return false;
  }
  return lane_distance(owner, fm::wrap_cast<std::uint16_t>(fm::raw_from_world(world))) < range;
}

// The wrapped per-axis range test, each of the candidate's lanes taken only
// once the lanes before it were in range (most candidates are out of range
// on the first). `lane_within(i)` says whether lane i (x, height, z) is.
template <class LaneWithin>
bool within_guard_range(std::uint32_t range, LaneWithin lane_within) {
  if (range == 0) return true;
  for (unsigned lane = 0; lane < 3; ++lane) {
    if (!lane_within(lane)) return false;
  }
  return true;
}

// One record of a search: passed over (none), or the answer that ends it.
// `lane_within(i)` tests the candidate's lane i against the search's range.
template <class LaneWithin>
[[gnu::always_inline]] inline std::optional<GuardLocationSelection> screen_guard_location_record(
    const GuardLocationEntityRef& owner, const GuardLocationEntityRef& c, const GuardLocationSearchContext& context,
    LaneWithin lane_within) {
  using K = GuardLocationSelectionErrorKind;
  const auto* owner_attached = owner.attached_entity_handle.known_value();
  if (c.id == owner.id) return std::nullopt;
  const RetailStateWord w = c.state_flags_raw;
  if ((w.value & GUARD_STATE_BITS) != 0) return std::nullopt;
  if (w.value == 0 && w.known_mask == 0xFFFFFFFFu) return std::nullopt;
  if (owner_attached == nullptr) {
    if (state_too_little_known(w)) return std::unexpected(GuardLocationSelectionError{K::CandidateStateUnresolved, c.id});
    return std::unexpected(GuardLocationSelectionError{K::OwnerAttachedEntityUnresolved, owner.id});
  }
  if (state_too_little_known(w)) return std::unexpected(GuardLocationSelectionError{K::CandidateStateUnresolved, c.id});
  if (*owner_attached && **owner_attached == c.id) return std::nullopt;
  if (context.filter == 0) {
    if (c.entity_type != owner.entity_type) return std::nullopt;
  } else {
    const std::uint32_t* capability = c.capability_flags.known_value();
    if (capability == nullptr) {
      return std::unexpected(GuardLocationSelectionError{K::CandidateCapabilityUnresolved, c.id});
    }
    if ((*capability & context.filter) == 0) return std::nullopt;
  }
  if (!within_guard_range(context.range, lane_within)) return std::nullopt;
  return std::optional<std::uint32_t>{c.id};
}

// A stored entity's screening, its place tested lane by lane only as the
// range test reaches them. The searches over the store run it for each of
// their candidates: it and the record's screening are kept inline in their
// loops, where the answer of the usual pass-over stays in registers (a call
// would hand it back through memory, one byte at a time, and read it back
// whole).
[[gnu::always_inline]] inline std::optional<GuardLocationSelection> screen_stored_entity(
    const GuardLocationEntityRef& owner, const entity::Entity& e, const GuardLocationSearchContext& context) {
  const GuardLocationEntityRef record{e.id,
                                      e.entity_type,
                                      {},
                                      e.state_flags,
                                      RetailRuntimeValue<std::uint32_t>::known(e.capability_flags),
                                      RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt)};
  return screen_guard_location_record(owner, record, context, [&](unsigned lane) {
    return stored_lane_within(owner.position_raw[lane], e.position[lane], context.range);
  });
}

bool walk_screens(GuardLocationStoreWalk walk, const entity::Entity& e) {
  return walk == GuardLocationStoreWalk::Every || e.live == 1;
}

GuardLocationSelection select_over_every_stored_entity(std::span<const entity::Entity> entities,
                                                       const GuardLocationEntityRef& owner,
                                                       const GuardLocationSearchContext& context,
                                                       GuardLocationStoreWalk walk) {
  // A search for the owner's own type, its attachment known, passes over an
  // entity of another type whose state is known enough at once: the
  // screening could only pass it over too.
  const bool own_type = context.filter == 0 && owner.attached_entity_handle.known_value() != nullptr;
  const std::uint32_t type = owner.entity_type;
  // The walk's kind is chosen once, outside the loop.
  const auto over = [&]<bool LiveOnly>() -> GuardLocationSelection {
    for (const entity::Entity& e : entities) {
      if (LiveOnly && e.live != 1) continue;
      if (own_type && e.entity_type != type && !state_too_little_known(e.state_flags)) continue;
      if (auto ended = screen_stored_entity(owner, e, context)) return *ended;
    }
    return std::optional<std::uint32_t>{};
  };
  return walk == GuardLocationStoreWalk::Every ? over.template operator()<false>() : over.template operator()<true>();
}

// The store positions a search reads are gathered a batch at a time, so
// that the lines of the entities half a batch ahead can be asked for while
// the current one is screened: they lie far apart in the store, each on a
// page of its own, and a shorter reach left the screening waiting on them.
constexpr std::size_t GUARD_SEARCH_BATCH = 32;
constexpr std::size_t GUARD_SEARCH_LOOKAHEAD = GUARD_SEARCH_BATCH / 2;

void ask_for_guard_record_lines(const entity::Entity& e) {
  __builtin_prefetch(&e.id);
  __builtin_prefetch(&e.state_flags);
}

// Most words share no bit with a search's filter: they are tested a block
// at a time, and a block without a match is passed over whole.
constexpr std::size_t GUARD_SEARCH_BLOCK = 16;

// The positions from `next` on whose words share a bit with `filter`, in
// order, as many as `batch` takes (at least one block's room is left before
// a block is read); `next` moves past the words read.
std::size_t gather_search_matches(std::span<const std::uint32_t> words, std::uint32_t filter, std::size_t& next,
                                  std::array<std::uint32_t, GUARD_SEARCH_BATCH>& batch) {
  std::size_t count = 0;
  while (next + GUARD_SEARCH_BLOCK <= words.size() && count + GUARD_SEARCH_BLOCK <= batch.size()) {
    std::uint32_t any = 0;
    for (std::size_t k = 0; k < GUARD_SEARCH_BLOCK; ++k) any |= words[next + k];
    if ((any & filter) != 0) {
      for (std::size_t k = 0; k < GUARD_SEARCH_BLOCK; ++k) {
        if ((words[next + k] & filter) != 0) batch[count++] = static_cast<std::uint32_t>(next + k);
      }
    }
    next += GUARD_SEARCH_BLOCK;
  }
  if (count + GUARD_SEARCH_BLOCK <= batch.size()) {
    for (; next < words.size() && count < batch.size(); ++next) {
      if ((words[next] & filter) != 0) batch[count++] = static_cast<std::uint32_t>(next);
    }
  }
  return count;
}

// Whether the entity of the search word `word` at the packed place `raw` can
// only be passed over by a search of `context` from `owner`'s place: its
// state word is wholly known (the word is settled), so that its screening
// cannot stop the search, and one of its lanes lies out of the range, which
// the screening tests on the same rounded lanes the packed place holds.
bool passed_over_by_place(std::uint32_t word, std::uint64_t raw, const GuardLocationEntityRef& owner,
                          const GuardLocationSearchContext& context) {
  if (word == entity::UNSETTLED_SEARCH_WORD || context.range == 0) return false;
  for (unsigned lane = 0; lane < 3; ++lane) {
    if (lane_distance(owner.position_raw[lane], static_cast<std::uint16_t>(raw >> (16 * lane))) >= context.range) {
      return true;
    }
  }
  return false;
}

// With the store's packed places (`raw`, one per entity, or none), the
// entities out of the search's range that can only be passed over are not
// read.
GuardLocationSelection select_over_search_words(std::span<const entity::Entity> entities,
                                                std::span<const std::uint32_t> words,
                                                std::span<const std::uint64_t> raw,
                                                const GuardLocationEntityRef& owner,
                                                const GuardLocationSearchContext& context,
                                                GuardLocationStoreWalk walk) {
  std::array<std::uint32_t, GUARD_SEARCH_BATCH> batch{};
  std::size_t next = 0;
  const bool placed = raw.size() == words.size();
  while (next < words.size()) {
    std::size_t count = gather_search_matches(words, context.filter, next, batch);
    if (placed) {
      std::size_t kept = 0;
      for (std::size_t k = 0; k < count; ++k) {
        if (!passed_over_by_place(words[batch[k]], raw[batch[k]], owner, context)) batch[kept++] = batch[k];
      }
      count = kept;
    }
    for (std::size_t k = 0; k < count && k < GUARD_SEARCH_LOOKAHEAD; ++k) ask_for_guard_record_lines(entities[batch[k]]);
    for (std::size_t k = 0; k < count; ++k) {
      if (k + GUARD_SEARCH_LOOKAHEAD < count) ask_for_guard_record_lines(entities[batch[k + GUARD_SEARCH_LOOKAHEAD]]);
      const entity::Entity& e = entities[batch[k]];
      if (!walk_screens(walk, e)) continue;
      if (auto ended = screen_stored_entity(owner, e, context)) return *ended;
    }
  }
  return std::optional<std::uint32_t>{};
}

}  // namespace

GuardLocationSelection select_guard_location_candidate(const GuardLocationQuery& query) {
  for (const GuardLocationEntityRef& c : query.candidates) {
    const auto lane_within = [&](unsigned lane) {
      return lane_distance(query.owner->position_raw[lane], c.position_raw[lane]) < query.search_context.range;
    };
    if (auto ended = screen_guard_location_record(*query.owner, c, query.search_context, lane_within)) return *ended;
  }
  return std::optional<std::uint32_t>{};
}

namespace {

GuardLocationSelection select_over_lanes(std::span<const entity::Entity> entities,
                                         std::span<const std::uint32_t> search_words,
                                         std::span<const std::uint64_t> raw, const GuardLocationEntityRef& owner,
                                         const GuardLocationSearchContext& context, GuardLocationStoreWalk walk) {
  // An owner whose attachment is unresolved stops at the first entity its
  // state does not pass over, whatever that entity is; a search for the
  // owner's own type reads types, which the words do not hold.
  if (owner.attached_entity_handle.is_unresolved() || context.filter == 0 || search_words.size() != entities.size()) {
    return select_over_every_stored_entity(entities, owner, context, walk);
  }
  const GuardLocationSelection picked = select_over_search_words(entities, search_words, raw, owner, context, walk);
#ifndef NDEBUG
  // Checked builds hold the search over the words to the search over every entity.
  if (picked != select_over_every_stored_entity(entities, owner, context, walk)) {
    qel_core::fatal_stop("the capability search words disagree with the store");
  }
#endif
  return picked;
}

// The search through the pass's grid: the entities about the owner whose
// words share a bit with the filter (every one, for the owner's own type),
// and those whose state word is not wholly known (the stoppers), in store
// order. Every other entity's state word is wholly known, so that its
// screening cannot stop the search, and it stands out of range along x or z:
// it can only be passed over. None when the range takes in too much of the
// land.
std::optional<GuardLocationSelection> select_through_grid(search_grid::SearchGrid& grid,
                                                          const entity::EntityManager& store,
                                                          const GuardLocationEntityRef& owner,
                                                          const GuardLocationSearchContext& context,
                                                          GuardLocationStoreWalk walk) {
  const std::span<const entity::Entity> entities = store.entities();
  const std::span<const std::uint32_t> words = store.capability_search_words();
  const std::span<const std::uint64_t> raw = store.raw_positions();
  // A lane is within the range when its distance lies below it.
  const std::vector<std::uint32_t>* near = grid.near(owner.position_raw[0], owner.position_raw[2], context.range - 1);
  if (near == nullptr) return std::nullopt;
  GuardLocationSelection picked = std::optional<std::uint32_t>{};
  search_grid::visit_in_store_order(
      grid, entities.size(), *near,
      [&](std::uint32_t at) { return context.filter == 0 || (words[at] & context.filter) != 0; },
      store.capability_search_stoppers(),
      [&](std::uint32_t at) {
        if (passed_over_by_place(words[at], raw[at], owner, context)) return false;
        const entity::Entity& e = entities[at];
        if (!walk_screens(walk, e)) return false;
        if (auto ended = screen_stored_entity(owner, e, context)) {
          picked = *ended;
          return true;
        }
        return false;
      });
  return picked;
}

}  // namespace

GuardLocationSelection select_guard_location_candidate_in_store(const entity::EntityManager& store,
                                                                const GuardLocationEntityRef& owner,
                                                                const GuardLocationSearchContext& context,
                                                                GuardLocationStoreWalk walk) {
  const std::size_t count = store.entities().size();
  // Within a range, through the pass's grid where there is one, when the
  // store's lanes stand for its entities and the owner's attachment is known.
  if (context.range != 0 && !owner.attached_entity_handle.is_unresolved() &&
      store.capability_search_words().size() == count && store.raw_positions().size() == count) {
    if (search_grid::SearchGrid* grid = search_grid::bound_grid(store)) {
      if (auto through = select_through_grid(*grid, store, owner, context, walk)) {
#ifndef NDEBUG
        // Checked builds hold the search through the grid to the search over every entity.
        if (*through != select_over_every_stored_entity(store.entities(), owner, context, walk)) {
          qel_core::fatal_stop("the search grid disagrees with the store");
        }
#endif
        return *through;
      }
    }
  }
  return select_over_lanes(store.entities(), store.capability_search_words(), store.raw_positions(), owner, context,
                           walk);
}

GuardLocationSelection select_guard_location_candidate_in_entities(std::span<const entity::Entity> entities,
                                                                   std::span<const std::uint32_t> search_words,
                                                                   const GuardLocationEntityRef& owner,
                                                                   const GuardLocationSearchContext& context,
                                                                   GuardLocationStoreWalk walk) {
  return select_over_lanes(entities, search_words, {}, owner, context, walk);
}

AttractAttentionRouteDescription attract_attention_route_description(std::uint32_t candidate,
                                                                     const RawPositionWords& target_position) {
  return AttractAttentionRouteDescription{
      .callbacks = {{{1, 0x401350}, {1, 0x407120}, {1, 0x402DA0}, {1, 0x402CA0}}},
      .route_words = {0x403780, 1, 5000, 3},
      .reason_identities = {0x4BE0B8, 0x4BE0C0, 0x4BE0C8},
      .cue_word = 0x9C01,
      .cue_identity = 0x403650,
      .cue_bytes = {0x00, 0x03, 0x03, 0x00},
      .candidate = candidate,
      .lifetime_ms = 5000,
      .target_position = target_position,
  };
}

namespace {

using GuardCallbackResult = GuardLocationAcquisitionCallbackResult;

constexpr std::uint32_t ATTRACT_ATTENTION_CLASS = 45;
constexpr std::uint32_t ATTENTION_ROUTE_SPEED = 333;

void retire_attention_slots(entity::Entity& actor, std::initializer_list<ActorTaskSlot> slots) {
  actor_task_dispatcher::ResetAnimationOnCueRetirement* observer = nullptr;
  auto* animation = actor.actor_animation_runtime.known_value();
  std::optional<actor_task_dispatcher::ResetAnimationOnCueRetirement> reset;
  if (animation != nullptr && *animation)
    reset.emplace(actor_task_dispatcher::ResetAnimationOnCueRetirement{**animation});
  if (reset) observer = &*reset;
  for (ActorTaskSlot slot : slots) {
    if (observer != nullptr) {
      actor.actor_tasks.clear_slot_with_retirement(slot, *observer);
    } else {
      actor.actor_tasks.clear_slot_with_retirement(slot);
    }
  }
}

GuardCallbackResult hand_off_attention(AttractAttentionHandoff& h, std::uint32_t candidate) {
  entity::Entity& actor = *h.actor;
  const entity_behavior::BehaviorProgram* program = h.program_of_class(ATTRACT_ATTENTION_CLASS);
  if (program == nullptr) qel_core::fatal_stop("both class-45 styles are audited");
  const auto* known = actor.behavior_context.known_value();
  if (known == nullptr || !*known) qel_core::fatal_stop("canonical class-45 style/context pair");
  const auto derived = behavior_handoff::derive_behavior_handoff(*program, **known, candidate);
  if (!derived.targeted || !derived.pursuing) qel_core::fatal_stop("canonical class-45 style/context pair");
  actor.behavior_context =
      entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*derived.pursuing);
  retire_attention_slots(actor, {ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary});
  auto& record = *h.handoff_record;
  if (!h.target_initializer(attract_attention_route_description(candidate, h.target_position))) {
    auto& context = **actor.behavior_context.known_value();
    context.target_handle_at_0x08 = RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
    context.active_style = {entity_behavior::InitializerFailureFallback{}};
    const std::uint32_t old_known = actor.state_flags.known_mask;
    actor.state_flags.value = actor.state_flags.value & old_known & ~entity::state_bit::BEHAVIOR_ENABLE;
    actor.state_flags.known_mask = old_known | entity::state_bit::BEHAVIOR_ENABLE;
    retire_attention_slots(actor, {ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary, ActorTaskSlot::Primary});
    *h.status_byte = 7;
    // The refused form: the fourth, seventh and eighth words stay as they were.
    record[0] = 2;
    record[1] = candidate;
    record[2] = 768;
    record[4] = candidate;
    record[5] = candidate;
    record[8] = ATTENTION_ROUTE_SPEED;
  } else {
    const std::uint32_t r = h.random->next();
    auto* drive = actor.propulsion_runtime.known_value();
    if (drive != nullptr && *drive) {
      (*drive)->target_speed_raw =
          RetailRuntimeValue<std::int32_t>::known(static_cast<std::int32_t>(ATTENTION_ROUTE_SPEED));
      (*drive)->direction_multiplier = 1.0f;
      (*drive)->phase = entity::sub_a_phase::CONSTRUCTED;
    }
    SharedTargetRouteTaskState route;
    route.lifetime = SharedTargetRouteLifetime::fixed(5000);
    route.private_state.tracked_entity_handle = candidate;
    route.private_state.direction = 1;
    route.private_state.target_position_raw = h.target_position;
    const auto id = actor.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::AttractAttentionTargetRoute>(route));
    if (actor.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != id) {
      qel_core::fatal_stop("successful target initializer published Primary");
    }
    *h.status_byte = 3;
    const auto& context = **actor.behavior_context.known_value();
    const auto* source = context.choice_list_source.known_value();
    record = {source != nullptr && source->type_record ? 1u : 0u,
              context.style_table_index_raw_at_0x10,
              static_cast<std::uint32_t>(id),
              h.owner_word,
              candidate,
              candidate,
              static_cast<std::uint32_t>(task_setup::wandering_speed(250, r)),
              (r >> 16) & 0xFFFFu,
              ATTENTION_ROUTE_SPEED};
  }
  return GuardCallbackResult::of(GuardCallbackResult::Kind::TaggedCandidateAccepted, 0, 0, candidate,
                                 ATTENTION_CANDIDATE_ACCEPTED_SINGLETON);
}

}  // namespace

std::expected<GuardLocationAcquisitionCallbackResult, GuardLocationSelectionError>
evaluate_guard_location_acquisition_callback(const GuardLocationAcquisitionCallbackPrefix& prefix,
                                             const GuardLocationEntityRef& owner,
                                             std::span<const GuardLocationEntityRef> candidates,
                                             AttractAttentionHandoff* handoff) {
  if (!prefix.acquire)
    return GuardCallbackResult::of(GuardCallbackResult::Kind::ChanceRejected, prefix.random_low16, 0, 0, 0);
  const auto found = select_guard_location_candidate({&owner, candidates, prefix.search_context});
  if (!found) return std::unexpected(found.error());
  if (!*found)
    return GuardCallbackResult::of(GuardCallbackResult::Kind::SelectorTagConsumed, 0, GUARD_NOTHING_FOUND_TAG, 0, 0);
  if (handoff == nullptr)
    return GuardCallbackResult::of(GuardCallbackResult::Kind::BehaviorHandoffAbsent, 0, 0, **found, 0);
  if (handoff->target_at_candidate) {
    for (const GuardLocationEntityRef& candidate : candidates) {
      if (candidate.id != **found) continue;
      handoff->target_position = {static_cast<std::int16_t>(candidate.position_raw[0]),
                                  static_cast<std::int16_t>(candidate.position_raw[1]),
                                  static_cast<std::int16_t>(candidate.position_raw[2])};
      break;
    }
  }
  return hand_off_attention(*handoff, **found);
}

AttractAttentionHandoff person_attract_attention_handoff(entity::Entity& person, std::uint8_t& status_byte,
                                                         std::array<std::uint32_t, 9>& record,
                                                         qel_formats::world_random::WorldRandom& random) {
  AttractAttentionHandoff handoff;
  handoff.actor = &person;
  handoff.status_byte = &status_byte;
  handoff.handoff_record = &record;
  handoff.owner_word = person.id;
  handoff.random = &random;
  // A person heads for whoever it caught the eye of: nothing in its make-up
  // refuses the route once the search has found someone.
  handoff.target_initializer = [](const AttractAttentionRouteDescription&) { return true; };
  handoff.target_at_candidate = true;
  return handoff;
}

}  // namespace acquisition

namespace native {

std::expected<void, NativeGuardSetupError> apply_native_guard_setup(actor_task_dispatcher::ActorTasks& owner,
                                                                    const RawPositionWords& anchor,
                                                                    const NativeGuardSetupInputs& in) {
  owner.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  const auto& metadata = *in.metadata;
  auto prepare = [&](std::uint32_t phase) -> std::expected<void, NativeGuardSetupError> {
    if (auto failed = task_setup::check_wandering_mover_metadata(metadata)) {
      return std::unexpected(NativeGuardSetupError{phase, *failed, phase == 1});
    }
    if (metadata.topology.known_value()->sub_h && in.sub_h_chain != nullptr)
      task_setup::mark_sub_h_chain_fresh(*in.sub_h_chain);
    const std::int32_t base = task_setup::sub_a_base_speed(metadata);
    task_setup::draw_drive_speed(*in.random, in.propulsion,
                                 [&](std::uint32_t s) { return task_setup::wandering_speed(base, s); });
    return {};
  };
  if (auto done = prepare(0); !done) return done;
  owner.replace_prepared_with_retirement(
      ActorTaskSlot::Secondary,
      ActorTaskRuntime::make<ActorTaskRuntimeFamily::GuardLocationAcquisition>(GuardLocationAcquisitionTaskState{0}));
  if (auto done = prepare(1); !done) return done;
  // The guard wander (tag 4), the Primary task the guarding style's graph
  // holds, heading first for where the guard stands.
  OrdinaryType9WanderTaskState wander;
  wander.private_state.target_position_raw = anchor;
  owner.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                         ActorTaskRuntime::make<ActorTaskRuntimeFamily::OrdinaryType9Wander>(wander));
  return {};
}

std::expected<NativeGuardAcquisition, NativeGuardAcquisitionError> tick_native_guard_acquisition(
    entity::EntityManager& manager, std::uint32_t actor_id, std::uint32_t /*scheduler_argument*/,
    world_fx::WorldFx& world, const std::vector<acquisition::GuardLocationEntityRef>* frame_list) {
  using E = NativeGuardAcquisitionError;
  const entity::Entity* found = manager.find_entity(actor_id);
  if (found == nullptr) return std::unexpected(E::of(E::Kind::ActorMissing));
  const auto* axis = found->actor_common_axis.known_value();
  if (axis == nullptr) return std::unexpected(E::of(E::Kind::CommonAxisUnresolved));
  const GuardLookOut look_out{false, static_cast<std::uint32_t>(axis->strict_axis_limit_raw), axis->raw_word_at_0x04};
  return tick_native_guard_acquisition_with(manager, actor_id, look_out, world, frame_list);
}

std::expected<NativeGuardAcquisition, NativeGuardAcquisitionError> tick_native_guard_acquisition_with(
    entity::EntityManager& manager, std::uint32_t actor_id, const GuardLookOut& look_out, world_fx::WorldFx& world,
    const std::vector<acquisition::GuardLocationEntityRef>* frame_list) {
  using E = NativeGuardAcquisitionError;
  using Found = NativeGuardAcquisition;
  entity::Entity* actor = manager.find_entity(actor_id);
  if (actor == nullptr) return std::unexpected(E::of(E::Kind::ActorMissing));
  if (look_out.axis_held) return std::unexpected(E::of(E::Kind::CommonAxisUnresolved));
  const auto task_id = actor->actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  const auto* wrapper = task_id ? actor->actor_tasks.wrappers().find(*task_id) : nullptr;
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) {
    return std::unexpected(E::of(E::Kind::TaskMissing));
  }
  if (wrapper->state->family() != ActorTaskRuntimeFamily::GuardLocationAcquisition) {
    qel_core::fatal_stop("internal error: entered unreachable code");
  }
  const bool rejected = (world.random.next() & GUARD_CHANCE_MASK) != 0;
  auto opened = task_callback::open_exact_task_visit<ActorTaskRuntimeFamily::GuardLocationAcquisition>(
      actor->actor_tasks, ActorTaskSlot::Secondary, *task_id, [](GuardLocationAcquisitionTaskState&) {});
  if (!opened) return std::unexpected(E::of(E::Kind::TaskMissing));
  auto finish = [&] { actor->actor_tasks.finish_exact_visit(*task_id); };
  if (rejected) {
    finish();
    return Found{};
  }
  std::uint32_t filter = look_out.filter;
  if (opened->constructor_filter_override_raw == 0xFFFFFFFFu) {
    filter = 0;
  } else if (opened->constructor_filter_override_raw != 0) {
    filter = opened->constructor_filter_override_raw;
  }
  const acquisition::GuardLocationEntityRef own = acquisition::guard_location_entity_ref(*actor);
  const acquisition::GuardLocationSearchContext search{look_out.range, filter};
  // Nothing a record holds changes between the frame's start and here: the
  // store's entities are searched as they stand.
  const auto found = frame_list != nullptr ? acquisition::select_guard_location_candidate({&own, *frame_list, search})
                                           : acquisition::select_guard_location_candidate_in_store(
                                                 manager, own, search, acquisition::GuardLocationStoreWalk::Every);
  if (!found) {
    finish();
    return std::unexpected(E{E::Kind::Selection, found.error(), 0});
  }
  if (!*found) {
    finish();
    return Found{};
  }
  const std::uint32_t candidate = **found;
  // Everything the hand-off needs is checked before anything changes: a
  // hand-off that cannot be made is this acquisition's error and leaves the
  // actor guarding as it was.
  const entity_behavior::BehaviorProgram* program =
      entity_behavior::audited_behavior_program(entity_behavior::behavior_class::GUARD_LOCATION);
  const auto* context = actor->behavior_context.known_value();
  behavior_handoff::BehaviorHandoffDerivation derived;
  if (program != nullptr && context != nullptr && *context && (*context)->active_style.audited() != nullptr) {
    derived = behavior_handoff::derive_behavior_handoff(*program, **context, candidate);
  }
  if (!derived.pursuing) {
    finish();
    return std::unexpected(E::of(E::Kind::HandoffContext));
  }
  const auto* metadata = actor->entity_type < manager.type_metadata.size()
                             ? &std::as_const(manager.type_metadata)[actor->entity_type]
                             : nullptr;
  std::optional<search_attack::SearchAttackAcquisitionError> refused =
      metadata == nullptr ? std::optional{search_attack::SearchAttackAcquisitionError::of(
                                search_attack::SearchAttackAcquisitionErrorKind::Ade0TopologyUnresolved)}
                          : search_attack_live::check_search_attack_ade0(*actor, *metadata);
  if (refused) {
    finish();
    return std::unexpected(E{E::Kind::HandoffPublication, std::nullopt, refused->code()});
  }
  actor->behavior_context =
      entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*derived.pursuing);
  const std::uint32_t code =
      search_attack_live::apply_search_attack_ade0_without_mover(*actor, *metadata, candidate, world);
  finish();
  if (code != search_attack_live::SEARCH_ATTACK_PUBLISHED) {
    qel_core::fatal_stop("internal error: entered unreachable code: the handoff reports its own failure");
  }
  return Found{Found::Kind::Acquired, candidate};
}

}  // namespace native

}  // namespace qel_game::guard_location_owner
