/*
 * Answers the contact walk's questions from the live world and runs the walk itself. Each method
 * finds the entity in the store or hands its id to a family's resolver, then reduces the detailed
 * outcome to the small form the walk reads. The worlds are held as pointers that may be null, and
 * a resolver whose world is absent answers with its quiet default. The full outcome of the latest
 * captor pair pass is kept between calls, so that its stops can be reported before the next pass
 * recycles it. run_entity_contacts collects the ids, runs the walk and prints the resulting lines.
 */
#include "qel_game/hits/playing_hits/contact_world.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/diagnostics/diagnostic_reports.hpp"
#include "qel_game/families/common/native_actor_surface_contact.hpp"
#include "qel_game/families/common/single_type_contact.hpp"
#include "qel_game/families/common/native_flying_surface_contact.hpp"
#include "qel_game/families/intro2_flyers/contacts.hpp"
#include "qel_game/families/intro2_type10/contact.hpp"
#include "qel_game/families/intro2_type57/contact.hpp"
#include "qel_game/families/intro2_type58/contact.hpp"
#include "qel_game/families/native_type12/family.hpp"
#include "qel_game/families/native_type30/profile.hpp"
#include "qel_game/families/native_type30/type30_family.hpp"
#include "qel_game/families/native_type31/family.hpp"
#include "qel_game/families/native_type76/family.hpp"
#include "qel_game/families/native_type38/contact.hpp"
#include "qel_game/families/native_entity_weapons/contact.hpp"
#include "qel_game/families/native_entity_weapons/services.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_static_contact.hpp"
#include "qel_game/families/type47_static_contact/static_contact.hpp"
#include "qel_game/scheduler/native_weapons.hpp"

