/*
 * Resolves what happens when a flying actor touches a solid surface or water, and publishes the
 * standard deaths of flying actors. A contact passes gates on type, style, metadata, allocation
 * and owner before it reaches the shared resolver, which calls back through a steps object for the
 * flyers' own hooks. Deaths are dispatched by entity type, and the publication they return has to
 * be handed to the scheduler, which registers or removes owners to match. Refusals travel as block
 * values, and a commit flag passed by reference tells a refusal that changed nothing from one that
 * stopped after work had begun.
 */
#include "qel_game/families/common/native_flying_surface_contact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "qel_core/one_of.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/actors/main_base_abort_observation.hpp"
#include "qel_game/actors/main_base_deferred_destroy.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/families/intro2_type10/contact.hpp"
#include "qel_game/families/intro2_type10/death.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type10/mobbing.hpp"
#include "qel_game/families/intro2_type57/contact.hpp"
#include "qel_game/families/intro2_type57/death.hpp"
#include "qel_game/families/intro2_type57/identity.hpp"
#include "qel_game/families/common/common_dying.hpp"
#include "qel_game/families/common/native_actor_surface_contact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_flying_surface_contact {

namespace {

using Block = NativeFlyingSurfaceDeathBlock;
using Outcome = FlyingSurfaceContactOutcome;
namespace fsc = flying_surface_contact;

// The 0x4C.... constants are compared with the frame_address of an actor's active style. They
// serve as identity keys; nothing here reads through them.
constexpr std::uint32_t MOBBING_DIVE = 0x4C7CD8;
constexpr std::uint32_t WATER_TUMBLE_DYING = 0x4C7F60;
constexpr std::uint32_t FLYER_SKIPPED_DYING = 0x4C7FA8;
constexpr std::uint32_t MOBBING_TYPE = 29;
constexpr std::uint32_t FLYER_TYPE57 = 57;
constexpr std::uint32_t FLYER_TYPE13 = 13;

// The styles whose contacts run without a hook of their own.
constexpr std::array<std::uint32_t, 12> FLYER_PLAIN_STYLES{0x4C74F8, 0x4C7618, 0x4C7660, 0x4C7930,
                                                           0x4C7978, 0x4C7A50, 0x4C7A98, 0x4C7AE0,
                                                           0x4C7BB8, 0x4C7C00, 0x4C7C48, 0x4C7C90};
// ... and those that run only once the exploding death has finished.
constexpr std::array<std::uint32_t, 2> FLYER_FINISHED_STYLES{0x4C7150, 0x4C7198};

// These seven types must stay the same set as SLOTS in type10_metadata_slot: the contact resolver
// dereferences that function's optional on the strength of this test alone.
bool is_type10_family(std::uint32_t type) { return qel_core::one_of(type, {5, 10, 29, 55, 80, 81, 126}); }

// The position in SLOTS is itself the result, so the order is data: type 10 gives slot 0, type 126
// slot 3 and type 29 slot 6. Reordering the array would check a type against another slot's
// record. A type outside the family gives nullopt.
std::optional<std::uint8_t> type10_metadata_slot(std::uint32_t type) {
  constexpr std::array<std::uint32_t, 7> SLOTS{10, 5, 80, 126, 55, 81, 29};
  const auto it = std::ranges::find(SLOTS, type);
  if (it == SLOTS.end()) return std::nullopt;
  return static_cast<std::uint8_t>(it - SLOTS.begin());
}

// The present behaviour context's active style frame, if any; `tag` 0 or 1
// when the context is known (present or absent), 2 when it is not.
struct FlyerStyle {
  std::uint8_t tag = 2;
  std::optional<std::uint32_t> frame;
};
// A missing frame has two causes besides an unknown context: the context is known to be absent
// (tag 1), or it is present but has no audited active style (tag 0). Callers therefore test for
// tag 2 first and only then read the frame.
FlyerStyle flyer_style(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr) return {};
  if (!*known) return {1, std::nullopt};
  const entity_behavior::BehaviorStyle* active = (*known)->active_style.audited();
  return {0, active != nullptr ? std::optional(active->frame_address) : std::nullopt};
}

// For refusals made before the shared resolver runs. committed_prefix is left at its default,
// because no hook has had a chance to commit anything yet.
Outcome blocked_outcome(std::string_view text) {
  return {.kind = Outcome::Kind::Blocked, .reason = {fsc::SurfaceBlockKind::Runtime, text, {}}};
}

// The flyers' part of the shared contact: the families' hooks and the
// type record's cues. The type records carry no cue words: both are 0.
class NativeFlyerSteps final : public fsc::SurfaceSteps {
 public:
  NativeFlyerSteps(NativeFlyerFamilies& families, std::uint32_t entity_type, bool player_present)
      : families_(families), entity_type_(entity_type), player_present_(player_present) {}

  // The hook gets commit.any by reference, so it can raise the flag and still return a refusal.
  // The resolver's caller relies on that pair to decide whether the contact must be parked.
  std::optional<std::string> solid_hook(fsc::SurfaceContactWorld& world, std::uint32_t id,
                                        fsc::SurfaceCommit& commit) override {
    return text_of(native_flyer_solid_hook(world, families_, id, commit.any));
  }
  // Unlike the solid hook, this one is also given the entity type and the player flag, because a
  // tumble that reaches water is handled differently by type and, for type 57, by whether a player
  // is present.
  std::optional<std::string> water_hook(fsc::SurfaceContactWorld& world, std::uint32_t id,
                                        fsc::SurfaceCommit& commit) override {
    return text_of(native_flyer_water_hook(entity_type_, world, families_, id, player_present_, commit.any));
  }

