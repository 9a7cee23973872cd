// The owners of people (type 9): built from a person's current task, moved on
// to its next root task, replaced after a particle hit, and consumed by the
// player craft's contacts.

#include <algorithm>
#include <array>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_production.hpp"
#include "qel_game/scheduler/delivered_type9_contact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/scheduler/type9_list_mutation.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

using entity::OrdinaryType9SelectedRuntimeKind;
using Family = SpecializedActorTaskFamily;

// Two stops in from_current_type9 use this text: a completed attraction that also holds a target
// route, and a target route kind that holds both continuations. The tests compare it letter for
// letter.
constexpr const char* INITIAL_OWNERS_NONE = "assertion failed: initial_owners.is_none()";

// Only a Wander, Go To Job or Run Away root hands its person on at a completed
// root step; an Attract Attention root stays with the owner that drives it.
bool t9_continues_to_next_root(OrdinaryType9Root root) {
  // Asked by continue_current_type9 when a root publication is to be handed on. A Go To Job or
  // Wander owner that holds a target route goes on by the route, and its root is not asked about.
  return root == OrdinaryType9Root::Wander || root == OrdinaryType9Root::GoToJob ||
         root == OrdinaryType9Root::RunAway;
}

// A selected owner's record as it is built, before its lease, lease word,
// authority and continuations go in.
template <Family F>
OwnerRecord<F> blank_selected_record(bool fleeing) {
  // Both selected_owner, which fills this record in, and stands_as_built, which compares with it,
  // start here, so a default changed in this function changes what counts as an owner still
  // standing as built.
  OwnerRecord<F> record{};
  record.settle_outer_tail();
  record.pending = false;
  // The branch is dropped at compile time for the other three families, so their records need no
  // such stage and `fleeing` makes no difference to them.
  if constexpr (F == Family::OrdinaryType9RunAway) {
    record.stage.value = fleeing ? ordinary_type9_run_away_production::OrdinaryType9RunAwayProductionStage::FleeingReady
                                 : ordinary_type9_run_away_production::OrdinaryType9RunAwayProductionStage::AcquiringReady;
  }
  return record;
}

// The continuations come as separate arguments because from_current_type9 has already taken them
// out of the authority. Whatever is still in the authority is stored with it as it stands.
template <Family F>
SpecializedActorTaskOwner selected_owner(OrdinaryType9CurrentTaskAuthority authority, std::uint64_t frame_token,
                                         std::uint32_t entity_id, std::uint64_t lease_word,
                                         std::optional<OrdinaryType9AttractContinuation> attract,
                                         std::optional<OrdinaryType9TargetRoute> route, bool fleeing = false) {
  OwnerRecord<F> record = blank_selected_record<F>(fleeing);
  record.frame_token = frame_token;
  record.entity_id = entity_id;
  record.lease_word = lease_word;
  record.authority = std::move(authority);
  record.attract_continuation = std::move(attract);
  record.target_route = std::move(route);
  return SpecializedActorTaskOwner::make<F>(std::move(record));
}

// Whether `record` is the record selected_owner builds of its own authority
// (one that carries no continuation), lease and lease word; `fleeing` as
// that authority's kind gives it. The fields that vary are set aside while
// the rest is compared with the blank record, and put back.
template <Family F>
bool stands_as_built(OwnerRecord<F>& record, bool fleeing) {
  // Built once per family, on the first call, and then shared. Index 0 is the blank record with
  // `fleeing` false and index 1 the one with it true; for families other than Run Away the two are
  // equal.
  static const std::array<OwnerRecord<F>, 2> BLANK{blank_selected_record<F>(false), blank_selected_record<F>(true)};
  const OwnerRecord<F>& blank = BLANK[fleeing ? 1 : 0];
  // A ticked owner's transaction counter has moved on: that word first.
  if (record.next_transaction_id != blank.next_transaction_id) return false;
  // The blank record has no authority, so the record's own must be out of the way before the
  // comparison. Swapping moves it out and later back without copying it.
  std::optional<OrdinaryType9CurrentTaskAuthority> authority;
  authority.swap(record.authority);
  // Each of the three words takes the blank's value for the moment, so it cannot count as a
  // difference. An owner built with lease word 5 and since given 3 therefore still compares equal.
  const std::uint64_t frame_token = std::exchange(record.frame_token, blank.frame_token);
  const std::uint32_t entity_id = std::exchange(record.entity_id, blank.entity_id);
  const std::uint64_t lease_word = std::exchange(record.lease_word, blank.lease_word);
  // Whatever was not set aside must match: stage, readiness fields, outer tail, continuations and
  // the family's own state. A Wander record with `visit_completed` set gives false here.
  const bool same = record == blank;
  // Put back whether or not the records matched. A return placed between the exchanges and these
  // lines would leave the owner in the list without its lease or authority.
  record.lease_word = lease_word;
  record.entity_id = entity_id;
  record.frame_token = frame_token;
  authority.swap(record.authority);
  return same;
}