namespace qel_game::playing_hits {

namespace {

// A family resolver's outcome in the walk's form; every family's outcome
// has the same four kinds and its debug text, which the walk prints only
// under verbose (and so writes only then).
template <class Outcome>
StaticContact static_contact_of(const Outcome& outcome, bool verbose) {
  using K = StaticContact::Kind;
  // Blocked leaves the switch and is returned below it, so every path returns a value. Without
  // verbose the kind is still exact and only the text is empty; callers must decide by kind, never
  // by whether there is text.
  switch (outcome.kind) {
    case Outcome::Kind::Ineligible: return {};
    case Outcome::Kind::Miss: return {K::Miss, {}};
    case Outcome::Kind::Applied: return {K::Applied, verbose ? outcome.debug() : std::string{}};
    case Outcome::Kind::Blocked: break;
  }
  return {K::Blocked, verbose ? outcome.debug() : std::string{}};
}

// The places of the ground families' resolvers in the walk's order.
constexpr std::size_t TYPE17_ORDER = 0;
// These places are also indices into FAMILY_LABELS and bit numbers in the candidate word, so
// moving one means moving its label too. Together with the orders in SINGLE_TYPE_RESOLVERS they
// fill 0 to 12 without a gap.
constexpr std::size_t TYPE58_ORDER = 1;
constexpr std::size_t TYPE76_FAMILY_ORDER = 6;
constexpr std::size_t TYPE30_ORDER = 7;
constexpr std::size_t TYPE38_FAMILY_ORDER = 9;
constexpr std::size_t TYPE12_FAMILY_ORDER = 10;
constexpr std::size_t TYPE31_FAMILY_ORDER = 12;
// The type the type-17 family's resolver takes.
constexpr std::uint32_t TYPE17_FAMILY_TYPE = 17;

}  // namespace

// Ends the life of the kept pair outcome. Its visits go back to the recycler when the context has
// one; otherwise they are simply freed by the reset.
void WorldContactResolvers::recycle_last_pair() {
  if (last_pair_ && pair_context_ != nullptr && pair_context_->recycler != nullptr) {
    pair_context_->recycler->recycle(std::move(last_pair_->visits));
  }
  // Runs in both cases, so no later report can read an outcome whose visits were moved away.
  last_pair_.reset();
}

// The previous outcome is given up first, even when there is no pair context, so a report that
// follows can never speak of an earlier entity. Without a context the answer is NoPair, which is
// quiet.
PairContact WorldContactResolvers::resolve_captor_pair(std::uint32_t id) {
  recycle_last_pair();
  if (pair_context_ == nullptr) return {};
  // The last argument is 0 when there is a playing state and 2 when there is none, the same rule
  // as player_mode in resolve_type9_late.
  return pair_contact_of(id, native_actor_capture::resolve_native_captor_active_contacts_with_playing(
                                 *pair_context_, id, pair_playing_, pair_playing_ != nullptr ? 0 : 2));
}

// Runs the static contact and, where the resolver got that far, the active pairs in one call. The
// old pair is recycled first here too, so last_pair_ stays empty when this entity had no active
// contacts.
Type9LateContact WorldContactResolvers::resolve_type9_late(std::uint32_t id) {
  recycle_last_pair();
  if (static_world_ == nullptr || pair_context_ == nullptr) return {};
  ordinary_type9_static_contact::LateContactContext context{.world = *static_world_,
                                                            .pairs = *pair_context_,
                                                            .playing = pair_playing_,
                                                            .player_mode = std::uint8_t(pair_playing_ != nullptr ? 0 : 2)};
  auto resolved = ordinary_type9_static_contact::resolve_ordinary_type9_late_contact(context, id);
  Type9LateContact late{.quiet = resolved.static_contact.quiet(), .text = quiet_text(resolved.static_contact)};
  // Going through pair_contact_of also stores the outcome in last_pair_, which
  // report_active_pair_stops needs.
  if (resolved.active_contacts) late.pair = pair_contact_of(id, std::move(*resolved.active_contacts));
  return late;
}

// Takes the outcome by value, summarises it for the walk and then keeps the whole of it in
// last_pair_. An ineligible outcome leaves the default NoPair; Resolved with 0 visits is quiet as
// well, but Blocked with 0 visits becomes Failed and is not.
PairContact WorldContactResolvers::pair_contact_of(std::uint32_t id, native_actor_capture::NativeCaptorPairOutcome outcome) {
  PairContact pair;
  switch (outcome.kind) {
    case native_actor_capture::NativeCaptorPairOutcome::Kind::Ineligible:
      break;
    case native_actor_capture::NativeCaptorPairOutcome::Kind::Resolved:
      pair.kind = PairContact::Kind::Resolved;
      pair.visits = static_cast<std::uint32_t>(outcome.visits.size());
      break;
    case native_actor_capture::NativeCaptorPairOutcome::Kind::Blocked:
      pair.kind = PairContact::Kind::Failed;
      pair.visits = static_cast<std::uint32_t>(outcome.visits.size());
      break;
  }
  // The text and the visit count must be taken before the outcome is moved into last_pair_ below.
  pair.text = quiet_text(outcome);
  // Written at once and not returned as a walk line, so it appears ahead of the lines
  // run_entity_contacts prints after the walk.
  if (verbose_ && !pair.quiet()) std::fprintf(stderr, "Native actor %u active pairs: %s\n", id, pair.text.c_str());
  last_pair_ = std::move(outcome);
  return pair;
}

// The argument is ignored because it holds only a kind, a count and a text; the report is built
// from the full outcome in last_pair_. The call must therefore come after the pair's resolver and
// before the next one, which recycles that outcome.
void WorldContactResolvers::report_active_pair_stops(const PairContact&) {
  // Only a blocked pass has a stop to report: the holds that end its visits
  // are quiet.
  if (!last_pair_ || pair_reports_ == nullptr || last_pair_->kind != native_actor_capture::NativeCaptorPairOutcome::Kind::Blocked) {
    return;
  }
  diagnostic_reports::report_active_pair_stops(last_pair_->report(), *pair_reports_);
}

std::optional<std::uint32_t> WorldContactResolvers::entity_type(std::uint32_t id) const {
  const entity::Entity* entity = store_.find_entity(id);
  if (entity == nullptr) return std::nullopt;
  return entity->entity_type;
}

// The span is a view and must not be kept across a resolver call: a newly registered owner can
// make the vector grow and move its storage.
std::span<const specialized_actor_task_production::SpecializedActorTaskOwner> WorldContactResolvers::owners() const {
  // The contacts' deaths register owners: the scheduler's vector is read as it stands now.
  if (surface_world_ != nullptr) return surface_world_->scheduler.owners;
  // With no surface world there is no scheduler to read, so the owners held by this object serve
  // instead.
  return weapon_owners_;
}

// Nothing is cached: the owner is looked up afresh on each call, so it reflects owners registered
// earlier in the same walk.
std::optional<NativeEntityWeaponOwner> WorldContactResolvers::weapon_owner(std::uint32_t id) const {
  // An owner authenticates only for a body that carries its weapon block: every
  // other body is answered without a walk over the scheduler's owners (a walk
  // per body made the contact pass grow with bodies times owners).
  const entity::Entity* body = store_.find_entity(id);
  if (body == nullptr || !body->entity_weapon) return std::nullopt;
  return specialized_actor_task_production::native_weapons::native_weapon_owner(
      owners(), store_, id, native_entity_weapons::shipped_native_weapon_services());
}

bool WorldContactResolvers::has_weapon_owner(std::uint32_t id) const { return weapon_owner(id).has_value(); }

// Runs all contacts of one entity weapon. The owner is fetched again here, since has_weapon_owner
// only told the walk that one exists. That earlier answer can be yes from weapon_owners_ alone;
// without a surface world the result here is then empty and gives the walk nothing to tell.
WeaponContact WorldContactResolvers::resolve_entity_weapon(std::uint32_t id) {
  if (surface_world_ == nullptr) return {};
  const std::optional<NativeEntityWeaponOwner> owner = weapon_owner(id);
  if (!owner) return {};
  namespace contact = native_entity_weapons::contact;
  // The static and pair worlds are optional parts. Each is built on this stack frame only when its
  // source exists, and the resolver gets a null pointer for one that is absent.
  std::optional<contact::static_objects::WeaponStaticWorld> statics;
  if (static_world_ != nullptr) statics.emplace(*static_world_, surface_world_->publishers);
  std::optional<contact::WeaponPairWorld> pairs;
  if (pair_context_ != nullptr) {
    pairs.emplace(*pair_context_, pair_playing_, std::uint8_t(pair_playing_ != nullptr ? 0 : 2));
  }
  const contact::EntityWeaponContactResult outcome =
      contact::resolve_entity_weapon_contacts(*surface_world_, statics ? &*statics : nullptr, *owner,
                                              contact::shipped_weapon_contact_checks(), pairs ? &*pairs : nullptr);
  // An error sets `stopped`, and its text is built whatever the verbose setting, because the walk
  // prints a stopped weapon's line always.
  if (!outcome) return {true, outcome.error().debug()};
  // A weapon whose contacts found nothing has nothing to tell.
  if (!outcome->eventful()) return {};
  return {false, outcome->debug()};
}

bool WorldContactResolvers::carries_peer_body(std::uint32_t id) const {
  const entity::Entity* entity = store_.find_entity(id);
  return entity != nullptr && entity->network_body.has_value();
}

SurfaceContact WorldContactResolvers::resolve_surface(std::uint32_t id) {
  namespace nasc = native_actor_surface_contact;
  // Built from the shipped family table on the first call and shared by all later ones, so the
  // table is not wrapped again for each entity.
  static const nasc::FamilyTableSurfaceChecks checks(specialized_actor_task_production::shipped_family_table());
  const nasc::NativeActorSurfaceContactOutcome outcome =
      nasc::resolve_native_actor_surface_contact_with_playing({store_, cache_, checks, surface_world_}, id);
  using K = StaticContact::Kind;
  switch (outcome.kind) {
    case nasc::NativeActorSurfaceContactOutcome::Kind::Ineligible: return {};
    case nasc::NativeActorSurfaceContactOutcome::Kind::Applied:
      // The flags keep this order, solid contact and then water entry. Applied with both false
      // means the pass ran but touched nothing worth a line.
      return {K::Applied, {outcome.solid_contact, outcome.water_entry}, quiet_text(outcome)};
    case nasc::NativeActorSurfaceContactOutcome::Kind::Blocked: break;
  }
  return {K::Blocked, {}, quiet_text(outcome)};
}

// Gathers up to three answers: the surface contact, the static part that only the intro2 flyer
// pass delivers, and the tumble of a fallen actor. A part that did not apply stays empty or
// Ineligible, so the walk can tell it from one that ran.
FlyerContact WorldContactResolvers::resolve_flyer(std::uint32_t id) {
  namespace nfsc = native_flying_surface_contact;
  if (surface_world_ == nullptr) return {};
  const entity::Entity* entity = store_.find_entity(id);
  nfsc::FlyingSurfaceContactOutcome outcome;
  FlyerContact contact;
  if (entity != nullptr && intro2_flyers::intro2_flyer_contacts::serves_type(entity->entity_type)) {
    // The flyer families' own pass: the ground, then the static objects.
    namespace contacts = intro2_flyers::intro2_flyer_contacts;
    // The static world is passed as it is, null or not; the returned static part is optional and
    // is converted only when present.
    auto flyer = contacts::resolve_native_flyer_contacts_with_playing(*surface_world_, id, static_world_, playing_);
    outcome = std::move(flyer.surface);
    if (flyer.static_part) contact.static_part = static_contact_of(*flyer.static_part, verbose_);
  } else {
    // Flyers outside those families, and ids with no entity, go to the shared flying surface
    // resolver, which has no static part.
    outcome = nfsc::resolve_native_flying_surface_contact_with_playing(
        {*surface_world_, nfsc::shipped_native_flyer_families(), store_.player_id.has_value()}, id);
  }
  using K = StaticContact::Kind;
  switch (outcome.kind) {
    // contact.surface already holds Ineligible by default, so nothing has to be written. This is
    // also the only kind that lets the tumble below run.
    case nfsc::FlyingSurfaceContactOutcome::Kind::Ineligible: break;
    case nfsc::FlyingSurfaceContactOutcome::Kind::Applied:
      contact.surface = {K::Applied, {outcome.applied.solid_contact, outcome.applied.water_entry}, quiet_text(outcome)};
      break;
    case nfsc::FlyingSurfaceContactOutcome::Kind::Blocked:
      contact.surface = {K::Blocked, {}, quiet_text(outcome)};
      break;
  }
  // A fallen type-10-family or type-57 actor meets the ground through its tumble contact.
  if (outcome.kind == nfsc::FlyingSurfaceContactOutcome::Kind::Ineligible && entity != nullptr &&
      (entity->type10_body || entity->type57_body)) {
    namespace tumble = intro2_type10::contact;
    // The cache and the static damage belong to the static world, so they are null exactly when
    // that world is.
    const tumble::TumbleBlastWorld blast{
        .cache = static_world_ != nullptr ? &static_world_->cache : nullptr,
        .static_damage = static_world_ != nullptr ? &static_world_->static_damage : nullptr,
        .live = tumble_live_,
        .statics = static_world_};
    // The type-10 body is tested first, so an actor carrying both bodies would take the type-10
    // tumble. Both resolvers return the same outcome type, which lets one switch serve them.
    const tumble::Intro2Type10ContactOutcome fell =
        entity->type10_body ? tumble::resolve_intro2_type10_tumble_contact_with_playing(*surface_world_, blast, id)
                            : intro2_type57::contact::resolve_intro2_type57_tumble_contact(*surface_world_, blast, id);
    switch (fell.kind) {
      // An ineligible tumble leaves contact.tumble without a value, which differs from a tumble
      // that answered.
      case tumble::Intro2Type10ContactOutcome::Kind::Ineligible: break;
      case tumble::Intro2Type10ContactOutcome::Kind::Applied:
        contact.tumble = StaticContact{K::Applied, quiet_text(fell)};
        break;
      case tumble::Intro2Type10ContactOutcome::Kind::Blocked:
        contact.tumble = StaticContact{K::Blocked, quiet_text(fell)};
        break;
    }
  }
  return contact;
}

namespace {

// The single types' resolvers: each takes one entity type, at its place in
// the walk's order.
struct SingleTypeResolver {
  // Both the place in the walk and the bit number in the candidate word.
  std::size_t order;
  // Compared with the entity's type and handed to the shared single-type resolver.
  std::uint32_t type;
};
// Orders 2, 3, 4, 5, 8 and 11 are the ones the named constants above leave free. Each order and
// each type may appear only once: the lookup by order returns the first match, and a second entry
// would never be reached.
constexpr std::array<SingleTypeResolver, 6> SINGLE_TYPE_RESOLVERS = {
    {{2, 53}, {3, 122}, {4, 18}, {5, 28}, {8, 40}, {11, 56}}};

// Order 8 gives type 40; an order with a resolver of its own, such as 6, gives nothing.
std::optional<std::uint32_t> single_type_of_order(std::size_t order) {
  for (const SingleTypeResolver& r : SINGLE_TYPE_RESOLVERS) {
    if (r.order == order) return r.type;
  }
  return std::nullopt;
}

// The bool becomes 0 or 1 before the shift: a member at order 6 gives 64, any other gives 0. The
// order must stay below 32, the width of the word.
constexpr std::uint32_t bit_if(bool member, std::size_t order) { return std::uint32_t{member} << order; }

// The family resolvers (bit `order`) whose family `e` is of.
std::uint32_t resolver_families(const entity::Entity& e, std::uint32_t families) {
  namespace bit = entity::family_bit;
  const std::uint32_t type = e.entity_type;
  // Some places are decided by the entity's type and others by the family bits the caller read
  // from the store. The bits are independent, so one entity can be a candidate for several
  // resolvers: TYPE76 and TYPE31 together give 64 + 4096 = 4160.
  std::uint32_t word = bit_if(type == TYPE17_FAMILY_TYPE, TYPE17_ORDER) |
                       bit_if((families & bit::TYPE58) != 0, TYPE58_ORDER) |
                       bit_if((families & bit::TYPE76) != 0, TYPE76_FAMILY_ORDER) |
                       bit_if(type == native_type30::Type30Profile::ENTITY_TYPE ||
                                  type == native_type30::Type33Profile::ENTITY_TYPE,
                              TYPE30_ORDER) |
                       bit_if((families & bit::TYPE38) != 0, TYPE38_FAMILY_ORDER) |
                       bit_if((families & bit::TYPE12) != 0, TYPE12_FAMILY_ORDER) |
                       bit_if((families & bit::TYPE31) != 0, TYPE31_FAMILY_ORDER);
  // The types in the table differ, so at most one of these bits is added. Type 53, for example,
  // adds 1 << 2 = 4.
  for (const SingleTypeResolver& r : SINGLE_TYPE_RESOLVERS) word |= bit_if(type == r.type, r.order);
  return word;
}

}  // namespace

StaticContact WorldContactResolvers::resolve_insect_static(std::uint32_t id) {
  namespace contact = native_ground_actor::contact;
  if (static_world_ == nullptr) return {};
  return static_contact_of(contact::resolve_insect_static_contact_with_playing(*static_world_, id, playing_), verbose_);
}

// The shift binds tighter than the mask, so this reads the single bit `order`. With the word 4,
// order 2 is inside (4 >> 2 = 1) and order 3 is outside (4 >> 3 = 0).
bool outside_resolver_family(std::size_t order, const entity::Entity& e, std::uint32_t families) {
  return (resolver_families(e, families) >> order & 1u) == 0;
}

StaticContact WorldContactResolvers::resolve_family(std::size_t order, std::uint32_t id) {
  if (static_world_ == nullptr) return {};
  // Nearly every entity is of none of these families: it is answered from
  // its type and the store's word of its blocks, without each resolver's
  // outcome built for it.
  const entity::EntityManager& manager = static_world_->manager;
  // Only an entity that was found can be passed over. A missing one still goes to the resolver,
  // which decides for itself.
  if (const entity::Entity* e = manager.find_entity(id);
      e != nullptr && outside_resolver_family(order, *e, manager.family_word(*e))) {
#ifndef NDEBUG
    // Debug builds run the resolver anyway, to prove that the shortcut and the resolver agree.
    hold_passed_over_to_resolver(order, id);
#endif
    return {};
  }
  return resolve_family_by_resolver(order, id);
}

// Gives the walk all membership bits in one lookup, from the same rule resolve_family applies
// order by order. The word describes the entity as it stands now; a resolver that runs may change
// its blocks, so the walk has to ask again afterwards.
std::uint32_t WorldContactResolvers::family_candidates(std::uint32_t id) {
  // Without a world every resolver answers Ineligible.
  if (static_world_ == nullptr) return 0;
  const entity::EntityManager& manager = static_world_->manager;
  const entity::Entity* e = manager.find_entity(id);
  // Nothing is known about an absent entity, so no resolver is ruled out.
  if (e == nullptr) return ALL_FAMILY_RESOLVERS;
  const std::uint32_t candidates = resolver_families(*e, manager.family_word(*e));
#ifndef NDEBUG
  // Checks every order whose bit is clear. In debug builds this makes one candidate query cost up
  // to thirteen resolver runs.
  for (std::size_t order = 0; order < FAMILY_RESOLVERS; ++order) {
    if ((candidates >> order & 1u) == 0) hold_passed_over_to_resolver(order, id);
  }
#endif
  return candidates;
}

#ifndef NDEBUG
// Calls the real resolver for an entity the membership test ruled out. This is harmless only
// because an Ineligible answer changes nothing; any other kind, even a Miss, means the two
// disagree and stops the program. When a resolver starts to accept a new type, resolver_families
// must accept it too.
void WorldContactResolvers::hold_passed_over_to_resolver(std::size_t order, std::uint32_t id) {
  if (resolve_family_by_resolver(order, id).kind != StaticContact::Kind::Ineligible) {
    qel_core::fatal_stop("a family's static contact passed over is one its resolver takes");
  }
}
#endif

// Dereferences static_world_ without a check, so callers must have ruled out null, as
// resolve_family and family_candidates do before any path leads here.
StaticContact WorldContactResolvers::resolve_family_by_resolver(std::size_t order, std::uint32_t id) {
  switch (order) {
    case TYPE17_ORDER:
      // This resolver is reached through the world's family table and takes no playing state,
      // unlike the others in the switch.
      return static_contact_of(static_world_->families.type17_static_contact(*static_world_, id), verbose_);
    case TYPE58_ORDER:
      return static_contact_of(
          intro2_type58::contact::resolve_intro2_type58_static_contact(*static_world_, id, playing_), verbose_);
    case TYPE76_FAMILY_ORDER:
      return static_contact_of(native_type76::resolve_type76_family_static_contact(*static_world_, id, playing_),
                               verbose_);
    case TYPE30_ORDER:
      return static_contact_of(native_type30::resolve_type30_static_contact(*static_world_, id, playing_), verbose_);
    case TYPE38_FAMILY_ORDER:
      return static_contact_of(
          native_type38::contact::resolve_type38_family_static_contact(*static_world_, id, playing_), verbose_);
    case TYPE12_FAMILY_ORDER:
      return static_contact_of(native_type12::resolve_type12_family_static_contact(*static_world_, id, playing_),
                               verbose_);
    case TYPE31_FAMILY_ORDER:
      return static_contact_of(native_type31::resolve_type31_family_static_contact(*static_world_, id, playing_),
                               verbose_);
    default:
      break;
  }
  // Orders without a case of their own are looked up in the single-type table. An order found in
  // neither place answers Ineligible.
  const std::optional<std::uint32_t> type = single_type_of_order(order);
  if (!type) return {};
  return static_contact_of(
      single_type_ground::resolve_single_type_static_contact(*type, *static_world_, id, playing_), verbose_);
}

StaticContact WorldContactResolvers::resolve_type47(std::uint32_t id) {
  if (static_world_ == nullptr) return {};
  // The table is indexed by type number, so it must hold more than GUNNER_TYPE entries before that
  // slot can be read. A shorter table passes null to the resolver.
  const auto& metadata = static_world_->manager.type_metadata;
  const entity::EntityTypeRuntimeMetadata* type47 =
      metadata.size() > type47_static_contact::GUNNER_TYPE ? &metadata[type47_static_contact::GUNNER_TYPE] : nullptr;
  return static_contact_of(type47_static_contact::resolve(*static_world_, id, type47, false), verbose_);
}

// A missing entity answers false, just like a type with no global record in the cache.
bool WorldContactResolvers::has_type_metadata(std::uint32_t id) const {
  const entity::Entity* entity = store_.find_entity(id);
  return entity != nullptr && cache_.global_entity_type(entity->entity_type) != nullptr;
}

// Entry point for one pass over the level. The ids are copied before anything runs, so resolvers
// may add or remove entities without disturbing the loop: one added during the walk waits for the
// next pass, and one removed keeps its id in the list, where lookups find nothing.
std::size_t run_entity_contacts(ContactResolvers& resolvers, const entity::EntityManager& store,
                                const resource_cache::ResourceCache& cache, bool verbose) {
  std::vector<std::uint32_t> ids;
  ids.reserve(store.entities().size());
  for (const entity::Entity& entity : store.entities()) ids.push_back(entity.id);
  // No resolver built so far sets the walk-stop flag; it lives for one walk.
  bool walk_stop = false;
  const std::vector<ContactLine> lines =
      dispatch_entity_contacts({.resolvers = resolvers,
                                .ids = ids,
                                .walk_stop = walk_stop,
                                .type9_metadata = cache.global_entity_type(entity::entity_type::PERSON) != nullptr,
                                .verbose = verbose});
  // Printing waits until the walk is over, so these lines come out together in the order they
  // arose.
  for (const ContactLine& line : lines) {
    if (line.always || verbose) fmt::print(stderr, "{}\n", line.text);
  }
  // Counts the entities present at the start, not those the walk reached or those that had a
  // contact.
  return ids.size();
}

}  // namespace qel_game::playing_hits
