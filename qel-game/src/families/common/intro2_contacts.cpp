/*
 * Gives each live actor of the scene one turn per pass, in which it meets the surface, the static
 * objects and the other actors, and collects a report of each contact. The pass first lists the
 * live ids, then looks each one up again, because an earlier turn may have changed the store. A
 * turn chooses its steps by the actor's type and asks the resolvers for the answers; a Blocked
 * answer ends the turn on most routes, but not on all. The shipped resolvers build short-lived
 * worlds over the context's store, cache and scheduler, so their effects are seen by the turns
 * that follow. The reports can then be filtered and printed as text.
 */
#include "qel_game/families/common/intro2_contacts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_actor_capture.hpp"
#include "qel_game/families/common/native_actor_surface_contact.hpp"
#include "qel_game/families/common/native_flying_surface_contact.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"
#include "qel_game/families/common/playing_death_publishers.hpp"
#include "qel_game/families/common/single_type_contact.hpp"
#include "qel_game/families/intro2_flyers/contacts.hpp"
#include "qel_game/families/intro2_type10/contact.hpp"
#include "qel_game/families/intro2_type17/contact.hpp"
#include "qel_game/families/intro2_type57/contact.hpp"
#include "qel_game/families/intro2_type58/contact.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/families/native_type30/type30_family.hpp"
#include "qel_game/families/type47_static_contact/static_contact.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::intro2_contacts {

namespace {

namespace sched = specialized_actor_task_production;
using entity::Entity;

// The tumbling programs of the flying families, by their stored callback identity.
constexpr std::uint32_t TUMBLE_STATIC_PROGRAM = 0x4C7FA8;
constexpr std::uint32_t TUMBLE_OWNED_PROGRAM = 0x4C7F60;

constexpr std::uint32_t ENTRY_MODEL_HIGH_BIT = 0x2000;  // counts 2
constexpr std::uint32_t ENTRY_MODEL_LOW_BIT = 0x4000;   // counts 1

// Walks the store in its own order, so the result stays well defined when several entities carry
// the same id.
const Entity* first_live_in_order(const entity::EntityManager& store, std::uint32_t id) {
  for (const Entity& e : store.entities()) {
    if (e.id == id && e.live != 0) return &e;
  }
  return nullptr;
}

// The first live entity of `id` in store order. In a store that never held
// two entities of one id, the one its lookup finds is the only one.
const Entity* first_live(const entity::EntityManager& store, std::uint32_t id) {
  // When ids repeat, the one entity a lookup returns need not be the first live one, so the
  // ordered walk has to decide.
  if (store.repeated_ids() != 0) return first_live_in_order(store, id);
  const Entity* found = store.find_entity(id);
  // A dead entity counts as none, just as the ordered walk passes it over.
  if (found != nullptr && found->live == 0) found = nullptr;
#ifndef NDEBUG
  // Debug builds repeat the search the slow way and stop on a mismatch, which would mean that the
  // store's count of repeated ids cannot be relied on.
  if (found != first_live_in_order(store, id)) qel_core::fatal_stop("an id's lookup finds its only entity");
#endif
  return found;
}

// An unknown behavior, a known but empty one and one without a program all count as not tumbling.
// The base address serves only as an identity here and is compared, not read through.
bool on_tumbling_program(const Entity& e) {
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr || !*known) return false;
  const entity_behavior::BehaviorProgram* program = (*known)->descriptor.program();
  if (program == nullptr) return false;
  return program->style_table_base_address == TUMBLE_STATIC_PROGRAM ||
         program->style_table_base_address == TUMBLE_OWNED_PROGRAM;
}

// Callers record an answer before testing it, so a refusal that ends a turn still leaves its
// report.
bool blocked(const ContactAnswer& answer) { return answer.kind == ContactClass::Blocked; }

// Types whose static contact follows a surface contact once the family's
// runtime record is present (58 runs always).
bool surface_then_static_type(std::uint32_t type) {
  switch (type) {
    case 17:
    case 30:
    case 33:
    case 40:
    case 56:
    case 58:
    case 122:
      return true;
    default:
      return false;
  }
}