  std::optional<std::uint16_t> solid_cue() const override { return 0; }

  std::optional<std::string> collision_damage(fsc::SurfaceContactWorld& world, std::uint32_t id, std::int32_t amount,
                                              fsc::SurfaceCommit& commit) override {
    // The flyers' collision damage is the null-hook flyers' one.
    bool committed = false;
    // The call reports into a local flag that is then OR-ed in. If an earlier hook has already set
    // commit.any and this step commits nothing, the flag must stay true; assigning the result
    // directly would lose the earlier commit.
    auto result = fsc::null_hook_collision_damage(world, id, amount, committed);
    commit.any = commit.any || committed;
    return result;
  }

 private:
  // The shared step interface speaks in strings while the flyers' hooks return typed blocks. An
  // empty optional means "no refusal" on both sides, so it passes through as empty and never
  // becomes an empty string.
  static std::optional<std::string> text_of(const std::optional<NativeFlyingSurfaceDeathBlock>& block) {
    if (!block) return std::nullopt;
    return debug_text(*block);
  }

  // Held by reference, so the families object must outlive the steps. The contact resolver builds
  // the steps on its own stack for a single contact, which keeps that true.
  NativeFlyerFamilies& families_;
  std::uint32_t entity_type_;
  bool player_present_;
};

}  // namespace

// The two unserved kinds print the entity type and the others print their text; only Runtime puts
// it in quotes, so a block made with the text "death type" reads Runtime("death type"). With no
// default label, compilers can warn when a new kind is added; the final return covers a value
// outside the enumeration.
std::string debug_text(const NativeFlyingSurfaceDeathBlock& block) {
  switch (block.kind) {
    case Block::Kind::UnservedType: return fmt::format("UnservedType({})", block.entity_type);
    case Block::Kind::UnservedFlyerType: return fmt::format("UnservedFlyerType({})", block.entity_type);
    case Block::Kind::Type10Family: return fmt::format("Type10Family({})", block.text);
    case Block::Kind::Type57Family: return fmt::format("Type57Family({})", block.text);
    case Block::Kind::TerminalCallback: return fmt::format("TerminalCallback({})", block.text);
    case Block::Kind::Runtime: return fmt::format("Runtime(\"{}\")", block.text);
  }
  return {};
}

// Nothing is the successful answer for an actor that needed no new death, for example one that was
// dying already. A refusal is not seen here, since it travels as the error side of the result.
bool published(const NativeFlyingSurfaceDeathPublication& publication) {
  return !std::holds_alternative<flying_death::Nothing>(publication);
}

// The type to check is read back from the slot's record and not passed in, so the slot numbering
// of type10_metadata_slot and the record table have to agree. A slot without a record fails.
bool NativeFlyerFamilies::type10_metadata_authenticates(const entity::EntityManager& store, std::uint8_t slot) const {
  const intro2_type10::SlotRecord* record = intro2_type10::slot_record(slot);
  if (record == nullptr) return false;
  return store.type_metadata.passes(record->type, intro2_type10::native::metadata_row_check(slot));
}

bool NativeFlyerFamilies::type10_allocation_authenticates(const entity::EntityManager& store,
                                                          std::uint32_t entity_id) const {
  const entity::Entity* e = store.find_entity(entity_id);
  // The body test must stand before the call, which dereferences type10_body.
  return e != nullptr && e->type10_body &&
         intro2_type10::type10_manager_allocation_authenticates(store, entity_id, *e->type10_body);
}

// Those are the family's auto-pilot carriers, the type-10 explosion sources.
bool NativeFlyerFamilies::type10_dies_exploding(const entity::EntityManager& store, std::uint32_t entity_id) const {
  // Only whether the actor is recognised as an explosion source matters; the recognised value is
  // dropped. run_native_flying_standard_death uses the answer to choose between the exploding
  // death and the tumble.
  const entity::Entity* e = store.find_entity(entity_id);
  return e != nullptr && class49_death::shipped_explosion_source_families()
                             .recognise(class49_death::SourceKind::Type10Family, store, *e)
                             .has_value();
}

bool NativeFlyerFamilies::type57_metadata_authenticates(const entity::EntityManager& store) const {
  // The size test comes first because the second operand indexes the table directly.
  return intro2_type57::TYPE57 < store.type_metadata.size() &&
         intro2_type57::native::authenticate_metadata(store.type_metadata[intro2_type57::TYPE57]).has_value();
}

bool NativeFlyerFamilies::type57_allocation_authenticates(const entity::EntityManager& store,
                                                          std::uint32_t entity_id) const {
  const entity::Entity* e = store.find_entity(entity_id);
  return e != nullptr && e->type57_body && intro2_type57::intro2_type57_allocation_authenticates(*e, *e->type57_body);
}

bool NativeFlyerFamilies::type13_authenticates(const entity::EntityManager& store, std::uint32_t entity_id) const {
  return intro2_type13::type13_manager_allocation_authenticates(store, entity_id);
}

// An owner counts as completed only if it has no pending prefix and the scheduler confirms it for
// this actor; a pending prefix fails the test whatever the second answer would be. Types 57 and 13
// have their own queries and every other type falls through to the type-10 ones, so callers must
// have narrowed the type beforehand.
bool NativeFlyerFamilies::owner_completed(const specialized_actor_task_production::SpecializedActorTaskScheduler& s,
                                          const entity::EntityManager& store, std::uint32_t id) const {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return false;
  if (e->entity_type == FLYER_TYPE57) {
    return !s.intro2_type57_has_pending_prefix(id) && s.intro2_type57_completed_owner(store, id);
  }
  if (e->entity_type == FLYER_TYPE13) {
    return !s.intro2_type13_has_pending_prefix(id) && s.intro2_type13_completed_owner(store, id);
  }
  return !s.intro2_type10_has_pending_prefix(id) && s.intro2_type10_completed_owner(store, id);
}