// Moving from an optional leaves it engaged around a moved-from value, so the reset is what makes
// the slot read as empty. Both the stored authority and the next readiness check rely on that.
template <class T>
std::optional<T> take(std::optional<T>& slot) {
  std::optional<T> taken = std::move(slot);
  slot.reset();
  return taken;
}

// The record all four selected families share, when `owner` is one of them.
OrdinaryType9ProductionOwner* selected_record(SpecializedActorTaskOwner& owner) {
  // The four records are tried in turn and the match is returned as their common base. Null means
  // another family; callers either test for it or have checked the family beforehand.
  if (auto* r = owner.get_if<Family::OrdinaryType9AttractAttention>()) return r;
  if (auto* r = owner.get_if<Family::OrdinaryType9GoToJob>()) return r;
  if (auto* r = owner.get_if<Family::OrdinaryType9RunAway>()) return r;
  if (auto* r = owner.get_if<Family::OrdinaryType9Wander>()) return r;
  return nullptr;
}

// Whether the family's readiness fields stand at its completed root step.
bool at_completed_root_step(Family family, const OrdinaryType9ProductionOwner& r) {
  // A follow-up still held means the step is not complete, whatever the numbers below say.
  if (r.follow_up) return false;
  switch (family) {
    case Family::OrdinaryType9AttractAttention:
      // Here two progress values count as complete, where the other families accept one. The pair
      // must fit the owner's own family: a Wander at progress 1 with marker 61 passes, but with Go
      // To Job's marker 62 it does not.
      return (r.progress == 2 || r.progress == 3) && r.marker == 53;
    case Family::OrdinaryType9GoToJob:
      return r.progress == 1 && r.marker == 62;
    case Family::OrdinaryType9RunAway:
      return r.progress == 4 && r.marker == 47;
    case Family::OrdinaryType9Wander:
      return r.progress == 1 && r.marker == 61;
    default:
      return false;
  }
}

}  // namespace

// Picks the owner's family from the authority: a completed attraction decides first, and otherwise
// the kind does. The continuation that the chosen owner works from moves out of the authority into
// the owner's own slot, so it is held in one place.
SpecializedActorTaskOwner SpecializedActorTaskOwner::from_current_type9(OrdinaryType9CurrentTaskAuthority authority,
                                                                      std::uint64_t frame_token,
                                                                      std::uint32_t entity_id,
                                                                      std::uint64_t lease_word) {
  // Tested before the kind, so a Go To Job authority that carries a completed attraction still
  // gets an Attract Attention owner.
  if (authority.attract_continuation &&
      std::holds_alternative<OrdinaryType9AttractCompleted>(*authority.attract_continuation)) {
    if (authority.target_route_continuation) qel_core::fatal_stop(INITIAL_OWNERS_NONE);
    // Taken in a statement of its own, because the order in which a call's arguments are evaluated
    // is not fixed: inside the call, the authority might be moved away before its slot was
    // emptied.
    auto attract = take(authority.attract_continuation);
    return selected_owner<Family::OrdinaryType9AttractAttention>(std::move(authority), frame_token, entity_id,
                                                                 lease_word, std::move(attract), std::nullopt);
  }
  switch (authority.kind) {
    case OrdinaryType9SelectedRuntimeKind::RunAwayAcquiringPublished:
    case OrdinaryType9SelectedRuntimeKind::RunAwayFleeingPublished: {
      // Read before the call, since the authority is moved from within it.
      const bool fleeing = authority.kind == OrdinaryType9SelectedRuntimeKind::RunAwayFleeingPublished;
      return selected_owner<Family::OrdinaryType9RunAway>(std::move(authority), frame_token, entity_id, lease_word,
                                                          std::nullopt, std::nullopt, fleeing);
    }
    // Both kinds become a Wander owner, with an attract continuation if the authority has one. A
    // completed attraction does not reach this case, having been dealt with above.
    case OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished:
    case OrdinaryType9SelectedRuntimeKind::WanderNearPublished: {
      auto attract = take(authority.attract_continuation);
      return selected_owner<Family::OrdinaryType9Wander>(std::move(authority), frame_token, entity_id, lease_word,
                                                         std::move(attract), std::nullopt);
    }
    case OrdinaryType9SelectedRuntimeKind::AttractAttentionTargetRoutePublished: {
      // Exactly one of the two continuations must be present. Having neither stops here, having
      // both stops at the next check, and after that one of the two takes below yields a value and
      // the other nothing.
      if (!authority.attract_continuation && !authority.target_route_continuation) {
        qel_core::fatal_stop("current initial class45 retains its linear callbacks");
      }
      if (authority.attract_continuation && authority.target_route_continuation) {
        qel_core::fatal_stop(INITIAL_OWNERS_NONE);
      }
      auto attract = take(authority.attract_continuation);
      auto route = take(authority.target_route_continuation);
      return selected_owner<Family::OrdinaryType9AttractAttention>(std::move(authority), frame_token, entity_id,
                                                                   lease_word, std::move(attract), std::move(route));
    }
    case OrdinaryType9SelectedRuntimeKind::GoToJobPublished:
      return selected_owner<Family::OrdinaryType9GoToJob>(std::move(authority), frame_token, entity_id, lease_word,
                                                          std::nullopt, std::nullopt);
    // No selected owner is built for these two kinds; they leave the switch and reach the stop
    // below.
    case OrdinaryType9SelectedRuntimeKind::Carried:
    case OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished:
      break;
  }
  // No return follows, so the function relies on fatal_stop not coming back.
  qel_core::fatal_stop(
      "internal error: entered unreachable code: a current task receipt comes from a supported exact root "
      "publication");
}