// Chooses the label under which a family's static contact is reported; 30 and 33 share one. The
// default stands for 122, so a type added to surface_then_static_type needs its own case here or
// its reports come out as Type122.
Intro2ContactKind static_report_kind(std::uint32_t type) {
  switch (type) {
    case 17:
      return Intro2ContactKind::Type17;
    case 30:
    case 33:
      return Intro2ContactKind::Type30;
    case 40:
      return Intro2ContactKind::Type40;
    case 56:
      return Intro2ContactKind::Type56;
    case 58:
      return Intro2ContactKind::Type58;
    case 53:
      return Intro2ContactKind::Type53;
    default:
      return Intro2ContactKind::Type122;
  }
}

// Types 10, 13 and 57 fly too but are not listed, because they take the surface contact at the
// start of the turn and have their own branches.
bool is_flyer_type(std::uint32_t type) {
  switch (type) {
    case 14:
    case 15:
    case 39:
    case 41:
    case 87:
    case 108:
      return true;
    default:
      return false;
  }
}

// One actor's turn.
class ActorTurn {
 public:
  // Lives for a single turn and keeps references only, so the context, the resolvers and the
  // report list must outlive it.
  ActorTurn(const Intro2ContactContext& context, Intro2ContactResolvers& resolvers,
            std::vector<Intro2ContactReport>& reports, std::uint32_t id)
      : context_(context), resolvers_(resolvers), reports_(reports), id_(id) {}

  void run(const Entity& e) {
    // Copied before any resolver runs, so the whole turn follows the type the actor came in with.
    const std::uint32_t type = e.entity_type;
    if (type == 10 || type == 13 || type == 57) {
      // Must be read before the surface contact: the model depends on state flags, and the contact
      // is free to change the actor.
      const std::optional<std::uint16_t> admitted = admitted_surface_entry_model(e);
      const ContactAnswer surface = resolvers_.flying_surface(context_, id_);
      record(Intro2ContactKind::NativeFlyingSurface, surface, type);
      if (blocked(surface)) return;
      // Applied leads to the static step with the saved model and ends there; an actor the surface
      // did not concern goes on to the checks below.
      if (surface.kind == ContactClass::Applied) return static_continuation(type, admitted);
      // The contact may have ended the actor's life, and then there is nothing left to dispatch.
      if (first_live(context_.store, id_) == nullptr) return;
    }
    // An actor published as a meteor takes the meteor route whatever its type, which is why this
    // comes before the remaining type checks.
    if (const auto owner = intro2_meteors::adopt_published(e)) return meteor(*owner);
    if (type == 16 || type == 26) {
      // Surface first, then statics, then other actors; a Blocked answer at either of the first
      // two skips all that would follow.
      if (blocked(record(Intro2ContactKind::NativeSurface, resolvers_.actor_surface(context_, id_), type))) return;
      if (blocked(record(Intro2ContactKind::InsectStatic, resolvers_.insect_static(context_, id_), type))) return;
      return active();
    }
    if (type == 94) {
      // If the allocation does not authenticate, the static contact is neither resolved nor
      // reported, and the actor goes straight to the other actors.
      if (resolvers_.type94_allocation_authenticates(context_, id_) &&
          blocked(record(Intro2ContactKind::InsectStatic, resolvers_.insect_static(context_, id_), type))) {
        return;
      }
      return active();
    }
    dispatch_by_type(type);
  }

 private:
  // The returned reference points into the last element of the report list, so it holds only until
  // the next report is added. A caller that needs the answer after that must copy it.
  const ContactAnswer& record(Intro2ContactKind kind, ContactAnswer answer,
                              std::optional<std::uint32_t> type = std::nullopt) {
    reports_.push_back({kind, id_, type, std::move(answer)});
    return std::get<ContactAnswer>(reports_.back().result);
  }

  // The last step of a turn. The report kind is Type17Pair for actors of every type, so the label
  // says nothing about who met whom.
  void active() { record(Intro2ContactKind::Type17Pair, resolvers_.active_contacts(context_, id_)); }