// This looks at the pursuing graph and the raw style table index, not at the frame address.
// dive_returns_to_approach compares the frame address as well, so both descriptions of the style
// must agree before the switch is made.
bool NativeFlyerFamilies::mobbing_dive_authenticates(const entity::EntityManager& store, std::uint32_t id) const {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr || !intro2_type10::mobbing::pursuing_graph_authenticates(*e)) return false;
  const auto* known = e->behavior_context.known_value();
  return known != nullptr && *known && (*known)->style_table_index_raw_at_0x10 == intro2_type10::mobbing::DIVE;
}

bool NativeFlyerFamilies::switch_mobbing_to_approach(entity::EntityManager& store, std::uint32_t id,
                                                     world_fx::WorldFx& fx) {
  entity::Entity* e = store.find_entity(id);
  return e != nullptr &&
         intro2_type10::mobbing::switch_style(*e, intro2_type10::mobbing::APPROACH, false, 0, fx.random).has_value();
}

// The tumbling flyer's fall ends on the water: its tumble owner must adopt
// it, and the contact's terminal callback ends the fall. The surface contact
// lends no blast world: the crash on the water meets no static object.
std::optional<NativeFlyingSurfaceDeathBlock> NativeFlyerFamilies::tumble_on_water(fsc::SurfaceContactWorld& world,
                                                                                  std::uint32_t id, bool type57) {
  namespace t10c = intro2_type10::contact;
  // The family labels only a refused adoption. If the adoption succeeds and the callback then
  // fails, the block is a TerminalCallback for either type.
  const Block::Kind family = type57 ? Block::Kind::Type57Family : Block::Kind::Type10Family;
  // Generic because the two adopt functions may return different result types. Both errors are
  // worded by the type-10 formatter, and a successful adoption becomes an empty optional.
  const auto refusal = [](const auto& adopted) {
    return adopted ? std::nullopt : std::optional(intro2_type10::death::debug_text(adopted.error()));
  };
  const std::optional<std::string> refused =
      type57 ? refusal(intro2_type57::death::adopt(world.store, id))
             : refusal(intro2_type10::death::adopt(world.store, id));
  // Adoption has to succeed before the terminal callback runs; a refused one returns here and the
  // fall is not ended.
  if (refused) return Block{family, *refused};
  const t10c::TumbleBlastWorld blast{};
  t10c::Intro2Type10ContactReport report;
  // The callback needs a flag to report into, but its value is not passed on: the water hook
  // raises its own flag before calling this method, so the contact already counts as committed.
  bool committed = false;
  const std::optional<t10c::Intro2Type10ContactBlock> ended =
      type57 ? intro2_type57::contact::terminal_callback(world, blast, id, t10c::Intro2Type10TumbleContact::Water,
                                                         report, committed)
             : t10c::terminal_callback(world, blast, id, t10c::Intro2Type10TumbleContact::Water, report, committed);
  if (ended) return Block{Block::Kind::TerminalCallback, t10c::debug_text(*ended)};
  return std::nullopt;
}

namespace {

// A family's standard death as a flying death's publication: its tumble
// owner, or nothing when the actor was dying already.
template <class Tumble, class Fell>
DeathPublicationResult tumble_publication(Fell fell, Block::Kind family) {
  // The argument has two layers. The outer one tells whether the death was refused, the inner one
  // whether there is a tumble owner to publish, so an empty inner value becomes Nothing and not an
  // error.
  if (!fell) return std::unexpected(Block{family, intro2_type10::death::debug_text(fell.error())});
  if (!*fell) return flying_death::Nothing{};
  return Tumble{std::move(**fell)};
}

}  // namespace

DeathPublicationResult NativeFlyerFamilies::publish_type10_standard_death(entity::EntityManager& store,
                                                                          world_fx::WorldFx& fx, std::uint32_t id) {
  // The explicit template argument fixes which tumble alternative the publication holds, and
  // register_native_flying_death later picks the scheduler's register call by that alternative.
  return tumble_publication<flying_death::Type10Tumble>(
      intro2_type10::death::publish_intro2_type10_standard_death(store, id, fx.random), Block::Kind::Type10Family);
}
DeathPublicationResult NativeFlyerFamilies::publish_type57_standard_death(entity::EntityManager& store,
                                                                          world_fx::WorldFx& fx, std::uint32_t id) {
  return tumble_publication<flying_death::Type57Tumble>(
      intro2_type57::death::publish_intro2_type57_standard_death(store, id, fx.random), Block::Kind::Type57Family);
}

NativeFlyerFamilies& shipped_native_flyer_families() {
  // Built on the first call and then handed out by reference, so all callers share one object and
  // any state it holds.
  static NativeFlyerFamilies families;
  return families;
}

std::string FlyingSurfaceContactOutcome::debug() const {
  switch (kind) {
    case Kind::Ineligible: return "Ineligible";
    case Kind::Applied:
      return fmt::format("Applied {{ solid_contact: {}, collision_damage_raw: {}, water_entry: {} }}",
                         applied.solid_contact, applied.collision_damage_raw, applied.water_entry);
    case Kind::Blocked: break;
  }
  return fmt::format("Blocked {{ reason: {}, committed_prefix: {} }}", fsc::debug_text(reason), committed_prefix);
}