// Differs from from_current_type9 for one kind. AttractAttentionPublished is first marked as a
// completed attraction, replacing any continuation it had, and so gets an Attract Attention owner
// instead of a Wander one. If it also holds a target route, the call stops with
// INITIAL_OWNERS_NONE.
SpecializedActorTaskOwner SpecializedActorTaskOwner::from_published_type9(OrdinaryType9CurrentTaskAuthority authority,
                                                                        std::uint64_t frame_token,
                                                                        std::uint32_t entity_id,
                                                                        std::uint64_t lease_word) {
  // A Wander owner would find no Wander task and let the person go.
  if (authority.kind == OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished) {
    authority.attract_continuation = OrdinaryType9AttractCompleted{};
  }
  return from_current_type9(std::move(authority), frame_token, entity_id, lease_word);
}

// Works backwards from the authority the owner holds to the record from_current_type9 would build
// of it. The owner is taken by plain reference because stands_as_built lifts fields out and puts
// them back.
bool stands_as_current_type9(SpecializedActorTaskOwner& owner) {
  OrdinaryType9ProductionOwner* held = selected_record(owner);
  // An authority that still carries a continuation is answered with false without comparing.
  if (held == nullptr || !held->authority || held->authority->attract_continuation ||
      held->authority->target_route_continuation) {
    return false;
  }
  // The family and stage from_current_type9 gives the authority's kind.
  switch (held->authority->kind) {
    case OrdinaryType9SelectedRuntimeKind::RunAwayAcquiringPublished:
    case OrdinaryType9SelectedRuntimeKind::RunAwayFleeingPublished: {
      // The owner's family need not match its authority's kind. A Go To Job owner whose authority
      // now says WanderNearPublished finds no Wander record below and gives false.
      auto* record = owner.get_if<Family::OrdinaryType9RunAway>();
      // Chooses the blank to compare with: an acquiring authority whose record stands at
      // FleeingReady is held against the acquiring blank and gives false.
      const bool fleeing = held->authority->kind == OrdinaryType9SelectedRuntimeKind::RunAwayFleeingPublished;
      return record != nullptr && stands_as_built<Family::OrdinaryType9RunAway>(*record, fleeing);
    }
    case OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished:
    case OrdinaryType9SelectedRuntimeKind::WanderNearPublished: {
      auto* record = owner.get_if<Family::OrdinaryType9Wander>();
      return record != nullptr && stands_as_built<Family::OrdinaryType9Wander>(*record, false);
    }
    case OrdinaryType9SelectedRuntimeKind::GoToJobPublished: {
      auto* record = owner.get_if<Family::OrdinaryType9GoToJob>();
      return record != nullptr && stands_as_built<Family::OrdinaryType9GoToJob>(*record, false);
    }
    // The target route kind ends here too, since from_current_type9 builds no owner of it without
    // a continuation.
    default:
      return false;
  }
}