  void meteor(const Intro2MeteorOwner& owner) {
    sched::SchedulerTaskCustody custody(context_.scheduler);
    const intro2_meteors::MeteorGroundContext ground{.store = context_.store,
                                                     .cache = context_.cache,
                                                     .fx = context_.fx,
                                                     .static_damage = context_.static_damage,
                                                     .custody = custody,
                                                     .tick = context_.tick};
    intro2_meteors::MeteorGroundContactResult result =
        intro2_meteors::resolve_intro2_meteor_ground_contact(ground, id_);
    // Asked now because the next line moves the result into the report.
    const bool removed = intro2_meteors::meteor_removed(result);
    reports_.push_back({Intro2ContactKind::Meteor, id_, std::nullopt, std::move(result)});
    if (removed) {
      // Drops only the scheduler's meteor owner equal to this actor's record; otherwise the
      // scheduler would keep an owner for a meteor that is gone. The record compared is the turn's
      // own copy, so erasing cannot invalidate it.
      context_.scheduler.owners.erase_if([&](const sched::SpecializedActorTaskOwner& candidate) {
        const auto* record = candidate.get_if<sched::SpecializedActorTaskFamily::Intro2Meteor>();
        return record != nullptr && *record == owner;
      });
    }
    active();
  }

  // A flying actor whose surface contact applied meets the objects on the
  // ground with the model it came in with.
  void static_continuation(std::uint32_t type, std::optional<std::uint16_t> admitted) {
    // Looked up again after the surface contact, so the tumbling test sees the program the contact
    // may just have started, while the admitted model still belongs to the state before it. An
    // actor no longer found counts as not tumbling.
    const Entity* e = context_.store.find_entity(id_);
    const bool tumbling = e != nullptr && on_tumbling_program(*e);
    if (!admitted) {
      // The level gave the actor no model for the state it entered in: it
      // sits the rest of this frame out.
      if (qel_core::verbose()) {
        fmt::print(stderr, "Intro2 contact {}: no admitted surface entry model (type {}); turn ends\n", id_, type);
      }
      return;
    }
    // A tumbling type 13 has no static step of its own and goes on to the other actors.
    if (tumbling && type == 13) return active();
    if (!tumbling) {
      // The true marks a continuation, which makes the shipped resolver use the admitted model
      // instead of ignoring it.
      if (!blocked(record(Intro2ContactKind::InsectStatic,
                          resolvers_.flying_static_entry(context_, id_, true, admitted), type))) {
        active();
      }
      return;
    }
    if (type == 10) {
      if (!blocked(
              record(Intro2ContactKind::Type10, resolvers_.type10_tumble_continuation(context_, id_, *admitted)))) {
        active();
      }
      return;
    }
    // Only type 57 gets this far: the turn calls this for 10, 13 and 57, and the first two have
    // returned above when tumbling.
    Type57ContactAnswer phase = resolvers_.type57_static_phase(context_, id_, *admitted);
    // Kept in a local because the phase is moved into its report before the last test needs the
    // answer.
    const bool stopped = phase.stop.has_value();
    if (!stopped) phase.complete = true;
    // A stopped phase that asks for the mark gets it unless it already has a terminal whose flag
    // is set. With has_terminal false, or true with the flag false, the owner is marked; with both
    // true it is not.
    if (stopped && phase.mark_requested && (!phase.has_terminal || !phase.terminal_flag)) {
      sched::mark_radial_prefix_pending(context_.scheduler.owners, id_);
    }
    reports_.push_back({Intro2ContactKind::Type57, id_, std::nullopt, std::move(phase)});
    if (!stopped) active();
  }