// An empty outcome is returned for actors this contact does not concern, while a blocked one names
// the check that failed. The order matters: the later checks index tables and dereference
// optionals that the earlier ones have vouched for.
FlyingSurfaceContactOutcome resolve_native_flying_surface_contact_with_playing(
    const NativeFlyingSurfaceContext& context, std::uint32_t entity_id) {
  fsc::SurfaceContactWorld& world = context.world;
  const entity::Entity* e = world.store.find_entity(entity_id);
  if (e == nullptr) return blocked_outcome("allocation");
  const std::uint32_t type = e->entity_type;
  // The branches below depend on this filter. After the type-10 family and type 57 are handled,
  // the last branch takes whatever remains to be type 13.
  if (e->live != 1 || !(is_type10_family(type) || type == FLYER_TYPE13 || type == FLYER_TYPE57)) return {};

  namespace nasc = native_actor_surface_contact;
  const nasc::SurfaceEntryGate entry = nasc::surface_entry_gates(*e, world.cache);
  if (entry.kind == nasc::SurfaceEntryGate::Kind::Ineligible) return {};
  if (entry.kind == nasc::SurfaceEntryGate::Kind::Blocked) return blocked_outcome(entry.text);

  const FlyerStyle style = flyer_style(*e);
  // An unknown context is blocked and not ineligible: without the style it cannot be told whether
  // the contact has a hook to run.
  if (style.tag > 1) return blocked_outcome("current style");
  bool terminal = false;
  // With no active style there is no frame to look up, so the style lists are skipped. The
  // terminal hit is still checked, because it decides below whether a completed owner is required.
  if (!style.frame) {
    terminal = class49_death::finished_terminal_hit_authenticates(world.store, entity_id);
  } else {
    const std::uint32_t frame = *style.frame;
    // Actors already in these dying styles leave as ineligible. The water hook's tumble branch is
    // therefore reached from here only if the actor takes on that style after this gate, during
    // the contact itself.
    if (frame == WATER_TUMBLE_DYING || frame == FLYER_SKIPPED_DYING) return {};
    terminal = class49_death::finished_terminal_hit_authenticates(world.store, entity_id);
    const bool plain = std::ranges::find(FLYER_PLAIN_STYLES, frame) != FLYER_PLAIN_STYLES.end();
    // The style lists act as an allow-list. Frame 0x4C7150 passes only with a finished terminal
    // hit; the dive frame 0x4C7CD8 passes for type 29 but is blocked for type 10; a frame in none
    // of the three groups is blocked as well.
    const bool finished = terminal && std::ranges::find(FLYER_FINISHED_STYLES, frame) != FLYER_FINISHED_STYLES.end();
    const bool mobbing = type == MOBBING_TYPE && frame == MOBBING_DIVE;
    if (!plain && !finished && !mobbing) return blocked_outcome("unaudited solid/water style hooks");
  }

  NativeFlyerFamilies& families = context.families;
  // Guards the table lookups by type that follow, for all three groups of flyers.
  if (type >= world.store.type_metadata.size()) return blocked_outcome("metadata");
  if (is_type10_family(type)) {
    // The slot is always engaged at this point, since SLOTS lists exactly the types that
    // is_type10_family accepts.
    if (!families.type10_metadata_authenticates(world.store, *type10_metadata_slot(type))) {
      return blocked_outcome("Type10 metadata");
    }
    if (!families.type10_allocation_authenticates(world.store, entity_id)) {
      return blocked_outcome("native surface allocation");
    }
  } else if (type == FLYER_TYPE57) {
    if (!families.type57_metadata_authenticates(world.store)) return blocked_outcome("Type57 metadata");
    if (!families.type57_allocation_authenticates(world.store, entity_id)) {
      return blocked_outcome("native surface allocation");
    }
  } else if (!families.type13_authenticates(world.store, entity_id)) {
    // Type 13 goes through one check with no separate metadata refusal, and a failure carries the
    // same text as an allocation failure in the other families.
    return blocked_outcome("native surface allocation");
  }
  // A finished terminal hit stands in for the completed owner; any other actor must have one
  // before its contact may run.
  if (!terminal && !families.owner_completed(world.scheduler, world.store, entity_id)) {
    return blocked_outcome("current completed contact owner");
  }
  if (world.cache.global_entity_type(type) == nullptr) return blocked_outcome("type record");

  NativeFlyerSteps steps(families, type, context.player_present);
  fsc::SurfaceCommit commit;
  auto result = fsc::resolve_surface_contact(world, entity_id, entry.model, steps, commit);
  if (result) return {.kind = Outcome::Kind::Applied, .applied = std::move(*result)};
  // A refusal after a commit leaves the contact partly done, so the scheduler is told to park it.
  // If nothing was committed the scheduler is left alone, and committed_prefix tells the caller
  // which case it was.
  if (commit.any) world.scheduler.park_native_contact_prefix(world.store, entity_id);
  return {.kind = Outcome::Kind::Blocked, .reason = std::move(result.error()), .committed_prefix = commit.any};
}