// False covers two cases: the owner is not a selected one, or it already has this word.
bool set_current_type9_lease_word(SpecializedActorTaskOwner& owner, std::uint64_t lease_word) {
  OrdinaryType9ProductionOwner* held = selected_record(owner);
  if (held == nullptr || held->lease_word == lease_word) return false;
  held->lease_word = lease_word;
  return true;
}

// Takes the owner by value and gives back either the same owner or its successor. Each return of
// `owner` comes before anything is taken out of it, so an owner that is not ready comes back
// unchanged.
SpecializedActorTaskOwner SpecializedActorTaskOwner::continue_current_type9(
    SpecializedActorTaskOwner owner, const entity::EntityManager& store, const SpecializedActorTaskFamilyTable& families) {
  const std::optional<Family> family = owner.bare_family();
  if (!family || !is_selected_type9(*family)) return owner;
  // The family check above is what lets this be dereferenced. `r` refers into the local `owner`,
  // which lives until the return.
  OrdinaryType9ProductionOwner& r = *selected_record(owner);
  const OrdinaryType9Services& type9 = families.type9();

  // Both must hold: the outer tail has been observed and the family's numbers stand at the
  // completed step. A newly built owner has an Idle tail and so stays as it is.
  if (r.outer_tail != OrdinaryType9OuterTail::Observed || !at_completed_root_step(*family, r)) return owner;
  const entity::Entity* person = store.find_entity(r.entity_id);
  if (person == nullptr ||
      !type9.outer_tail_observation_authenticates(store, r.frame_token, r.entity_id, r.outer_tail, r.observation)) {
    return owner;
  }

  // Go To Job and Wander hand on their target route when they hold one; every
  // other root task hands on its root publication.
  const bool by_route =
      (*family == Family::OrdinaryType9GoToJob || *family == Family::OrdinaryType9Wander) && r.target_route;
  // Points at the slot inside the authority, so taking through it later empties the owner's own
  // copy. It is null when the owner has no authority, which the check below counts as not ready.
  std::optional<OrdinaryType9RootPublication>* root = r.authority ? &r.authority->root_publication : nullptr;
  if (by_route) {
    if (!type9.target_publication_valid(*r.target_route, *person)) return owner;
  } else if (root == nullptr || !*root || !t9_continues_to_next_root((*root)->root) ||
             !type9.root_publication_authenticates(**root, *person)) {
    return owner;
  }

  // From here the owner has given up its publication and can no longer be returned as it was,
  // which is why the checks come first. `root` points to an optional, so the outer star in
  // `*take(*root)` unwraps the publication itself.
  OrdinaryType9CurrentTaskPublication publication =
      by_route ? OrdinaryType9CurrentTaskPublication(*take(r.target_route))
               : OrdinaryType9CurrentTaskPublication(*take(*root));
  std::optional<OrdinaryType9CurrentTaskAuthority> next = type9.from_publication(*person, std::move(publication));
  // The publication passed its check a moment ago, so getting no authority for it breaks an
  // invariant. Which text is used depends on what was handed on and, for a route, on the family.
  if (!next) {
    if (!by_route) qel_core::fatal_stop("the exact root publication was authenticated before custody transfer");
    if (*family == Family::OrdinaryType9GoToJob) {
      qel_core::fatal_stop("the target route was authenticated before custody transfer");
    }
    qel_core::fatal_stop("completed target route retains exact publication custody");
  }
  // The successor keeps the person's lease and lease word; the rest of the old record ends with
  // `owner`.
  return from_current_type9(std::move(*next), r.frame_token, r.entity_id, r.lease_word);
}