  // Types 10, 13 and 57 come here only when their surface contact was neither blocked nor applied
  // and the actor is still live.
  void dispatch_by_type(std::uint32_t type) {
    if (type == 10) {
      // A copy, not a reference: recording the static contact below may move the reports in memory
      // before the answer is done with.
      const ContactAnswer tumble = record(Intro2ContactKind::Type10, resolvers_.type10_tumble(context_, id_));
      // Ineligible means the tumble did not concern this actor, so it gets the plain static entry,
      // without continuation or model. Blocked answers on this branch do not end the turn; the
      // other actors are met in any case.
      if (tumble.kind == ContactClass::Ineligible) {
        record(Intro2ContactKind::InsectStatic, resolvers_.flying_static_entry(context_, id_, false, std::nullopt),
               type);
      }
      return active();
    }
    if (type == 13) {
      record(Intro2ContactKind::InsectStatic, resolvers_.flying_static_entry(context_, id_, false, std::nullopt), type);
      return active();
    }
    if (is_flyer_type(type)) {
      FlyerContactAnswer flyer = resolvers_.flyer(context_, id_);
      // Both parts are read before the surface answer is moved into its report. The tumble gets no
      // report of its own and counts only here.
      const bool surface_or_tumble_blocked = blocked(flyer.surface) || blocked(flyer.tumble);
      record(Intro2ContactKind::Flyer, std::move(flyer.surface));
      bool static_blocked = false;
      if (flyer.static_part) {
        // The static part is recorded even when the surface was blocked, so the reports show every
        // part the resolver returned.
        static_blocked = blocked(record(Intro2ContactKind::InsectStatic, std::move(*flyer.static_part), type));
      }
      if (!surface_or_tumble_blocked && !static_blocked) active();
      return;
    }
    if (surface_then_static_type(type)) {
      // Without its runtime record such an actor skips the surface as well as the statics. Type 58
      // must not be asked: keeps_family_runtime has no case for it, so the answer would be false
      // and both contacts would be lost.
      if (type != 58 && !resolvers_.family_runtime_present(context_, type, id_)) return active();
      if (blocked(record(Intro2ContactKind::NativeSurface, resolvers_.actor_surface(context_, id_), type))) return;
      if (blocked(record(static_report_kind(type), resolvers_.family_static(context_, type, id_)))) return;
      return active();
    }
    // Type 53 has only the static contact, with no surface step before it, and only while its
    // runtime record is present.
    if (type == 53) {
      if (resolvers_.family_runtime_present(context_, type, id_) &&
          blocked(record(Intro2ContactKind::Type53, resolvers_.family_static(context_, type, id_)))) {
        return;
      }
      return active();
    }
    if (type == 47) {
      // The type's metadata is entry 47, so the table needs at least 48 entries; a shorter one
      // gives no report at all.
      if (context_.store.type_metadata.size() > 47) {
        record(Intro2ContactKind::Type47, resolvers_.type47_static(context_, id_));
      }
      return active();
    }
    if (type == 57) {
      Type57ContactAnswer tumble = resolvers_.type57_tumble(context_, id_);
      // Read before the answer is moved into the report.
      const bool empty = tumble.empty;
      reports_.push_back({Intro2ContactKind::Type57, id_, std::nullopt, std::move(tumble)});
      if (empty) {
        record(Intro2ContactKind::InsectStatic, resolvers_.flying_static_entry(context_, id_, false, std::nullopt),
               type);
      }
      return active();
    }
    // A type with no branch above meets only the other actors.
    active();
  }

  const Intro2ContactContext& context_;
  Intro2ContactResolvers& resolvers_;
  std::vector<Intro2ContactReport>& reports_;
  std::uint32_t id_;
};

}  // namespace

std::string_view debug_name(Intro2ContactKind kind) {
  // Indexed by the enumerator's value, so the names must stand in the enumeration's order. A value
  // of 16 or more gives "Unknown" instead of reading past the table.
  static constexpr std::array<std::string_view, 16> NAMES = {"Meteor",     "Type58", "Flyer",  "NativeFlyingSurface",
                                                             "Type10",     "Type57", "Type17", "NativeSurface",
                                                             "Type17Pair", "Type47", "Type53", "Type122",
                                                             "Type30",     "Type40", "Type56", "InsectStatic"};
  const auto index = static_cast<std::size_t>(kind);
  return index < NAMES.size() ? NAMES[index] : "Unknown";
}