std::optional<NativeFlyingSurfaceDeathBlock> native_flyer_solid_hook(fsc::SurfaceContactWorld& world,
                                                                     NativeFlyerFamilies& families,
                                                                     std::uint32_t entity_id, bool& committed) {
  // A missing actor or an unknown context is passed over here with no refusal, whereas the water
  // hook blocks on both.
  const entity::Entity* e = world.store.find_entity(entity_id);
  if (e == nullptr) return std::nullopt;
  const FlyerStyle style = flyer_style(*e);
  // An empty frame compares unequal to the dive address, so an actor without an active style also
  // returns here.
  if (style.tag > 1 || style.frame != MOBBING_DIVE) return std::nullopt;
  return dive_returns_to_approach(world.store, world.fx, families, entity_id, committed);
}

std::optional<NativeFlyingSurfaceDeathBlock> native_flyer_water_hook(std::uint32_t entity_type,
                                                                     fsc::SurfaceContactWorld& world,
                                                                     NativeFlyerFamilies& families,
                                                                     std::uint32_t entity_id, bool player_present,
                                                                     bool& committed) {
  // The actor is looked up afresh, so the style is the one it has when it meets the water, while
  // entity_type is the value the caller captured earlier.
  const entity::Entity* e = world.store.find_entity(entity_id);
  if (e == nullptr) return Block::runtime("water callback allocation");
  const FlyerStyle style = flyer_style(*e);
  if (style.tag > 1) return Block::runtime("water callback style");
  if (!style.frame) return std::nullopt;
  if (*style.frame == WATER_TUMBLE_DYING) {
    // A type 13 in the tumble style has no water work here, and it returns before the commit flag
    // is raised.
    if (entity_type == FLYER_TYPE13) return std::nullopt;
    const bool type57 = entity_type == FLYER_TYPE57;
    // The playing world's explosions own a tumbling type 57 on the water.
    if (type57 && player_present) return Block::runtime("Playing Type57 Tumble water radial");
    // Raised before the call because the adoption may already have gone through when the terminal
    // callback refuses. As a result, a refusal from the adoption counts as committed too.
    committed = true;
    return families.tumble_on_water(world, entity_id, type57);
  }
  if (*style.frame == MOBBING_DIVE) {
    return dive_returns_to_approach(world.store, world.fx, families, entity_id, committed);
  }
  return std::nullopt;
}

std::optional<NativeFlyingSurfaceDeathBlock> dive_returns_to_approach(entity::EntityManager& store,
                                                                      world_fx::WorldFx& fx,
                                                                      NativeFlyerFamilies& families,
                                                                      std::uint32_t entity_id, bool& committed) {
  const entity::Entity* e = store.find_entity(entity_id);
  // The only refusal in this function that leaves the commit flag as it was.
  if (e == nullptr) return Block::runtime("Mobbing dive allocation");
  // From here on a refusal counts as a committed prefix, even when it is the authentication that
  // fails and no switch was attempted.
  committed = true;
  const FlyerStyle style = flyer_style(*e);
  // The switch stands last in the chain on purpose: it is the one operand that changes the actor,
  // and short-circuiting keeps it from running unless the dive has been confirmed by both index
  // and frame.
  if (families.mobbing_dive_authenticates(store, entity_id) && style.tag < 2 && style.frame == MOBBING_DIVE &&
      families.switch_mobbing_to_approach(store, entity_id, fx)) {
    return std::nullopt;
  }
  return Block::runtime("Mobbing dive C750");
}

// Chooses the death by entity type alone. The type-10 set is narrower than is_type10_family: types
// 80, 81 and 126 take surface contacts but are answered with UnservedFlyerType here. Type 87, for
// instance, goes to the quiet death and type 41 to the class 12 one, while a type in none of the
// lists gets a runtime block.
DeathPublicationResult publish_native_flying_standard_death(entity::EntityManager& store, std::uint32_t entity_id,
                                                            world_fx::WorldFx& fx, NativeFlyerFamilies& families) {
  const entity::Entity* e = store.find_entity(entity_id);
  if (e == nullptr) return std::unexpected(Block::runtime("death allocation"));
  const std::uint32_t type = e->entity_type;
  if (qel_core::one_of(type, {5, 10, 29, 55})) return families.publish_type10_standard_death(store, fx, entity_id);
  if (type == FLYER_TYPE57) return families.publish_type57_standard_death(store, fx, entity_id);
  if (qel_core::one_of(type, {13, 14, 39})) return std::unexpected(Block{Block::Kind::UnservedType, {}, type});
  if (qel_core::one_of(type, {80, 81, 126})) return std::unexpected(Block{Block::Kind::UnservedFlyerType, {}, type});
  if (qel_core::one_of(type, {15, 87, 108})) return publish_native_flyer_quiet_death(store, entity_id, fx, families);
  if (type == 41) return publish_native_flyer_class12_death(store, entity_id, fx, families);
  return std::unexpected(Block::runtime("death type"));
}