// An empty result means the authority was taken into the list. Otherwise the caller gets it back
// and the list is unchanged; the checks all come before the authority is moved.
std::optional<OrdinaryType9CurrentTaskAuthority> SpecializedActorTaskScheduler::replace_native_type9_hit_graph(
    const entity::EntityManager& store, OrdinaryType9CurrentTaskAuthority authority,
    const NativeType9HitGraphRequest& request, const SpecializedActorTaskFamilyTable& families) {
  if (request.tag != 0) return authority;
  const std::uint32_t id = authority.entity_id;
  // One parked owner of this person, meaning one with a contact prefix, is enough to refuse the
  // replacement, even if another owner matches the hit's lease.
  const auto parked = [&](const SpecializedActorTaskOwner& o) {
    return o.entity_id() == id && o.contact_prefix() != nullptr;
  };
  const entity::Entity* person = store.find_entity(id);
  if (person == nullptr || std::ranges::any_of(owners, parked)) return authority;
  // The request must name the authority's person under the lease the store gives now, and the
  // authority's graph must still hold for that person.
  if (request.entity_id != id || request.frame_token != store.actor_lease(id) ||
      !families.type9().authenticates_graph(authority, *person)) {
    return authority;
  }
  const ActorLease hit{request.frame_token, request.entity_id};
  // Matches the lease as well as the id, so an owner left from an earlier lease of the same person
  // is not replaced.
  const auto found = std::ranges::find_if(
      owners, [&](const SpecializedActorTaskOwner& o) { return o.entity_id() == id && o.type9_actor_lease() == hit; });
  if (found == owners.end()) return authority;

  // The replacement is finished before `*found` is overwritten, so preserve_retirement gets the
  // list with the old owner still in place. A delivered person's new owner thus stays wrapped.
  SpecializedActorTaskOwner replacement = delivered_type9_contact::preserve_retirement(
      owners, SpecializedActorTaskOwner::from_published_type9(std::move(authority), request.frame_token, id,
                                                              request.lease_word));
  *found = std::move(replacement);
  return std::nullopt;
}

// Works in two passes: the first checks the ids in order and returns the first one refused, the
// second consumes. A refusal therefore leaves the owners as they were, including those of ids
// accepted earlier in the same call.
std::optional<std::uint32_t> SpecializedActorTaskScheduler::consume_type9_player_contact_visits(
    const entity::EntityManager& store, std::span<const std::uint32_t> ids,
    const SpecializedActorTaskFamilyTable& families) {
  // A wandering person's visit is complete when its owner's flag says so, or
  // when its family finds the owner at rest under the person's current lease.
  const SpecializedActorTaskFamilyOperations* wander_family = families.find(Family::OrdinaryType9Wander);
  const auto at_completed_visit = [&](const SpecializedActorTaskOwner& owner) {
    const auto* wander = owner.get_if<Family::OrdinaryType9Wander>();
    if (wander == nullptr) return false;
    // The flag's answer counts only for the lease this record runs under.
    if (wander->completed_visit_lease(store) == wander->lease()) return true;
    const entity::Entity* person = store.find_entity(wander->entity_id);
    // The second way needs the Wander family in the table, a live person and a current lease
    // before the family is asked. If one is missing, the visit counts as not complete.
    return wander_family != nullptr && person != nullptr && person->live == 1 &&
           store.actor_lease(wander->entity_id) == wander->frame_token && wander_family->completed_boundary(owner, store);
  };
  // Holds positions in the owner list, which stay good because nothing is added to or removed from
  // the list before the second pass.
  std::vector<std::size_t> noted;
  for (const std::uint32_t id : ids) {
    const entity::Entity* person = store.find_entity(id);
    bool accepted = false;
    if (person != nullptr && person->type9_pending_initial_selection &&
        person->type9_selected_runtime_kind == OrdinaryType9SelectedRuntimeKind::WanderNearPublished) {
      if (const auto at = owner_index(id)) {
        // A position already noted is refused, since one visit can be consumed once: for 11, 12,
        // 11 the second 11 is returned and neither visit is consumed.
        if (std::ranges::find(noted, *at) == noted.end() && at_completed_visit(owners[*at])) {
          noted.push_back(*at);
          accepted = true;
        }
      } else {
        // Reached by a person with no owner at all. Its retained record can accept the contact,
        // but nothing is noted, so the second pass has nothing to consume for it. A person whose
        // owner is refused does not get this second chance.
        const auto& retained = store.initial_people_records;
        const auto record = std::ranges::find(retained, id, &entity::FreshLevel1Type9InitialProductionOwner::entity_id);
        accepted = record != retained.end() && families.type9().authenticates_retained_entity(*record, *person);
      }
    }
    if (!accepted) return id;
  }

  for (const std::size_t at : noted) {
    auto* wander = owners[at].get_if<Family::OrdinaryType9Wander>();
    if (wander == nullptr) {
      qel_core::fatal_stop("internal error: entered unreachable code: the preflighted owner vector has not changed");
    }
    // Asked again right before consuming. No position was noted twice, so an earlier turn of this
    // loop has not used up this visit.
    if (!at_completed_visit(owners[at])) {
      qel_core::fatal_stop("assertion failed: owner.consume_completed_visit_for_player_contact(manager)");
    }
    ordinary_type9_wander_production::consume_visit_for_player_contact(*wander);
  }
  return std::nullopt;
}

}  // namespace qel_game::specialized_actor_task_production