namespace {

// A surface contact (a flyer's or a ground actor's) as the scene's pass reads it.
template <class Outcome>
ContactAnswer surface_part_answer(const Outcome& part) {
  using K = typename Outcome::Kind;
  // Ineligible gives the default answer with no reason, while the other two carry the outcome's
  // debug text. Blocked leaves the switch so that the final return also covers a value outside the
  // enumeration.
  switch (part.kind) {
    case K::Ineligible: return {};
    case K::Applied: return {ContactClass::Applied, part.debug()};
    case K::Blocked: break;
  }
  return {ContactClass::Blocked, part.debug()};
}
template <class Outcome>
ContactAnswer static_part_answer(const Outcome& part) {
  using K = typename Outcome::Kind;
  // As for surfaces, with a Miss added: the actor was eligible but touched nothing, which the pass
  // keeps apart from Ineligible.
  switch (part.kind) {
    case K::Ineligible: return {};
    case K::Miss: return {ContactClass::Miss, {}};
    case K::Applied: return {ContactClass::Applied, part.debug()};
    case K::Blocked: break;
  }
  return {ContactClass::Blocked, part.debug()};
}

// The presentation time is the context's tick, the same one the surface worlds and the deaths use,
// so the contacts of a pass agree on the time.
native_ground_actor::contact::NativeContactWorld static_world_of(const Intro2ContactContext& c) {
  return {.manager = c.store,
          .cache = c.cache,
          .fx = c.fx,
          .static_damage = c.static_damage,
          .scheduler = c.scheduler,
          .presentation_time = c.tick,
          .families = native_ground_actor::contact::shipped_static_contact_families()};
}

// Whether the family of `type` keeps its runtime record for the actor `e`
// of that type (types 30 and 33 share theirs).
bool keeps_family_runtime(const Entity& e, std::uint32_t type) {
  // A record counts only when the actor still is of the type asked about, so a record under
  // another type is ignored.
  if (e.entity_type != type) return false;
  switch (type) {
    case 17: return static_cast<bool>(e.intro2_type17);
    case 30:
    case 33: return static_cast<bool>(e.type30_runtime);
    case 40: return static_cast<bool>(e.type40_runtime);
    case 53: return static_cast<bool>(e.type53_runtime);
    case 56: return static_cast<bool>(e.type56_runtime);
    case 122: return static_cast<bool>(e.type122_runtime);
    default: return false;
  }
}

// The deaths a contact of the scene may start, their owners going to the
// scene's scheduler.
playing_death_publishers::PlayingDeathPublishers scene_deaths(const Intro2ContactContext& c) {
  return playing_death_publishers::PlayingDeathPublishers({.cache = c.cache,
                                                           .static_damage = c.static_damage,
                                                           .scheduler = c.scheduler,
                                                           .families = sched::shipped_family_table(),
                                                           .time = c.tick});
}

// The world a surface contact may change, with the deaths its collision
// damage may start, for the one call `run` makes.
template <class Run>
auto with_surface_world(const Intro2ContactContext& c, Run&& run) {
  // Declared before the world that refers to it, and both end when this function returns. What
  // `run` returns must therefore not point into either.
  playing_death_publishers::PlayingDeathPublishers deaths = scene_deaths(c);
  flying_surface_contact::SurfaceContactWorld world{c.store, c.cache, c.fx, deaths, c.scheduler, c.tick};
  return run(world);
}

// The scene's families meet the ground, the sea, the objects on the ground
// and each other through their own resolvers, as in play; the scene has no
// player, so nothing of the player's world is handed on. The type-57 static
// phase and the type-10 tumble's static continuation keep their refusals.
class ShippedIntro2ContactResolvers final : public Intro2ContactResolvers {
 public:
  bool family_runtime_present(const Intro2ContactContext& c, std::uint32_t type, std::uint32_t id) override {
    const Entity* e = c.store.find_entity(id);
    return e != nullptr && keeps_family_runtime(*e, type);
  }
  bool type94_allocation_authenticates(const Intro2ContactContext& c, std::uint32_t id) override {
    const Entity* e = c.store.find_entity(id);
    return e != nullptr && intro2_type94::intro2_type94_allocation_authenticates(*e);
  }
  ContactAnswer flying_surface(const Intro2ContactContext& c, std::uint32_t id) override {
    namespace nfsc = native_flying_surface_contact;
    // The outcome is turned into a plain answer only after its world is gone; it comes back by
    // value, so that is in order.
    return surface_part_answer(with_surface_world(c, [&](flying_surface_contact::SurfaceContactWorld& world) {
      return nfsc::resolve_native_flying_surface_contact_with_playing(
          {world, nfsc::shipped_native_flyer_families(), c.store.player_id.has_value()}, id);
    }));
  }
  ContactAnswer actor_surface(const Intro2ContactContext& c, std::uint32_t id) override {
    namespace nasc = native_actor_surface_contact;
    // Built once, on the first call, and shared by all later ones; it depends on the shipped
    // family table and not on the context.
    static const nasc::FamilyTableSurfaceChecks checks(sched::shipped_family_table());
    return surface_part_answer(with_surface_world(c, [&](flying_surface_contact::SurfaceContactWorld& world) {
      return nasc::resolve_native_actor_surface_contact_with_playing({c.store, c.cache, checks, &world}, id);
    }));
  }
  ContactAnswer insect_static(const Intro2ContactContext& c, std::uint32_t id) override {
    native_ground_actor::contact::NativeContactWorld statics = static_world_of(c);
    return static_part_answer(native_ground_actor::contact::resolve_insect_static_contact_with_playing(statics, id, nullptr));
  }
  ContactAnswer flying_static_entry(const Intro2ContactContext& c, std::uint32_t id, bool continuation,
                                    std::optional<std::uint16_t> admitted_model) override {
    native_ground_actor::contact::NativeContactWorld statics = static_world_of(c);
    // A model counts only for a continuation. For a plain entry it is dropped even if the caller
    // passes one.
    return static_part_answer(native_ground_actor::contact::resolve_flying_static_contact_entry(
        statics, id, continuation ? admitted_model : std::nullopt, nullptr));
  }
  ContactAnswer family_static(const Intro2ContactContext& c, std::uint32_t type, std::uint32_t id) override {
    native_ground_actor::contact::NativeContactWorld statics = static_world_of(c);
    // These cases must cover each type in surface_then_static_type and also 53; a type left out
    // would be answered as Ineligible and its static contact would silently not happen.
    switch (type) {
      case 17: return static_part_answer(intro2_type17::contact::resolve_type17_static_contact(statics, id));
      case 30:
      case 33: return static_part_answer(native_type30::resolve_type30_static_contact(statics, id, nullptr));
      case 58: return static_part_answer(intro2_type58::contact::resolve_intro2_type58_static_contact(statics, id, nullptr));
      case 40:
      case 53:
      case 56:
      case 122:
        return static_part_answer(single_type_ground::resolve_single_type_static_contact(type, statics, id, nullptr));
      default: return {};
    }
  }
  // The pass asks only when the level's metadata reaches type 47.
  ContactAnswer type47_static(const Intro2ContactContext& c, std::uint32_t id) override {
    native_ground_actor::contact::NativeContactWorld statics = static_world_of(c);
    const auto& metadata = c.store.type_metadata;
    // The index is checked here as well, so a short table yields a null pointer and not a read
    // past its end.
    const entity::EntityTypeRuntimeMetadata* type47 =
        metadata.size() > type47_static_contact::GUNNER_TYPE ? &metadata[type47_static_contact::GUNNER_TYPE] : nullptr;
    return static_part_answer(type47_static_contact::resolve(statics, id, type47, true));
  }
  FlyerContactAnswer flyer(const Intro2ContactContext& c, std::uint32_t id) override {
    return with_surface_world(c, [&](flying_surface_contact::SurfaceContactWorld& world) {
      // Surface and statics work on the same store, cache and scheduler, so what one changes the
      // other sees within this single call.
      native_ground_actor::contact::NativeContactWorld statics = static_world_of(c);
      const auto outcome =
          intro2_flyers::intro2_flyer_contacts::resolve_native_flyer_contacts_with_playing(world, id, &statics);
      // The tumble stays the default answer, so with these resolvers only the surface and static
      // parts can block a flyer.
      FlyerContactAnswer answer{.surface = surface_part_answer(outcome.surface), .tumble = {}, .static_part = {}};
      if (outcome.static_part) answer.static_part = static_part_answer(*outcome.static_part);
      return answer;
    });
  }
  ContactAnswer type10_tumble(const Intro2ContactContext& c, std::uint32_t id) override {
    return surface_part_answer(tumble_contact(c, id, &intro2_type10::contact::resolve_intro2_type10_tumble_contact_with_playing));
  }
  Type57ContactAnswer type57_tumble(const Intro2ContactContext& c, std::uint32_t id) override {
    using Kind = intro2_type10::contact::Intro2Type10ContactOutcome::Kind;
    const auto fell = tumble_contact(c, id, &intro2_type57::contact::resolve_intro2_type57_tumble_contact);
    Type57ContactAnswer answer;
    // Empty is what sends the pass on to the plain static entry. Only a blocked fall sets a stop,
    // with its debug text as the reason; a resolved one leaves both unset.
    answer.empty = fell.kind == Kind::Ineligible;
    answer.has_terminal = fell.report.terminal;
    answer.terminal_flag = fell.report.finalized;
    if (fell.kind == Kind::Blocked) answer.stop = fell.debug();
    return answer;
  }
  // The pairs the actor meets, as play resolves them: the captors' and the
  // beamers' (the plain pairs of two actors are left alone there too).
  ContactAnswer active_contacts(const Intro2ContactContext& c, std::uint32_t id) override {
    namespace nac = native_actor_capture;
    playing_death_publishers::PlayingDeathPublishers deaths = scene_deaths(c);
    nac::NativeCaptorPairContext pairs{.store = c.store,
                                       .cache = c.cache,
                                       .scheduler = c.scheduler,
                                       .tick = c.tick,
                                       .fx = &c.fx,
                                       .deaths = &deaths,
                                       .capture_pairs = true};
    const Entity* e = c.store.find_entity(id);
    nac::NativeCaptorPairEntry entry{.player_mode = 2, .subject = id};
    // Taken from the actor as it stands before the pairs are resolved. If the actor has gone in
    // the meantime, for instance a meteor removed earlier in its turn, the body stays unset.
    if (e != nullptr) entry.subject_body = oriented_model_contact::active_pair_body_from_entity(*e, c.cache);
    const nac::NativeCaptorPairOutcome outcome = nac::resolve_native_actor_active_contacts_at_entry(pairs, entry);
    switch (outcome.kind) {
      case nac::NativeCaptorPairOutcome::Kind::Ineligible: return {};
      case nac::NativeCaptorPairOutcome::Kind::Resolved:
        // Resolved without a visit becomes a Miss, which noteworthy() then filters out for this
        // kind of report.
        if (outcome.visits.empty()) return {ContactClass::Miss, {}};
        return {ContactClass::Applied, outcome.debug()};
      case nac::NativeCaptorPairOutcome::Kind::Blocked: break;
    }
    return {ContactClass::Blocked, outcome.debug()};
  }