namespace {

// Bits of the actor's state_flags. Each flag has a value and a known mask, and the deaths refuse
// to act on a needed bit whose known mask is clear, even if its value reads 0.
constexpr std::uint32_t FLYER_DYING_BIT = 1u << 14;
constexpr std::uint32_t FLYER_REMOTE_BIT = 1u << 31;
constexpr std::uint32_t FLYER_REMOVAL_BIT = 1u << 20;
constexpr std::uint32_t QUIET_DEATH_STYLE = 0x4C7420;
constexpr std::uint32_t CLASS12_NO_STYLE = 0x4C74F8;  // what a context without an active style counts as
// The styles from which the class 12 death may start. CLASS12_NO_STYLE is not among them, so a
// context without an active style ends in the "class12 death hook" refusal.
constexpr std::array<std::uint32_t, 5> CLASS12_DYING_STYLES{0x4C7930, 0x4C7E88, 0x4C79C0, 0x4C7618, 0x4C7660};
constexpr std::array<std::uint32_t, 3> FLYER_AUTHORED_DESCRIPTOR{2, 100, 8};
constexpr std::uint8_t FLYER_DEATH_CALLBACK_KIND = 11;
constexpr std::uint8_t FLYER_QUIET_CLASS = 2;   // Die Quietly
constexpr std::uint8_t FLYER_CLASS12 = 12;      // Flip Over And Die
// Compared with the kind of the actor's flyer record when a quiet death is authenticated: 3 fails
// outright, and 2 passes without an owner record having to name the actor.
constexpr std::uint8_t FLYER_OWNER_GONE = 3;
constexpr std::uint8_t FLYER_OWNER_RELEASED = 2;
// The flyer's common dying: a motion base of 256 plus a draw, reset with 512, then settled.
constexpr std::int16_t CLASS12_MOTION_BASE = 256;
constexpr std::int32_t CLASS12_MOTION_RESET = 512;

DeathPublicationResult refused(std::string_view text) { return std::unexpected(Block::runtime(text)); }

// The context a death reads: present (tag 0 or 1), else null.
const entity_behavior::BehaviorContextRuntime* flyer_context(const entity::Entity& e) {
  // The pointer leads into the actor's own context, so it must not be used once a death has
  // assigned a new one. Both deaths build the replacement from it before they write.
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// The type's authored dying profile, matched against the actor: the fixed
// descriptor, the actor's model slots, and the callback kind on both sides.
bool authored_profile_holds(const entity::Entity& e, const entity::EntityTypeRuntimeMetadata& metadata) {
  const auto& profile = metadata.flyer_authored_profile;
  if (!profile || profile->descriptor != FLYER_AUTHORED_DESCRIPTOR) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // An empty model slot counts as 0 and so matches a profile word of 0. All four slots have to
    // match.
    if (e.model_slots[i].value_or(0) != profile->model_slot_words[i]) return false;
  }
  // The profile's callback word must be present and have its lowest bit set: 3 passes, 2 does not.
  if (!profile->callback_word || (*profile->callback_word & 1) == 0) return false;
  if (profile->callback_kind != FLYER_DEATH_CALLBACK_KIND) return false;
  // The actor must still have callback state 1. The quiet death clears it to 0 when it commits, so
  // this check has to run before that write.
  return e.callback_words.callback_state == 1 && e.callback_words.callback_kind == FLYER_DEATH_CALLBACK_KIND;
}

// Folds an unknown sound and a sound known to be absent into one empty result, which both deaths
// refuse.
std::optional<std::uint16_t> present_death_sound(const entity::Entity& e) {
  const auto* known = e.checked_hit.death_sound.known_value();
  return known != nullptr ? *known : std::nullopt;
}

// Builds a new context from the current one and the program's initial style without touching the
// actor. It is empty when the class has no audited program or the reselection is declined, so
// callers can refuse before changing anything.
std::optional<entity_behavior::BehaviorContextRuntime> reselected_default(
    const entity_behavior::BehaviorContextRuntime& current, std::uint8_t class_id) {
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(class_id);
  if (program == nullptr) return std::nullopt;
  return entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(
      current, *program, program->initial_style_table_index_raw, program->initial_style);
}

// Bits 14 and `also` must be known; a dying or remotely owned actor is not
// published twice. None: go on.
std::optional<DeathPublicationResult> entry_state(const entity::Entity& e, std::uint32_t also,
                                                  std::string_view text) {
  const entity::RetailStateWord state = e.state_flags;
  // With the removal bit as `also`, needed is 0x80104000, that is bits 31, 20 and 14. All of them
  // must be known, but only bits 14 and 31 are tested for their value; the caller has to look at
  // the value of `also` itself.
  const std::uint32_t needed = FLYER_DYING_BIT | FLYER_REMOTE_BIT | also;
  if ((state.known_mask & needed) != needed) return refused(text);
  // An engaged result is the death's final answer. Nothing is a success here, so asking twice for
  // the same death does no harm and is not reported as an error.
  if ((state.value & (FLYER_DYING_BIT | FLYER_REMOTE_BIT)) != 0) return flying_death::Nothing{};
  return std::nullopt;
}

// Marks the start of the writes in both deaths. Once the dying bit is set, entry_state answers
// Nothing for this actor; the zeroed impact word is one of the things
// native_flyer_quiet_death_authenticates looks for.
void enter_dying(entity::Entity& e) {
  e.callback_words.impact_word = 0;
  e.state_flags.commit(FLYER_DYING_BIT, FLYER_DYING_BIT);
}

}  // namespace

