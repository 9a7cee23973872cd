/*
 * Replaces convertible people who touch the main base with workers, and in a second pass moves the
 * materialisers that touch it. The conversion pass finds the base, walks the store in order and
 * plans each visit in full before it changes anything; the apply step then shows a hint, marks the
 * person for removal, spawns the worker and settles the contact. Whatever can refuse does so
 * before the first change, and a mismatch found later stops the program. A refused person does not
 * end the walk: the first failure is kept and returned at the end with the visits that took
 * effect. The store's conversion queue keeps anyone from being converted twice.
 */
#include "qel_game/families/main_base_conversion/main_base_conversion_live.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_game/families/common/entity_pair_callbacks.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"
#include "qel_game/families/main_base_runtime/native.hpp"

namespace qel_game::main_base_conversion_live {

namespace {

namespace mpc = main_base_person_contact;
namespace mbp = main_base_conversion_physical;
namespace mcr = main_base_conversion_runtime;
namespace omc = oriented_model_contact;
namespace epc = entity_pair_callbacks;
namespace t9c = main_base_type9_component;
using Host = FirstWorldMainBaseConversionUnresolved;
using HostKind = Host::Kind;
using Phase = MainBaseConversionPhase;
using Outcome = MainBaseConversionActionOutcome;

constexpr std::uint32_t MAIN_BASE_TYPE = 6;
constexpr std::uint64_t MAIN_BASE_SPAWN = 6;
constexpr std::uint32_t PERSON_TYPE = 9;
// Capability bit that splits the two passes: conversion visits only entities that have it, and the
// materialiser pass refuses those that do.
constexpr std::uint32_t CONVERTIBLE = 0x800;
// A candidate with this bit set is skipped; one where the bit is unknown is a failure, because
// unknown must not be read as clear.
constexpr std::uint32_t STATE_GATE = 0x80000000;
constexpr std::uint32_t DYING = 0x4000;
constexpr std::uint8_t CONVERSION_POLICY = 3;
// Only compared with the callback address in the base's style, to recognise its behaviour; nothing
// here calls it.
constexpr std::uint32_t MAIN_BASE_CONTACT_ROUTINE = 0x4258A0;
// This kind, together with the text below, is the only content a drained constructor receipt may
// have; anything else stops the program.
constexpr std::uint32_t RESOURCE_EVENT_KIND = 16;
constexpr std::uint32_t RESOURCE_EVENT_TEXT = 240;

// The candidate id and the entity inside `source` can differ: when the base is at fault, `source`
// names the base and `candidate_id` the person being visited.
MainBaseConversionUnresolved host_failure(std::uint32_t id, Phase phase, Host source) {
  return {.kind = MainBaseConversionUnresolved::Kind::Host, .candidate_id = id, .phase = phase, .source = std::move(source)};
}
Host host(HostKind kind, std::uint32_t id, std::uint32_t type = 0) { return Host{.kind = kind, .entity_id = id, .entity_type = type}; }

// An id in this queue belongs to an entity that is marked for removal but may still be in the
// store, so finding the entity is not enough to convert it.
bool pending(const entity::EntityManager& store, std::uint32_t id) {
  return std::ranges::find(store.main_base_conversion_queue, id) != store.main_base_conversion_queue.end();
}

std::string phase_name(Phase p) {
  switch (p) {
    case Phase::ExactPairContact: return "ExactPairContact";
    case Phase::TargetSnapshot: return "TargetSnapshot";
    case Phase::ReplacementPreflight: return "ReplacementPreflight";
    case Phase::ContactSuffix: return "ContactSuffix";
  }
  return "ExactPairContact";
}

std::string visit_text(const MainBaseConversionVisit& v) {
  return fmt::format("MainBaseConversionVisit {{ entity_id: {}, action_outcomes: {}, suffix_outcome: {} }}", v.entity_id,
                     debug_text(v.action_outcomes),
                     v.suffix_outcome ? "Some(" + mpc::debug_text(*v.suffix_outcome) + ")" : std::string("None"));
}

// The checks of a candidate before its snapshot, in their order: nothing,
// skip (an empty optional), or the failure.
enum class StateCheck : std::uint8_t { Pass, Skip };
// The order decides which failure is reported, and the skip comes ahead of every later check: a
// gated candidate is passed over even if its allocation or behaviour would be refused. `captured`
// lifts the two checks that only a native person can meet, the allocation and the scheduler's
// custody.
std::expected<StateCheck, Host> state_checks(const MainBaseConversionInputs& in, const entity::Entity& base,
                                             const entity::Entity& c, bool captured) {
  if ((c.state_flags.known_mask & STATE_GATE) == 0) return std::unexpected(host(HostKind::CallbackStateUnavailable, c.id));
  if ((c.state_flags.value & STATE_GATE) != 0) return StateCheck::Skip;
  if (!captured && !mpc::native_person_allocation_authenticates(in.store, c.id)) {
    // Tells a person whose allocation does not authenticate from an entity that is no person at
    // all.
    if (mpc::is_person_type(c.entity_type)) return std::unexpected(host(HostKind::SourceAllocationUnavailable, c.id));
    return std::unexpected(host(HostKind::UnsupportedSourceFamily, c.id, c.entity_type));
  }
  // Context has three states: a null pointer is unknown, an empty optional is known to be absent,
  // and otherwise there is one. The base needs one with the conversion policy, while a candidate
  // may be known to have none.
  const auto* base_context = base.behavior_context.known_value();
  if (base_context == nullptr) return std::unexpected(host(HostKind::MainBaseBehaviorUnavailable, base.id));
  if (!*base_context || (*base_context)->active_style.pair_contact_callback_policy() != CONVERSION_POLICY) {
    return std::unexpected(host(HostKind::MainBaseBehaviorMismatch, base.id));
  }
  const auto* context = c.behavior_context.known_value();
  if (context == nullptr) return std::unexpected(host(HostKind::CandidateBehaviorUnavailable, c.id));
  if (*context) {
    const entity_behavior::BehaviorStyle* style = (*context)->active_style.audited();
    // The candidate must not bring a pair callback of its own. A style with no audited form gives
    // null here and is let through.
    if (style != nullptr && style->pair_contact_callback_address) {
      return std::unexpected(host(HostKind::CandidateBehaviorMismatch, c.id));
    }
  }
  if (!captured) {
    if (!in.scheduler.main_base_person_completed_owner(in.store, c.id)) {
      return std::unexpected(host(HostKind::SourceTaskCustodyUnavailable, c.id));
    }
  }
  return StateCheck::Pass;
}

// Holds what the apply step will use, and also the bodies, lease and position the plan was made
// from, so that `commit_suffix` can prove they still hold.
struct PlannedVisit {
  mcr::PreparedFirstWorldMainBaseReplacement replacement;
  FirstWorldMainBaseConversionSuffixOutcome suffix;
  active_pair::ActivePairBody base_body;
  active_pair::ActivePairBody source_body;
  std::uint64_t source_allocation = 0;
  entity::RawPosition source_position;
};

// Steps 3 to 8 of a visit: nothing changes. None: the candidate is skipped.
std::expected<std::optional<PlannedVisit>, MainBaseConversionUnresolved> plan_visit(
    const MainBaseConversionInputs& in, const mpc::MainBaseConversionHost& conversion_host, std::uint32_t base_id,
    std::uint32_t id) {
  const entity::Entity* base = in.store.find_entity(base_id);
  const entity::Entity* c = in.store.find_entity(id);
  if (base == nullptr) {
    return std::unexpected(host_failure(id, Phase::ExactPairContact, host(HostKind::MainBaseRuntimeUnavailable, base_id)));
  }
  const active_pair::ActivePairBody base_body = omc::active_pair_body_from_entity(*base, in.cache);
  // Two layers of answer: an error means the contact could not be decided and fails the visit, an
  // empty value means no contact and skips it. The tick is cut to its low 16 bits, so 65537 is
  // passed as 1.
  auto touch = omc::classify_oriented_active_pair_contact({*base, *c, base_body, static_cast<std::uint16_t>(in.tick)}, in.cache);
  if (!touch) {
    Host h = host(HostKind::ActivePair, id);
    h.source = touch.error().debug();
    return std::unexpected(host_failure(id, Phase::ExactPairContact, std::move(h)));
  }
  if (!*touch) return std::optional<PlannedVisit>{};

  // A type-9 person without a native receipt counts as captured only while the store is still in
  // the first world's retail state; otherwise the native checks apply.
  const bool captured = c->entity_type == PERSON_TYPE && !c->type9_native_receipt && mpc::first_world_retail_state(in.store);
  auto checked = state_checks(in, *base, *c, captured);
  if (!checked) return std::unexpected(host_failure(id, Phase::ExactPairContact, checked.error()));
  if (*checked == StateCheck::Skip) return std::optional<PlannedVisit>{};

  // The target snapshot.
  c = in.store.find_entity(id);
  if (c == nullptr) {
    return std::unexpected(host_failure(id, Phase::TargetSnapshot, host(HostKind::CandidateRuntimeUnavailable, id)));
  }
  // Both bits must be known, but `DYING` may have either value: it goes into the request, and the
  // callback plan decides what it means.
  if ((c->state_flags.known_mask & (STATE_GATE | DYING)) != (STATE_GATE | DYING)) {
    return std::unexpected(host_failure(id, Phase::TargetSnapshot, host(HostKind::CallbackStateUnavailable, id)));
  }

  const entity::RawPosition at = entity::raw_position(*c);
  epc::MainBaseConversionRequest request;
  // A missing conversion class is told by this flag. The index then falls back to 0, which must
  // not be mistaken for a real class 0.
  request.refused = !in.conversion_class;
  request.conversion_index = static_cast<std::uint8_t>(in.conversion_class.value_or(0));
  request.person = epc::MainBaseConversionRequest::Presence::Present;
  request.person_id = id;
  request.state_value = c->state_flags.value & (STATE_GATE | DYING);
  request.capability_flags = c->capability_flags;
  // The height travels as an unsigned word and is cast back to signed when the replacement is
  // prepared: -512 goes in as 0xFE00 and comes out as -512.
  request.position_raw = {at.x, static_cast<std::uint16_t>(at.y), at.z};
  request.handed_through = base_id;
  const epc::MainBaseConversion journal = epc::plan_main_base_conversion(request);
  if (journal.kind != epc::MainBaseConversion::Kind::Planned) {
    return std::unexpected(MainBaseConversionUnresolved{.kind = MainBaseConversionUnresolved::Kind::Callback,
                                                        .candidate_id = id,
                                                        .callback_code = static_cast<std::uint32_t>(journal.kind)});
  }
  // A planned journal without effects is a valid answer, that nothing is to be done, and so a skip
  // and not a failure.
  if (journal.effects.empty()) return std::optional<PlannedVisit>{};
  // The apply step is written for exactly these three effects in this order, the second naming the
  // person and the third the base. Any other journal is refused whole, before part of it could be
  // applied.
  const bool shaped = journal.effects.size() == 3 && journal.effects[0].tag == 0 && journal.effects[0].value == 1 &&
                      journal.effects[1].tag == 5 && journal.effects[1].value == id && journal.effects[2].tag == 6 &&
                      journal.effects[2].value == base_id;
  if (!shaped) {
    return std::unexpected(MainBaseConversionUnresolved{.kind = MainBaseConversionUnresolved::Kind::CallbackJournal, .candidate_id = id});
  }

  PlannedVisit planned;
  const auto& spawn = journal.effects[2];
  // Only prepares the worker, at the position and type given by the third effect;
  // `construct_prepared_worker` makes it once the visit is applied.
  auto replacement = mcr::prepare_first_world_main_base_replacement(
      in.store, in.terrain,
      {id, {spawn.position_raw[0], static_cast<std::int16_t>(spawn.position_raw[1]), spawn.position_raw[2]},
       spawn.converted_type, base_id},
      in.tick);
  if (!replacement) {
    Host h = host(HostKind::Replacement, id);
    h.source = mcr::debug_text(replacement.error());
    return std::unexpected(host_failure(id, Phase::ReplacementPreflight, std::move(h)));
  }
  planned.replacement = std::move(*replacement);

  // Planned from the same contact that was classified above, and before the person is marked for
  // removal.
  auto suffix = conversion_host.plan_contact_suffix(in.store, in.cache, base_id, id, **touch);
  if (!suffix) return std::unexpected(host_failure(id, Phase::ContactSuffix, std::move(suffix.error())));
  planned.suffix = std::move(*suffix);
  // Keeps the body the contact was judged on and does not read it again, so the later comparison
  // covers the whole time since then.
  planned.base_body = base_body;
  planned.source_body = omc::active_pair_body_from_entity(*c, in.cache);
  planned.source_allocation = in.store.actor_lease(id);
  planned.source_position = at;
  return std::optional<PlannedVisit>(std::move(planned));
}

// A native person's owners hand it over before it is removed. One whose
// owners cannot (a person just set down from the craft's hold, whose owner
// has not settled yet) is refused before anything of the visit is done.
bool source_released_by_owners(const MainBaseConversionInputs& in, std::uint32_t id, bool native) {
  // A person who is not native has no owners to ask and passes at once.
  return !native || specialized_actor_task_production::prepare_intro2_radial_actor_mutation(in.scheduler.owners, in.store, id);
}

// Marks and queues the person but does not erase it, so `commit_suffix` can still find it in the
// same visit. A second call for the same id would find it in the queue and stop the program.
void remove_source(const MainBaseConversionInputs& in, std::uint32_t id) {
  entity::Entity* source = in.store.find_entity(id);
  if (source == nullptr || (source->capability_flags & CONVERTIBLE) == 0 || pending(in.store, id)) {
    qel_core::fatal_stop("preflighted source must accept the deferred destroy exactly once");
  }
  mpc::mark_removed(source->state_flags);
  in.store.main_base_conversion_queue.push_back(id);
}

// Shows each hint once: when its bit is already set, the slot is left alone, so a repeat cannot
// replace a newer message there.
void show_hint(gameplay_notifications::GameplayNotifications& n, std::uint32_t bit, std::uint64_t text, std::uint32_t tick) {
  if ((n.flags & bit) != 0) return;
  n.flags |= bit;
  n.secondary = {text, 0, static_cast<std::int32_t>(tick), gameplay_notifications::SlotState::ShownWithCursor};
}

// Compares the live entities with the plan before changing either of them. By now the person is
// marked and a worker has been added, and neither step may have altered the bodies, the lease or
// the position.
void commit_suffix(const MainBaseConversionInputs& in, std::uint32_t base_id, std::uint32_t id, const PlannedVisit& planned) {
  // The lines after each call dereference what was just checked, so they rely on `fatal_stop` not
  // returning.
  const auto stale = [](std::string_view what, std::uint32_t entity) {
    qel_core::fatal_stop(fmt::format("preflighted Main Base suffix became stale during local apply: {} {{ entity_id: {} }}",
                                     what, entity));
  };
  entity::Entity* base = in.store.find_entity(base_id);
  if (base == nullptr) stale("MainBaseUnavailable", base_id);
  if (!epc::entity_matches_active_pair_body(*base, planned.base_body)) stale("PhysicalSnapshotChanged", base_id);
  entity::Entity* source = in.store.find_entity(id);
  if (source == nullptr) stale("SourceUnavailable", id);
  // The body alone is not enough: the lease shows whether the id still stands for the allocation
  // that was planned.
  if (!epc::entity_matches_active_pair_body(*source, planned.source_body) ||
      in.store.actor_lease(id) != planned.source_allocation || entity::raw_position(*source) != planned.source_position) {
    stale("PhysicalSnapshotChanged", id);
  }
  // The kind of snapshot taken in the plan picks the commit path. On either path it is validated
  // again right before the commit, so a commit that still fails is a broken rule and stops the
  // program.
  if (const auto* native = std::get_if<mpc::NativePersonComponentSnapshot>(&planned.suffix.component)) {
    if (!mpc::validate_entity(in.store, *source, *native)) stale("ComponentSnapshotChanged", id);
    if (!mpc::commit_native_person_main_base_components(in.store, *source, *native)) {
      qel_core::fatal_stop("native component snapshot was validated immediately before commit");
    }
  } else {
    const auto& captured = std::get<t9c::CapturedType9ComponentSnapshot>(planned.suffix.component);
    if (!t9c::validate_type9_main_base_component(*source, captured)) stale("ComponentSnapshotChanged", id);
    if (!t9c::commit_type9_main_base_component(*source, captured)) {
      qel_core::fatal_stop("component snapshot was validated immediately before commit");
    }
  }
  // The bodies come last, after all checks. They are the planned results in `suffix`, not
  // `base_body` and `source_body`, which hold the state before the contact.
  epc::apply_active_pair_body(*base, planned.suffix.main_base_body);
  epc::apply_active_pair_body(*source, planned.suffix.source_body);
}

}  // namespace

// An `Applied` followed by worker 7 reads "[Applied, ReplacementSpawned { replacement_entity_id: 7
// }]", and an empty list reads "[]".
std::string debug_text(const std::vector<MainBaseConversionActionOutcome>& outcomes) {
  std::string text = "[";
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (i != 0) text += ", ";
    switch (outcomes[i].kind) {
      case Outcome::Kind::Applied: text += "Applied"; break;
      case Outcome::Kind::ReplacementSpawned:
        text += fmt::format("ReplacementSpawned {{ replacement_entity_id: {} }}", outcomes[i].replacement_entity_id);
        break;
      case Outcome::Kind::ReplacementSpawnFailed: text += "ReplacementSpawnFailed"; break;
    }
  }
  return text + "]";
}