 private:
  // A falling body's tumble contact; its crash blast reaches the static
  // objects (the scene's live actors are met by the scene's own blasts).
  template <class Resolve>
  static intro2_type10::contact::Intro2Type10ContactOutcome tumble_contact(const Intro2ContactContext& c, std::uint32_t id,
                                                                          Resolve resolve) {
    return with_surface_world(c, [&](flying_surface_contact::SurfaceContactWorld& world) {
      native_ground_actor::contact::NativeContactWorld statics = static_world_of(c);
      // The blast holds pointers to the context's data and to the local statics, so it is valid
      // only during this call and the resolver must not keep it.
      const intro2_type10::contact::TumbleBlastWorld blast{
          .cache = &c.cache, .static_damage = &c.static_damage, .live = nullptr, .statics = &statics};
      return resolve(world, blast, id);
    });
  }
};

}  // namespace

Intro2ContactResolvers& shipped_intro2_contact_resolvers() {
  // One instance for all scenes, made on first use. The class has no data members, so sharing it
  // carries nothing from one context to another.
  static ShippedIntro2ContactResolvers families;
  return families;
}

std::optional<std::uint16_t> admitted_surface_entry_model(const Entity& e) {
  constexpr std::uint32_t BOTH = ENTRY_MODEL_HIGH_BIT | ENTRY_MODEL_LOW_BIT;
  // Both bits must be known, since one unknown bit would leave two slots to choose from. The empty
  // result ends the turn if the surface contact applied.
  if ((e.state_flags.known_mask & BOTH) != BOTH) return std::nullopt;
  // The two bits form an index from 0 to 3: 0x2000 alone gives slot 2, 0x4000 alone slot 1, both
  // slot 3 and neither slot 0.
  const std::size_t slot = ((e.state_flags.value & ENTRY_MODEL_HIGH_BIT) != 0 ? 2u : 0u) +
                           ((e.state_flags.value & ENTRY_MODEL_LOW_BIT) != 0 ? 1u : 0u);
  return e.model_slots[slot];
}