// Every refusal is decided before the first write to the actor. The writes then leave the state
// that native_flyer_quiet_death_authenticates reads back, so the two functions have to be changed
// together.
DeathPublicationResult publish_native_flyer_quiet_death(entity::EntityManager& store, std::uint32_t entity_id,
                                                        world_fx::WorldFx& fx, const NativeFlyerFamilies& families) {
  const entity::Entity* found = store.find_entity(entity_id);
  if (found == nullptr) return refused("quiet death allocation");
  if (!families.native_flyer_allocation_authenticates(store, entity_id)) {
    return refused("quiet death native flyer allocation");
  }
  const entity::Entity& e = *found;
  if (auto early = entry_state(e, 0, "quiet death state")) return *early;
  // Only the fact that the flyer can be adopted matters here; the owner is dropped, since this
  // death removes owners and does not register one.
  if (!families.adopt_published_flyer(e)) return refused("quiet death native graph");
  if (e.entity_type >= store.type_metadata.size()) return refused("quiet death metadata");
  const entity::EntityTypeRuntimeMetadata& metadata = store.type_metadata[e.entity_type];
  if (!families.flyer_mover_metadata_authenticates(e.entity_type, metadata)) {
    return refused("quiet death B/D/E/G descriptors");
  }
  if (!authored_profile_holds(e, metadata)) return refused("quiet death authored profile");
  const std::optional<std::uint16_t> sound = present_death_sound(e);
  if (!sound) return refused("quiet death sound");
  const entity_behavior::BehaviorContextRuntime* context = flyer_context(e);
  if (context == nullptr) return refused("quiet death context");
  // A context without an active style is accepted, in contrast to the class 12 death.
  const entity_behavior::BehaviorStyle* active = context->active_style.audited();
  // A style with a death routine still has a hook to run.
  if (active != nullptr && active->death_callback_address) return refused("quiet death hook");
  std::optional<entity_behavior::BehaviorContextRuntime> reselected = reselected_default(*context, FLYER_QUIET_CLASS);
  if (!reselected) return refused("quiet death alternate context");
  // Placed last among the checks, so the call is not made for a death that another check would
  // refuse.
  if (!entity::main_base_abort_actor_observation(store, entity_id)) return refused("quiet death lease");

  // Every check passed: the actor ends here.
  entity::Entity& actor = *store.find_entity(entity_id);
  enter_dying(actor);
  fx.queue_networked_positional_sound_raw_at_rate(*sound, actor.position_raw(), world_fx::NORMAL_RATE);
  actor.callback_words.callback_state = 0;
  actor.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*reselected));
  // The task slots are cleared with retirement before the actor is queued for destruction.
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) actor.actor_tasks.clear_slot_with_retirement(slot);
  // The removal mark and the queue entry belong together: the authentication below wants both the
  // removal bit and the id in the terminal queue. Destruction is deferred, so the actor can still
  // be looked up by id after this returns.
  entity::apply_removal_mark(actor.state_flags);
  store.queue_actor_deferred_destroy(entity_id);
  return flying_death::QuietRemoval{entity_id};
}

// Same pattern as the quiet death, but the actor stays on: it gets the class 12 context and a
// common dying task, and a flyer owner is returned for the scheduler to register. No removal mark
// or destroy request is made here.
DeathPublicationResult publish_native_flyer_class12_death(entity::EntityManager& store, std::uint32_t entity_id,
                                                          world_fx::WorldFx& fx, const NativeFlyerFamilies& families) {
  const entity::Entity* found = store.find_entity(entity_id);
  if (found == nullptr) return refused("class12 allocation");
  if (!families.native_flyer_allocation_authenticates(store, entity_id)) {
    return refused("class12 native flyer allocation");
  }
  const entity::Entity& e = *found;
  if (auto early = entry_state(e, FLYER_REMOVAL_BIT, "class12 entry state")) return *early;
  // Tested after entry_state, so an actor that is both dying and marked for removal gets Nothing,
  // and only one that is marked without dying is refused.
  if ((e.state_flags.value & FLYER_REMOVAL_BIT) != 0) return refused("class12 deferred destroy pending");
  if (e.entity_type >= store.type_metadata.size()) return refused("class12 metadata");
  const entity::EntityTypeRuntimeMetadata& metadata = store.type_metadata[e.entity_type];
  if (!families.flyer_mover_metadata_authenticates(e.entity_type, metadata)) return refused("class12 D/G descriptors");
  if (!authored_profile_holds(e, metadata)) return refused("class12 authored profile");
  const std::optional<std::uint16_t> sound = present_death_sound(e);
  if (!sound) return refused("class12 death sound");
  const entity_behavior::BehaviorContextRuntime* context = flyer_context(e);
  if (context == nullptr) return refused("class12 context");
  const entity_behavior::BehaviorStyle* active = context->active_style.audited();
  const std::uint32_t style = active != nullptr ? active->frame_address : CLASS12_NO_STYLE;
  if (std::ranges::find(CLASS12_DYING_STYLES, style) == CLASS12_DYING_STYLES.end()) {
    return refused("class12 death hook");
  }
  // The mover must exist and be of kind 0 or 1. Its presence is also what allows the unchecked
  // copy of it further down.
  if (!e.sub_g_mover || e.sub_g_mover->kind >= 2) return refused("class12 Sub-G");
  std::optional<entity_behavior::BehaviorContextRuntime> reselected = reselected_default(*context, FLYER_CLASS12);
  if (!reselected) return refused("class12 context");
  // Can be dereferenced without a test because reselected_default has just succeeded for the same
  // class, and it returns empty when there is no program.
  const entity_behavior::BehaviorProgram& program = *entity_behavior::audited_behavior_program(FLYER_CLASS12);

  entity::Entity& actor = *store.find_entity(entity_id);
  enter_dying(actor);
  fx.emit_fixed_positional_sound_raw(*sound, actor.position_raw());
  actor.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*reselected));
  const entity_behavior::StatePolicyBits policy = entity_behavior::initial_behavior_state_policy(program);
  auto& word = actor.state_flags;
  // Drops the policy's clear bits and any bit not known, then adds the set bits, so set wins where
  // both name a bit. Value 0xE, known 0x7, clear 0x2 and set 0x10 give 0xC, then 0x4, then 0x14,
  // and the known mask becomes 0x17. This has to precede the next line, as it needs the old mask.
  word.value = (word.value & ~policy.clear & word.known_mask) | policy.set;
  word.known_mask = word.known_mask | policy.clear | policy.set;

  // The dying set-up leaves the Sub-G mover as it found it.
  const native_flyer_records::SubGMoverState sub_g = *actor.sub_g_mover;
  // The effects object works on this local velocity, not on the actor. It is written back after
  // the set-up has been applied; without that step any change to it would be lost.
  hover::RawVelocity velocity = entity::raw_velocity(actor);
  common_dying::PreparedCommonDyingPublication prepared = common_dying::PreparedCommonDyingPublication::common_dying_task();
  prepared.motion_mode = 1;
  prepared.motion_base = CLASS12_MOTION_BASE;
  prepared.motion_reset_argument = CLASS12_MOTION_RESET;
  common_dying::FlyerDyingEffects effects(actor.flyer_dying_motion, velocity);
  common_dying::CommonDyingSetupPlan::ground(entity_id).apply(actor.actor_tasks, fx, effects, prepared);
  actor.sub_g_mover = sub_g;
  entity::set_velocity_raw(actor, velocity);

  // The adoption runs on the finished actor and yields the owner to publish. Unlike the refusals
  // above, one at this point comes after the actor has been changed.
  const std::optional<Intro2FlyerSchedulerOwner> owner = families.adopt_published_flyer(actor);
  if (!owner) return refused("class12 published graph");
  return flying_death::FlyerOwner{*owner};
}