std::string debug_text(const MainBaseConversionUnresolved& u) {
  switch (u.kind) {
    case MainBaseConversionUnresolved::Kind::Host:
      return fmt::format("Host {{ candidate_id: {}, phase: {}, source: {} }}", u.candidate_id, phase_name(u.phase),
                         mpc::debug_text(u.source));
    case MainBaseConversionUnresolved::Kind::Callback:
      // `callback_code` is the number of the journal kind that came back in place of `Planned`.
      return fmt::format("Callback {{ candidate_id: {}, source: {} }}", u.candidate_id, u.callback_code);
    case MainBaseConversionUnresolved::Kind::CallbackJournal:
      return fmt::format("CallbackJournal {{ candidate_id: {} }}", u.candidate_id);
  }
  return "Host";
}

std::string debug_text(const MainBaseConversionFailure& f) {
  std::string completed = "[";
  for (std::size_t i = 0; i < f.completed.size(); ++i) {
    if (i != 0) completed += ", ";
    completed += visit_text(f.completed[i]);
  }
  // The list text opened with a bracket above gets its closing one from this format string.
  return fmt::format("MainBaseConversionFailure {{ unresolved: {}, completed: {}] }}", debug_text(f.unresolved), completed);
}

// The first match in store order wins. A native base is known by its allocation; in the first
// world's retail state, a base without a runtime whose link field is 6 is accepted too.
std::optional<std::uint32_t> find_main_base(const entity::EntityManager& store) {
  const bool retail = mpc::first_world_retail_state(store);
  for (const entity::Entity& e : store.entities()) {
    if (e.entity_type != MAIN_BASE_TYPE) continue;
    if (main_base_runtime::native::main_base_manager_allocation_authenticates(store, e.id)) return e.id;
    if (retail && !e.main_base_runtime && main_base_runtime::native::link_field(e) == MAIN_BASE_SPAWN) return e.id;
  }
  return std::nullopt;
}