// For callers without a pass to reuse: the lists are made for this one call and the reports are
// moved out to the caller.
std::vector<Intro2ContactReport> resolve_intro2_contacts(const Intro2ContactContext& context,
                                                         Intro2ContactResolvers& resolvers) {
  Intro2ContactPass pass;
  resolve_intro2_contacts(context, resolvers, pass);
  return std::move(pass.reports);
}

const std::vector<Intro2ContactReport>& resolve_intro2_contacts(const Intro2ContactContext& context,
                                                                Intro2ContactResolvers& resolvers,
                                                                Intro2ContactPass& pass) {
  // Clearing both lists lets a caller reuse one pass for frame after frame. It also means that the
  // returned reference shows the new reports, and old elements are gone, once the same pass is run
  // again.
  pass.ids.clear();
  pass.reports.clear();
  // The ids are gathered before any contact runs, because contacts may change the store while it
  // would be walked. An actor that appears under a new id during the pass waits for the next one.
  for (const Entity& e : context.store.entities()) {
    if (e.live != 0) pass.ids.push_back(e.id);
  }
  for (const std::uint32_t id : pass.ids) {
    // An actor that died in an earlier turn is skipped here. If two live entities share id 7, the
    // list holds 7 twice and both turns go to the first that is live at that moment.
    const Entity* e = first_live(context.store, id);
    if (e == nullptr) continue;
    ActorTurn(context, resolvers, pass.reports, id).run(*e);
  }
  return pass.reports;
}