// Tells whether an actor is in exactly the state the quiet death leaves behind: still in the
// store, queued for destruction, with its callback words cleared and the quiet class context in
// place. Any deviation gives false.
bool native_flyer_quiet_death_authenticates(const entity::EntityManager& store, std::uint32_t entity_id,
                                            const NativeFlyerFamilies& families) {
  const entity::Entity* e = store.find_entity(entity_id);
  if (e == nullptr || !e->flyer || !families.flyer_identity_authenticates(store, entity_id)) return false;
  const std::uint32_t owner_state = e->flyer->kind;
  if (owner_state == FLYER_OWNER_GONE) return false;
  if (owner_state != FLYER_OWNER_RELEASED && !families.flyer_owner_record_names(store, *e)) return false;
  if (std::ranges::find(store.actor_terminal_queue, entity_id) == store.actor_terminal_queue.end()) return false;
  const native_flyer_records::ActorCallbackWords& words = e->callback_words;
  if (words.impact_word != 0 || words.callback_state != 0) return false;
  // Both bits must be set and also known; a set value under a clear known mask does not count.
  constexpr std::uint32_t LEFT_BITS = FLYER_DYING_BIT | FLYER_REMOVAL_BIT;
  if ((e->state_flags.value & LEFT_BITS) != LEFT_BITS || (e->state_flags.known_mask & LEFT_BITS) != LEFT_BITS) {
    return false;
  }
  const entity_behavior::BehaviorContextRuntime* context = flyer_context(*e);
  if (context == nullptr) return false;
  const entity_behavior::BehaviorProgram* quiet = entity_behavior::audited_behavior_program(FLYER_QUIET_CLASS);
  // The programs are compared by content and not by address, after both pointers have been tested.
  if (context->descriptor.program() == nullptr || quiet == nullptr || *context->descriptor.program() != *quiet) {
    return false;
  }
  const entity_behavior::BehaviorStyle* active = context->active_style.audited();
  if (active == nullptr || active->frame_address != QUIET_DEATH_STYLE) return false;
  return words.guard_bytes == std::array<std::uint8_t, 2>{} && words.attachment_word == 0;
}

// Actors that explode go to the class 49 death and the rest to the dispatch by type. Types 13 and
// 14 always explode, while a type-10 family actor does so only when it is recognised as an
// explosion source. A missing actor counts as not exploding and so ends in the dispatch's "death
// allocation" refusal.
NativeFlyingStandardDeath run_native_flying_standard_death(class49_terminal::Class49TerminalFrame frame,
                                                           std::uint32_t entity_id, NativeFlyerFamilies& families) {
  const entity::Entity* e = frame.store.find_entity(entity_id);
  const bool explodes = e != nullptr && ((is_type10_family(e->entity_type) &&
                                          families.type10_dies_exploding(frame.store, entity_id)) ||
                                         qel_core::one_of(e->entity_type, {13, 14}));
  if (explodes) return class49_terminal::run_class49_standard_death(frame, entity_id);
  return publish_native_flying_standard_death(frame.store, entity_id, frame.world_fx, families);
}

// Second half of a death: publishing changes the actor, and this brings the scheduler's owners
// into line. A tumble or flyer owner is registered, whereas a quiet removal takes the entity's
// owners out.
void register_native_flying_death(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                                  const NativeFlyingSurfaceDeathPublication& publication) {
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        // Nothing matches no branch and leaves the scheduler as it is. An alternative added to the
        // variant without a branch here would also compile and be passed over silently.
        if constexpr (std::is_same_v<P, flying_death::Type10Tumble>) {
          scheduler.register_intro2_type10_tumble(p.owner);
        } else if constexpr (std::is_same_v<P, flying_death::Type57Tumble>) {
          scheduler.register_intro2_type57_tumble(p.owner);
        } else if constexpr (std::is_same_v<P, flying_death::QuietRemoval>) {
          specialized_actor_task_production::remove_entity_owners(scheduler.owners, p.entity_id);
        } else if constexpr (std::is_same_v<P, flying_death::FlyerOwner>) {
          scheduler.register_intro2_flyer(p.owner);
        }
      },
      publication);
}

}  // namespace qel_game::native_flying_surface_contact