void drain_constructor_receipts(entity::EntityManager& store, gameplay_notifications::GameplayNotifications& notifications,
                                std::uint32_t tick) {
  // Swaps the list out before reading it, so the store is left with an empty one and no receipt is
  // handled twice. Several receipts still show a single hint, because of the flag bit in
  // `show_hint`.
  const std::vector<entity::NativeConstructorReceipt> receipts = std::exchange(store.native_constructor_receipts, {});
  for (const entity::NativeConstructorReceipt& r : receipts) {
    if (r.event_kind != RESOURCE_EVENT_KIND || r.value != RESOURCE_EVENT_TEXT) {
      qel_core::fatal_stop("native constructor receipts contain the audited BA40 event");
    }
    show_hint(notifications, RESOURCE_EVENT_HINT_SHOWN, RESOURCE_EVENT_HINT, tick);
  }
}

// An empty result means there was no entity or no main base. A failure does not undo anything:
// conversions made in the same pass stay in the store and are listed in `completed`, so an error
// must not be read as an unchanged world.
std::expected<std::optional<MainBaseConversionPass>, MainBaseConversionFailure> resolve_first_world_main_base_conversions(
    const MainBaseConversionInputs& in, const mpc::MainBaseConversionHost& conversion_host) {
  if (in.store.entities().empty()) return std::nullopt;
  const std::optional<std::uint32_t> found = find_main_base(in.store);
  if (!found) return std::nullopt;
  const std::uint32_t base_id = *found;

  MainBaseConversionPass pass;
  if (in.spare != nullptr) {
    // Takes over the vector of an earlier pass to reuse its storage; `spare` gives up its visits
    // by this.
    pass.visits = std::move(in.spare->visits);
    pass.visits.clear();
  }
  pass.visits.reserve(in.store.entities().size());
  std::optional<MainBaseConversionUnresolved> first_failure;
  // There is a front entity, because an empty store has already returned above.
  std::optional<std::uint32_t> current = in.store.entities().front().id;
  // Where the current entity was last seen: a visit only appends, so it is
  // normally still there and the lookup needs no search.
  std::size_t at = 0;
  while (current) {
    const std::uint32_t id = *current;
    // The next entity in store order, noted before anything changes.
    std::optional<std::uint32_t> next;
    // Fetched anew on each round, since an earlier visit may have appended a worker and an older
    // view could be out of date. With the store [base, A, B], A's worker is appended after B and
    // is reached later in the walk; a worker born while the last entity is visited is not, as no
    // next one was noted.
    const auto entities = in.store.entities();
    auto here = at < entities.size() && entities[at].id == id
                    ? entities.begin() + static_cast<std::ptrdiff_t>(at)
                    : std::ranges::find_if(entities, [id](const entity::Entity& e) { return e.id == id; });
    if (here != entities.end() && here + 1 != entities.end()) next = (here + 1)->id;
    // After the entity at index 4 the next is expected at 5. The id is compared before the index
    // is trusted, so a wrong guess costs only a search.
    at = here != entities.end() ? static_cast<std::size_t>(here - entities.begin()) + 1 : 0;
    current = next;

    MainBaseConversionVisit visit{id, {}, std::nullopt};
    const entity::Entity* c = here != entities.end() ? &*here : nullptr;
    // The null check must come first, as the later tests dereference `c`. These entities still get
    // a visit with no outcomes, unlike refused candidates, which leave none.
    if (c == nullptr || id == base_id || (c->capability_flags & CONVERTIBLE) == 0 || pending(in.store, id)) {
      pass.visits.push_back(std::move(visit));
      continue;
    }
    auto planned = plan_visit(in, conversion_host, base_id, id);
    if (!planned) {
      // This candidate stays as it is; the people after it are still visited.
      if (!first_failure) first_failure = std::move(planned.error());
      continue;
    }
    if (!*planned) {
      pass.visits.push_back(std::move(visit));
      continue;
    }
    const PlannedVisit& p = **planned;
    const bool native = mpc::native_person_allocation_authenticates(in.store, id);
    // The last thing that can refuse. It must come before the hint, which is the first change of
    // the visit.
    if (!source_released_by_owners(in, id, native)) {
      if (!first_failure) {
        first_failure = host_failure(id, Phase::ExactPairContact, host(HostKind::SourceTaskCustodyUnavailable, id));
      }
      continue;
    }

    // From here on the steps follow the three journal effects in order and then settle the
    // contact; a broken expectation now stops the program, since a half-applied visit could not be
    // refused.
    show_hint(in.notifications, DELIVERY_HINT_SHOWN, DELIVERY_HINT, in.tick);
    visit.action_outcomes.push_back({Outcome::Kind::Applied});
    remove_source(in, id);
    visit.action_outcomes.push_back({Outcome::Kind::Applied});

    // The store grows here, so `c` and `here` are not used after this point, and the worker is
    // looked up by its id.
    const std::uint32_t worker =
        mcr::construct_prepared_worker(in.store, in.terrain, p.replacement, {in.fx.random, in.fx.constructor_counter, &in.fx});
    const entity::Entity* born = in.store.find_entity(worker);
    in.fx.queue_cargo_transfer_particle(born->position[0], born->position[1], born->position[2], worker);
    // Handles the receipts of this construction within the same visit, so that none is left for
    // the next one.
    drain_constructor_receipts(in.store, in.notifications, in.tick);
    visit.action_outcomes.push_back({Outcome::Kind::ReplacementSpawned, worker});

    // Comes after the spawn and works on the person who was replaced, still in the store though
    // marked and queued.
    commit_suffix(in, base_id, id, p);
    visit.suffix_outcome = p.suffix;
    pass.visits.push_back(std::move(visit));
  }
  if (first_failure) {
    std::vector<MainBaseConversionVisit> completed;
    for (MainBaseConversionVisit& v : pass.visits) {
      // Skipped entities have no action outcomes and are left out, so the failure lists only
      // visits that changed the world.
      if (!v.action_outcomes.empty()) completed.push_back(std::move(v));
    }
    return std::unexpected(MainBaseConversionFailure{std::move(*first_failure), std::move(completed)});
  }
  return pass;
}