// Filters out the answers that come up every frame; what remains is worth printing.
bool noteworthy(const Intro2ContactReport& report) {
  if (const auto* plain = std::get_if<ContactAnswer>(&report.result)) {
    // An actor that met no other is every frame's answer.
    if (report.kind == Intro2ContactKind::Type17Pair && plain->kind == ContactClass::Miss) return false;
    // A Miss of any other kind is kept, for example a static contact that touched nothing.
    return plain->kind != ContactClass::Ineligible;
  }
  if (const auto* ground = std::get_if<intro2_meteors::MeteorGroundContactResult>(&report.result)) {
    // A refused ground contact counts as well as a death.
    return !std::holds_alternative<intro2_meteors::meteor_ground::NoDeath>(*ground);
  }
  // A type-57 phase with nothing to do is every frame's answer.
  if (const auto* tumble = std::get_if<Type57ContactAnswer>(&report.result)) return tumble->stop || !tumble->empty;
  return true;
}

std::string debug_line(const Intro2ContactReport& report) {
  namespace mg = intro2_meteors::meteor_ground;
  // Starts with a space so that a report without a type leaves no gap in the line.
  const std::string type = report.entity_type ? fmt::format(" type {}", *report.entity_type) : std::string();
  const std::string result = std::visit(
      qel_core::Overloaded{
          [](const ContactAnswer& answer) {
            // Indexed without a range check, so the names must follow the order of ContactClass,
            // and a new class needs a name here.
            static constexpr std::array<std::string_view, 4> CLASSES = {"Ineligible", "Miss", "Applied", "Blocked"};
            const std::string_view name = CLASSES[static_cast<std::size_t>(answer.kind)];
            return answer.reason.empty() ? std::string(name) : fmt::format("{} ({})", name, answer.reason);
          },
          [](const intro2_meteors::MeteorGroundContactResult& ground) {
            return std::visit(qel_core::Overloaded{
                                  [](const mg::NoDeath&) { return std::string("no death"); },
                                  [](const mg::Blocked& refused) {
                                    return fmt::format("blocked ({})", intro2_meteors::debug_name(refused.reason));
                                  },
                                  [](const mg::Died& died) {
                                    // The completion is nested: no outer value means the static
                                    // lookup was blocked, an outer value without an inner one
                                    // means the receipt was stale, and only with both is there a
                                    // count to print.
                                    if (!died.completion) return std::string("died (static lookup blocked)");
                                    if (!*died.completion) return std::string("died (receipt stale)");
                                    return fmt::format("died (removed {})", (*died.completion)->removed);
                                  },
                              },
                              ground);
          },
          [](const Type57ContactAnswer& answer) {
            if (answer.stop) return fmt::format("stop ({})", *answer.stop);
            // The order of the tests matters: a stop hides the other flags, and empty hides
            // complete. Of the two type-57 steps, the static phase is marked complete by the pass
            // when it did not stop, and a tumble that did something reads "resolved".
            return std::string(answer.empty ? "empty" : answer.complete ? "complete" : "resolved");
          },
      },
      report.result);
  // For example, a Miss of kind InsectStatic for actor 12 of type 16 reads "Intro2 contact
  // InsectStatic 12 type 16: Miss".
  return fmt::format("Intro2 contact {} {}{}: {}", debug_name(report.kind), report.entity_id, type, result);
}

}  // namespace qel_game::intro2_contacts