std::string debug_text(const MainBaseMaterialiserBlock& b) {
  switch (b.kind) {
    case MainBaseMaterialiserBlock::Kind::Behavior: return "Behavior";
    case MainBaseMaterialiserBlock::Kind::ActivePair: return "ActivePair(" + b.source + ")";
    case MainBaseMaterialiserBlock::Kind::Physical: return "Physical(" + b.source + ")";
  }
  return "Behavior";
}

// Returns the ids of the materialisers it moved, in link order, and an empty list when there is no
// base. Unlike the conversion pass it ends at the first refusal, and bodies moved before that stay
// moved.
std::expected<std::vector<std::uint32_t>, MainBaseMaterialiserFailure> resolve_main_base_materialiser_contacts(
    entity::EntityManager& store, const resource_cache::ResourceCache& cache, std::uint32_t tick) {
  std::vector<std::uint32_t> moved;
  const std::optional<std::uint32_t> base_id = find_main_base(store);
  if (!base_id) return moved;
  using Block = MainBaseMaterialiserBlock;
  // The pass moves bodies only: the table and the store's entities stay as
  // they are, so the live records are taken as they come.
  for (const entity::MaterialiserLink& link : store.materialiser_links) {
    // Takes a link only when `active` is exactly 1 and the lowest bit of the tag is clear: a tag
    // of 2 passes, 3 is skipped.
    if (link.active != 1 || (link.receipt_tag & 1) != 0) continue;
    const std::uint32_t id = link.materialiser_id;
    const entity::Entity* base = store.find_entity(*base_id);
    const entity::Entity* m = store.find_entity(id);
    // A link whose entity is gone is passed over and is not a refusal.
    if (base == nullptr || m == nullptr) continue;
    const auto* base_context = base->behavior_context.known_value();
    const entity_behavior::BehaviorStyle* base_style =
        base_context != nullptr && *base_context ? (*base_context)->active_style.audited() : nullptr;
    const auto* context = m->behavior_context.known_value();
    const entity_behavior::BehaviorStyle* style = context != nullptr && *context ? (*context)->active_style.audited() : nullptr;
    // The base must have the known contact routine. The materialiser must not be convertible,
    // needs a known and present context, and must have no pair callback of its own; a style with
    // no audited form is accepted. An unknown base context fails here as well, since `base_style`
    // is then null.
    const bool behaves = base_style != nullptr && base_style->pair_contact_callback_address == MAIN_BASE_CONTACT_ROUTINE &&
                         (m->capability_flags & CONVERTIBLE) == 0 && context != nullptr && *context &&
                         (style == nullptr || !style->pair_contact_callback_address);
    if (!behaves) return std::unexpected(MainBaseMaterialiserFailure{id, {Block::Kind::Behavior, {}}});
    const active_pair::ActivePairBody base_body = omc::active_pair_body_from_entity(*base, cache);
    auto touch = omc::classify_oriented_active_pair_contact({*base, *m, base_body, static_cast<std::uint16_t>(tick)}, cache);
    if (!touch) return std::unexpected(MainBaseMaterialiserFailure{id, {Block::Kind::ActivePair, touch.error().debug()}});
    if (!*touch) continue;
    // Of the planned result only `other`, the materialiser's side, is applied below. The base is
    // not pushed, so each materialiser in the list meets it where it stood.
    auto planned = mbp::plan_main_base_type9_physical_bodies(base_body, omc::active_pair_body_from_entity(*m, cache), **touch);
    if (!planned) {
      return std::unexpected(MainBaseMaterialiserFailure{id, {Block::Kind::Physical, mbp::debug_text(planned.error())}});
    }
    entity::Entity* moving = store.find_entity(id);
    // The plan works in raw units: the position is turned into world floats before it is stored,
    // while the velocity is handed over raw.
    const std::array<float, 3> at = mbp::planned_world_position(planned->other.position_raw);
    moving->position = at;
    epc::apply_active_pair_velocity(*moving, planned->other.velocity_raw);
    moved.push_back(id);
  }
  return moved;
}

}  // namespace qel_game::main_base_conversion_live
