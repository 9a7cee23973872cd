/*
 * Turns static-contact blocks and outcomes into debug text, and answers the questions a static
 * contact must put to an actor's own family. The base hooks refuse a death with a named runtime
 * block; the shipped class overrides them, switching on a type number or family value and handing
 * the work to that family's module. The shipped class adds no fields, so the state its hooks share
 * is the store, scheduler and effects passed to each call. For furniture the caller picks the
 * family, reselects a behaviour, then registers an owner from the actor as it then stands. One
 * shared instance is lent out through the accessor at the end.
 */
#include <fmt/format.h>

#include <array>

#include "qel_core/debug_form.hpp"
#include "qel_core/one_of.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/native_actor_descriptor_contact.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/families/native_actor_capture/capture_row.hpp"
#include "qel_game/families/native_actor_capture/carry_tasks/carry_tasks.hpp"
#include "qel_game/families/common/ground_family_tick.hpp"
#include "qel_game/families/common/native_ground_actor/behavior.hpp"
#include "qel_game/families/common/native_ground_actor/live.hpp"
#include "qel_game/families/common/single_type_family.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type10/mobbing.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type26_defecate_morbex/profile.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/families/native_actor_capture/captor_death.hpp"
#include "qel_game/families/native_type43/native.hpp"
#include "qel_game/families/rolling_boulder/death.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/families/common/single_type_death.hpp"
#include "qel_game/families/native_type12/profile.hpp"
#include "qel_game/families/native_type18/profile.hpp"
#include "qel_game/families/native_type28/profile.hpp"
#include "qel_game/families/native_type30/profile.hpp"
#include "qel_game/families/native_type30/type30_allocation.hpp"
#include "qel_game/families/native_type31/split.hpp"
#include "qel_game/families/intro2_flyers/death.hpp"
#include "qel_game/families/intro2_type17/contact.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/families/native_type76/profile.hpp"
#include "qel_game/scheduler/owners/type12_family_owner.hpp"
#include "qel_game/scheduler/owners/type30_family_owner.hpp"
#include "qel_game/scheduler/owners/type76_family_owner.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_ground_actor::contact {

namespace {

using qel_core::DebugStruct;
using qel_core::DebugTuple;
using qel_core::DebugVerbatim;

// Flattens a failed actor damage into one line. A death publication is shown only as Some or None,
// so the text tells that one exists but nothing of its content. DebugVerbatim wraps words that are
// already in their final form, here and in the other texts below.
std::string contact_damage_error_text(const StaticActorDamageError& error) {
  const std::string reason = impact::ground_damage_reason(error);
  return DebugStruct("LiveActorDamageError")
      .field("reason", DebugVerbatim{reason})
      .field("death_publication", DebugVerbatim{error.death_publication ? "Some" : "None"})
      .field("committed_prefix", error.committed_prefix)
      .field("phase", DebugVerbatim{std::string(lacd::phase_name(error.phase))})
      .finish();
}

// An outcome that was not produced reads "None", which keeps "this kind of damage did not happen"
// distinct from damage that happened and is described inside "Some(...)".
std::string static_outcome_text(const std::optional<StaticDamageOutcome>& outcome) {
  return outcome ? fmt::format("Some({})", static_damage::describe(*outcome)) : std::string("None");
}

// The words are unsigned and print as plain decimals, so a word holding the bit pattern of minus
// one reads 65535. Bear this in mind when comparing velocities before and after a contact.
std::string raw_words_text(const std::array<std::uint16_t, 3>& w) {
  return fmt::format("[{}, {}, {}]", w[0], w[1], w[2]);
}

// The refusal the base-class death hooks share. It is the unexpected side of the result, so a
// caller sees a block and cannot take the death as published.
GroundDeathResult contact_family_not_built(std::string_view text) {
  return std::unexpected(NativeStaticActorDeathBlock::runtime(text));
}

}  // namespace

// An empty view is the answer for a block that holds another alternative, so callers can compare
// the text directly without testing the block's kind first. To learn which other block it was, use
// debug_text.
std::string_view NativeGroundContactBlock::runtime_text() const {
  const auto* runtime = get_if<contact_block::Runtime>();
  return runtime != nullptr ? runtime->text : std::string_view{};
}

// Each alternative has its own lambda and there is no catch-all, so a new kind of block stops this
// from compiling until its text is written. Nested errors are rendered by their own modules first
// and then set inside the outer name.
std::string debug_text(const NativeGroundContactBlock& block) {
  namespace cb = contact_block;
  return std::visit(
      qel_core::Overloaded{
          [](const cb::Runtime& b) { return DebugTuple("Runtime").item(b.text).finish(); },
          [](const cb::UnsupportedStyle& b) { return DebugTuple("UnsupportedStyle").item(b.identity).finish(); },
          [](const cb::Scan& b) { return DebugTuple("Scan").item(DebugVerbatim{b.error.debug()}).finish(); },
          [](const cb::StaticLookup& b) {
            return DebugTuple("StaticLookup").item(DebugVerbatim{static_damage_live::debug_text(b.error)}).finish();
          },
          [](const cb::UnsupportedStaticKind& b) { return DebugTuple("UnsupportedStaticKind").item(b.kind).finish(); },
          [](const cb::StaticBurn& b) {
            return DebugTuple("StaticBurn").item(DebugVerbatim{static_terrain_burn::debug_text(b.failure)}).finish();
          },
          [](const cb::Damage& b) {
            return DebugTuple("Damage").item(DebugVerbatim{contact_damage_error_text(b.error)}).finish();
          },
      },
      block.value);
}

// Puts the state before and after the contact side by side, then the four damages, each of which
// may be absent. It only reads the record, so it can be called at any point after the contact.
std::string debug_text(const NativeGroundContactApplied& a) {
  std::string actor = "None";
  if (a.actor_damage) {
    // The doubled braces are format escapes and print as single ones: raw values 256 and 128 with
    // no death give "Some(LiveActorDamageOutcome { filtered_damage_raw: 256,
    // damage_after_buffer_raw: 128, death_publication: None })".
    actor = fmt::format(
        "Some(LiveActorDamageOutcome {{ filtered_damage_raw: {}, damage_after_buffer_raw: {}, "
        "death_publication: {} }})",
        a.actor_damage->filtered_damage_raw, a.actor_damage->damage_after_buffer_raw,
        a.actor_damage->death_publication ? "Some" : "None");
  }
  return DebugStruct("NativeGroundContactApplied")
      .field("cell", a.contact.cell_key())
      .field("kind_index", a.contact.kind_index)
      .field("position_before_raw", DebugVerbatim{raw_words_text(a.position_before_raw)})
      .field("position_after_raw", DebugVerbatim{raw_words_text(a.position_after_raw)})
      .field("velocity_before_raw", DebugVerbatim{raw_words_text(a.velocity_before_raw)})
      .field("velocity_after_raw", DebugVerbatim{raw_words_text(a.velocity_after_raw)})
      .field("impact_raw", a.impact_raw)
      .field("crushing_damage", DebugVerbatim{static_outcome_text(a.crushing_damage)})
      .field("furniture_damage", DebugVerbatim{static_outcome_text(a.furniture_damage)})
      .field("static_damage", DebugVerbatim{static_outcome_text(a.static_damage)})
      .field("actor_damage", DebugVerbatim{actor})
      .finish();
}

// The kind decides which optional part is read: Applied needs `applied` to be set and Blocked
// needs `reason`, since both are dereferenced without a test. Whoever builds an outcome must fill
// the matching part.
std::string NativeGroundContactOutcome::debug() const {
  switch (kind) {
    case Kind::Ineligible:
      return "Ineligible";
    case Kind::Miss:
      return "Miss";
    case Kind::Applied:
      return DebugTuple("Applied").item(DebugVerbatim{debug_text(*applied)}).finish();
    case Kind::Blocked:
      break;
  }
  // Blocked leaves the switch and is written here. The committed prefix is printed beside the
  // reason because a block alone does not tell whether something had already been changed when the
  // contact stopped.
  return DebugStruct("Blocked")
      .field("reason", DebugVerbatim{debug_text(*reason)})
      .field("committed_prefix", committed_prefix)
      .finish();
}

// --- the defaults: the checks every family shares, and the deaths a family must answer ----

bool StaticContactFamilies::finished_terminal_hit(const entity::EntityManager& store, std::uint32_t entity_id) const {
  // The shipped families leave this hook as it is, so one check of a finished terminal hit serves
  // all of them.
  return class49_death::finished_terminal_hit_authenticates(store, entity_id);
}

// Besides being the default, this is what the shipped override calls for an insect type whose
// death it does not run itself, so the text can appear with the shipped families too.
GroundDeathResult StaticContactFamilies::insect_death(std::uint32_t, StaticContactDeathWorld&, entity::EntityManager&,
                                                      std::uint32_t) const {
  return contact_family_not_built("insect static death");
}

// The shipped override falls back to this for an id no actor has and for an actor that is not one
// of the flying types. The text therefore differs from the one given when a real flyer's death
// fails.
GroundDeathResult StaticContactFamilies::flying_death(StaticContactDeathWorld&, entity::EntityManager&,
                                                      std::uint32_t) const {
  return contact_family_not_built("native flying standard death");
}

// The shipped class replaces this hook outright and never calls back to it, so this block comes
// only from a families object that leaves the split unanswered.
GroundDeathResult StaticContactFamilies::lethal_split(std::uint8_t, const impact::LethalSplitRequest&,
                                                      StaticContactDeathWorld&, entity::EntityManager&, std::uint32_t,
                                                      std::uint32_t, std::uint8_t) const {
  return contact_family_not_built(world::TYPE31_INLINE_SPLIT);
}

namespace {

// The flyer families' types, the type-10 family's, and the gunner (13) and
// the hive flyer (57) that fly with them.
constexpr std::initializer_list<std::uint32_t> FLYER_FAMILY_TYPES = {14, 15, 39, 41, 87, 108};
constexpr std::initializer_list<std::uint32_t> TYPE10_FAMILY_TYPES = {5, 10, 29, 55, 80, 81, 126};
constexpr std::uint32_t TYPE13_GUNNER = 13;
constexpr std::uint32_t TYPE57_FLYER = 57;
// The two family lists above joined with 13 and 57: 6 + 7 + 2 = 15 types. The list is written out
// by hand, so a type added to a family list must be added here as well; otherwise its allocation
// check could pass while flying_death still refuses it.
constexpr std::initializer_list<std::uint32_t> FLYING_TYPES = {5,  10, 13, 14, 15,  29,  39, 41,
                                                               55, 57, 80, 81, 87, 108, 126};

// The flyers that die exploding: types 13 and 14, and a type-10-family flyer
// its family says dies so; every other flyer dies its flying death.
bool dies_exploding(const entity::EntityManager& manager, const entity::Entity& e) {
  // These two types explode whatever their state, so no family is asked. Type 14 is also in the
  // flyer family list, which makes it the exception there: 15 or 41 goes on to the next test,
  // fails it and dies its flying death.
  if (qel_core::one_of(e.entity_type, {TYPE13_GUNNER, 14u})) return true;
  // The type test comes first so that the type-10 check is asked only about its own family. Within
  // that family the answer varies by actor: a type 80 carrier explodes, while a type 5 flyer
  // falls.
  return qel_core::one_of(e.entity_type, TYPE10_FAMILY_TYPES) &&
         intro2_flyers::death::flyer_death_families().type10_dies_exploding(manager, e.id);
}
constexpr std::uint32_t TYPE17_FAMILY_TYPE = 17;

// The flyer's flying death failed; its own text does not outlive the call.
constexpr std::string_view FLYER_DEATH_FAILED = "native flyer flying death";

// --- the furniture reselection ------------------------------------------------------------

// The forced reselection of profile P: true when it chose a behaviour.
template <class P>
bool reselected(NativeContactWorld& world, std::uint32_t id) {
  // outside_frame answers with something that tests true when no behaviour was chosen, hence the
  // negation. The choice draws on the world's random source and works on the actor in the store,
  // so calling this twice is not the same as calling it once.
  return !behavior::outside_frame<P>(world.manager, id, world.presentation_time, world.fx.random, &world.cache);
}

// The owner view of profile P (after a failed reselection the blocked-prefix
// view), handed to `install`; false when it cannot be built.
template <class P, class Install>
bool install_view(NativeContactWorld& world, std::uint32_t id, bool blocked, Install&& install) {
  using View = live::NativeGroundActorOwner<P>;
  // The ordinary view is for an actor whose behaviour choice succeeded. After a failed choice the
  // caller passes `blocked`, and the actor is adopted in the state that failure left it in.
  const typename View::Result view =
      blocked ? View::adopt_blocked_prefix(world.manager, id) : View::adopt(world.manager, id);
  // Nothing is installed when the view cannot be built, so a false answer means the scheduler was
  // given no owner by this call.
  if (!view) return false;
  // The view is a local and ends with this function. `install` has to take what it needs out of it
  // during the call and must not keep a reference.
  install(*view);
  return true;
}

// Calls `fn` with the profile of `variant`: `Second`'s for 1, `First`'s otherwise.
template <class First, class Second, class Fn>
decltype(auto) with_variant(std::uint8_t variant, Fn&& fn) {
  // The profile is a compile-time type but the variant is known only at run time, so `fn` is
  // compiled for both and one is picked here. Both calls must return the same type. A variant of 0
  // or 2 selects First; only 1 selects Second.
  if (variant == 1) return fn(std::type_identity<Second>{});
  return fn(std::type_identity<First>{});
}

// The actor `id`, found in the store, passes `check`.
bool found_passes(const entity::EntityManager& manager, std::uint32_t id, bool (*check)(const entity::Entity&)) {
  // Gives a check written for an entity the same manager-and-id shape as the other checks. An id
  // without an actor fails instead of reaching the check, which takes a reference and could not
  // express absence.
  const entity::Entity* actor = manager.find_entity(id);
  return actor != nullptr && check(*actor);
}

// The insect entry's types: the rolling boulders, the walkers (16 and 128),
// types 26, 43 and 94.
constexpr std::initializer_list<std::uint32_t> INSECT_TYPES = {3, 16, 26, 27, 43, 94, 128};
constexpr std::uint32_t INSECT_TYPE43 = 43;

// The large boulder's split, as the ground deaths run a standard death.
std::optional<NativeGroundStandardDeath> rolling_boulder_split(entity::EntityManager& manager, std::uint32_t id,
                                                               const NativeGroundStandardDeathInputs& inputs) {
  // All three are dereferenced just below, so the split is declined before the boulder is touched.
  // insect_death supplies the cache and the custody for this reason.
  if (inputs.world_fx == nullptr || inputs.resource_cache == nullptr || inputs.task_custody == nullptr) {
    return std::nullopt;
  }
  const auto split = rolling_boulder::death::begin_rolling_boulder_split(
      manager, id, {*inputs.resource_cache, *inputs.world_fx, *inputs.task_custody, inputs.wave_clock});
  return single_type_ground::death::ground_death_of(split, id, NativeGroundTerminalSlot::RECORD0);
}
constexpr std::string_view ROLLING_BOULDER_SPLIT = "Rolling Boulder split terminal prefix";

// The allocation checks of the type-12, type-30 and type-76 families, the
// type-31 family's lethal split, the captors' checks, the flyer families'
// part, the insect entry's families and the furniture wreckers' reselection
// are built; nothing else of the static contacts' families is.
class ShippedStaticContactFamilies final : public StaticContactFamilies {
 public:
  // The insect entry: each type's family checks and, for types 16 and 27,
  // its death (the walker's captor death, the large boulder's split).
  bool insect_family_built(std::uint32_t type) const override { return qel_core::one_of(type, INSECT_TYPES); }
  // The cases here and in the metadata switch below have to keep pace with INSECT_TYPES. A type
  // that is listed but has no case would be reported as built and then refused by both checks.
  bool insect_allocation_authenticates(std::uint32_t type, const entity::EntityManager& manager,
                                       std::uint32_t id) const override {
    switch (type) {
      case rolling_boulder::BOULDER_TYPE:
      case rolling_boulder::FLAGGED_BOULDER_TYPE:
        return rolling_boulder::rolling_boulder_manager_allocation_authenticates(manager, id);
      case intro2_type16::TYPE16:
      case intro2_type16::TYPE128:
        return found_passes(manager, id, &intro2_type16::intro2_type16_allocation_authenticates);
      case intro2_type26_defecate_morbex::TYPE26:
        return intro2_type26_defecate_morbex::type26_manager_allocation_authenticates(manager, id);
      case INSECT_TYPE43:
        return native_type43::manager_allocation_authenticates(manager, id);
      case intro2_type94::TYPE94:
        return found_passes(manager, id, &intro2_type94::intro2_type94_allocation_authenticates);
      default:
        return false;
    }
  }
  // The family checks return a value built from the metadata, but only its presence matters here.
  // A type without a case is refused, just as in the allocation check.
  bool insect_metadata_authenticates(std::uint32_t type,
                                     const entity::EntityTypeRuntimeMetadata& metadata) const override {
    switch (type) {
      case rolling_boulder::BOULDER_TYPE:
      case rolling_boulder::FLAGGED_BOULDER_TYPE:
        // One check serves both boulders and is told which by a number: 1 for the flagged type, 0
        // for the plain one. The walkers below do the same with a bool that is true for type 128.
        return rolling_boulder::authenticate_metadata(type == rolling_boulder::FLAGGED_BOULDER_TYPE ? 1 : 0, metadata)
            .has_value();
      case intro2_type16::TYPE16:
      case intro2_type16::TYPE128:
        return intro2_type16::native::authenticate_metadata(type == intro2_type16::TYPE128, metadata).has_value();
      case intro2_type26_defecate_morbex::TYPE26:
        return intro2_type26_defecate_morbex::authenticate_metadata(metadata).has_value();
      case INSECT_TYPE43:
        return native_type43::native::authenticate_row_metadata(false, metadata).has_value();
      case intro2_type94::TYPE94:
        return intro2_type94::native::authenticate_metadata(metadata).has_value();
      default:
        return false;
    }
  }
  GroundDeathResult insect_death(std::uint32_t type, StaticContactDeathWorld& world, entity::EntityManager& manager,
                                 std::uint32_t id) const override {
    if (type == intro2_type16::TYPE16) {
      // The continuation is filled in first and run last, because the call takes only the store
      // and effects. The actor, the feedback, the cache and the captor's death function all have
      // to be in place by then.
      impact::CaptorDeathContinuation death;
      death.entity_id = id;
      death.feedback = contact_death_feedback(world);
      death.world.resource_cache = &world.cache;
      death.death = &native_actor_capture::captor_death_of_profile;
      return death(manager, world.fx, nullptr, lacd::StandardDeath{});
    }
    if (type == rolling_boulder::FLAGGED_BOULDER_TYPE) {
      // The custody wraps the contact pass's scheduler, and the continuation keeps only its
      // address. It is declared first so that it outlives the continuation and stays valid while
      // the split runs.
      specialized_actor_task_production::SchedulerTaskCustody custody(world.scheduler);
      impact::SplitStandardDeathContinuation death;
      death.entity_id = id;
      death.feedback = contact_death_feedback(world);
      death.world.resource_cache = &world.cache;
      death.world.task_custody = &custody;
      death.death = &rolling_boulder_split;
      death.failure = ROLLING_BOULDER_SPLIT;
      return death(manager, world.fx, nullptr, lacd::StandardDeath{});
    }
    // Types 3, 26, 43, 94 and 128 arrive here. They have allocation and metadata checks above, but
    // a lethal contact with one of them is answered by the base class's block.
    return StaticContactFamilies::insect_death(type, world, manager, id);
  }

  // The furniture wreckers: types 18 and 28 by their manager checks, the
  // type-76 and type-12 families by their allocation checks, the type-30
  // family by its manager check; type 26 takes the rest.
  bool furniture_selects(FurnitureFamily family, const entity::EntityManager& manager,
                         std::uint32_t id) const override {
    switch (family) {
      case FurnitureFamily::Type18:
        return native_type18::manager_allocation_authenticates(manager, id);
      case FurnitureFamily::Type28:
        return native_type28::manager_allocation_authenticates(manager, id);
      case FurnitureFamily::Type26:
        return false;
      default:
        // The families left over are 76, 12 and 30, for which selecting an actor and checking its
        // allocation are the same question.
        return furniture_allocation(family, manager, id);
    }
  }
  bool furniture_allocation(FurnitureFamily family, const entity::EntityManager& manager,
                            std::uint32_t id) const override {
    switch (family) {
      case FurnitureFamily::Type76Family:
        return found_passes(manager, id, &native_type76::allocation_authenticates);
      case FurnitureFamily::Type12Family:
        return found_passes(manager, id, &native_type12::allocation_authenticates);
      case FurnitureFamily::Type30Family:
        return native_type30::manager_allocation_authenticates(manager, id);
      // Types 18, 28 and 26 get false here whatever the actor's state. For 18 and 28 the check to
      // ask is furniture_selects.
      default:
        return false;
    }
  }
  // The second profile (77, 127, 33) where the family's record names it; a
  // type-33 actor is 33's only while it passes the family check as one.
  std::uint8_t furniture_variant(FurnitureFamily family, const entity::EntityManager& manager,
                                 std::uint32_t id) const override {
    const entity::Entity* actor = manager.find_entity(id);
    // Zero stands for the first profile and is also the answer for a missing actor or a failed
    // check, so a zero does not show that the actor belongs to the family.
    if (actor == nullptr) return 0;
    switch (family) {
      case FurnitureFamily::Type76Family:
        // The allocation check must come first, because slot_of reads through type76_runtime.
        // Dropping the check would dereference an empty record on an actor that does not carry
        // one. Type 12 follows the same order.
        return native_type76::allocation_authenticates(*actor)
                   ? native_type76::Type76FamilyDescription::slot_of(*actor->type76_runtime)
                   : std::uint8_t{0};
      case FurnitureFamily::Type12Family:
        return native_type12::allocation_authenticates(*actor)
                   ? native_type12::Type12Family::slot_of(*actor->type12_runtime)
                   : std::uint8_t{0};
      case FurnitureFamily::Type30Family:
        return actor->entity_type == 33 && native_type30::allocation_authenticates(*actor) ? 1 : 0;
      default:
        return 0;
    }
  }
  bool furniture_reselect(FurnitureFamily family, NativeContactWorld& world, std::uint32_t id) const override {
    // The variant is read before the behaviour is chosen, since the choice works on the same
    // actor. For the families with a single profile it comes out as 0 and is not used.
    const std::uint8_t variant = furniture_variant(family, world.manager, id);
    // A template lambda, so that with_variant can name the profile by type alone and no profile
    // object has to be built.
    const auto reselect = [&]<class P>(std::type_identity<P>) { return reselected<P>(world, id); };
    switch (family) {
      case FurnitureFamily::Type18:
        return reselected<native_type18::Type18Profile>(world, id);
      case FurnitureFamily::Type76Family:
        return with_variant<native_type76::Type76Profile, native_type76::Type77Profile>(variant, reselect);
      case FurnitureFamily::Type28:
        return reselected<native_type28::Type28Profile>(world, id);
      case FurnitureFamily::Type12Family:
        return with_variant<native_type12::Type12Profile, native_type12::Type127Profile>(variant, reselect);
      case FurnitureFamily::Type30Family:
        return with_variant<native_type30::Type30Profile, native_type30::Type33Profile>(variant, reselect);
      case FurnitureFamily::Type26:
        return reselected<intro2_type26_defecate_morbex::Type26Profile>(world, id);
    }
    // Each named family returns from the switch, so this is reached only by a value outside the
    // enumeration.
    return false;
  }
  // The caller passes the variant in and it is not worked out again here. After a blocked
  // reselection the owner is thus still built for the profile the caller settled on, even if the
  // actor would now answer differently.
  bool furniture_register_owner(FurnitureFamily family, NativeContactWorld& world, std::uint32_t id,
                                std::uint8_t variant, bool blocked) const override {
    Scheduler& scheduler = world.scheduler;
    switch (family) {
      case FurnitureFamily::Type18:
        return install_view<native_type18::Type18Profile>(world, id, blocked, [&](const auto& view) {
          // The word `template` is required because the view's type is deduced, and without it the
          // compiler would not read owner_record as a member template.
          scheduler.register_type18(view.template owner_record<single_type_ground::SingleTypeOwner<18>>());
        });
      case FurnitureFamily::Type28:
        return install_view<native_type28::Type28Profile>(world, id, blocked, [&](const auto& view) {
          scheduler.register_type28(view.template owner_record<single_type_ground::SingleTypeOwner<28>>());
        });
      case FurnitureFamily::Type76Family:
        return with_variant<native_type76::Type76Profile, native_type76::Type77Profile>(
            variant, [&]<class P>(std::type_identity<P>) {
              // Two choices nest here: the variant fixes the profile P, then the blocked flag
              // fixes which view of P is adopted. The owner reaches the scheduler only if that
              // view could be built. Types 12 and 30 below have the same shape.
              return install_view<P>(world, id, blocked, [&](const auto& view) {
                scheduler.register_type76_family(ground_family_tick::owner_of_view<P, Type76FamilyOwner>(view));
              });
            });
      case FurnitureFamily::Type12Family:
        return with_variant<native_type12::Type12Profile, native_type12::Type127Profile>(
            variant, [&]<class P>(std::type_identity<P>) {
              return install_view<P>(world, id, blocked, [&](const auto& view) {
                scheduler.register_type12_family(ground_family_tick::owner_of_view<P, Type12FamilyOwner>(view));
              });
            });
      case FurnitureFamily::Type30Family:
        // A family-born actor's owner runs the ground-actor frame.
        return with_variant<native_type30::Type30Profile, native_type30::Type33Profile>(
            variant, [&]<class P>(std::type_identity<P>) {
              return install_view<P>(world, id, blocked, [&](const auto& view) {
                // Unlike the other families' owners, this one is held in a named local, because
                // its flag has to be set before it is moved into the scheduler. After the move the
                // local must not be used.
                Type30FamilyOwner owner = ground_family_tick::owner_of_view<P, Type30FamilyOwner>(view);
                owner.native_frame = true;
                scheduler.register_type30(std::move(owner));
              });
            });
      case FurnitureFamily::Type26:
        return install_view<intro2_type26_defecate_morbex::Type26Profile>(world, id, blocked, [&](const auto& view) {
          scheduler.register_intro2_type26(view.template owner_record<single_type_ground::SingleTypeOwner<26>>());
        });
    }
    return false;
  }

  // A flyer of the flyer families, the type-10 family, 13 or 57: its own
  // family's allocation check, its owner at a completed boundary (or its quiet
  // death published), and its death, whose owner goes to the contact pass's
  // scheduler.
  bool flying_allocation_authenticates(std::uint32_t type, const entity::EntityManager& manager,
                                       std::uint32_t id) const override {
    // The type comes from the caller and is not compared with the actor's here; a mismatch is left
    // to the family's own check. Asking about a type 41 flyer as type 10 goes to the type-10 check
    // and is refused. A type outside the four groups gets false.
    const auto& flyers = intro2_flyers::death::flyer_death_families();
    if (qel_core::one_of(type, FLYER_FAMILY_TYPES)) return flyers.flyer_identity_authenticates(manager, id);
    if (qel_core::one_of(type, TYPE10_FAMILY_TYPES)) return flyers.type10_allocation_authenticates(manager, id);
    if (type == TYPE57_FLYER) return flyers.type57_allocation_authenticates(manager, id);
    return type == TYPE13_GUNNER && flyers.type13_authenticates(manager, id);
  }
  // A flyer with no registered owner does not count as completed, so its owner has to be in the
  // scheduler before a contact may change it. The same family table serves this check and the
  // deaths.
  bool flying_owner_completed(NativeContactWorld& world, std::uint32_t id) const override {
    return native_actor_descriptor_contact::flying_static_contact_owner_completed(
        world.scheduler, world.manager, id, intro2_flyers::death::flyer_death_families());
  }
  GroundDeathResult flying_death(StaticContactDeathWorld& world, entity::EntityManager& manager,
                                 std::uint32_t id) const override {
    const entity::Entity* e = manager.find_entity(id);
    // The type is read from the actor itself, not taken from the caller, so a stale id or an actor
    // of another kind ends in the base block before any death is begun.
    if (e == nullptr || !qel_core::one_of(e->entity_type, FLYING_TYPES)) {
      return StaticContactFamilies::flying_death(world, manager, id);
    }
    // This has to be decided before the flying death is published, as the two deaths exclude each
    // other. The exploding one depends on the playing step's world and comes back as a block
    // outside it, leaving the flyer unchanged.
    if (dies_exploding(manager, *e)) return static_class49_death(world, manager, id);
    // Two answers are packed in `died`: whether the death could be run, and whether it published
    // anything. A flyer that is already dying gives success holding false, which must not be
    // treated as a failure.
    const auto died = intro2_flyers::death::publish_flyer_flying_death(manager, world.fx, world.scheduler, id);
    if (!died) return std::unexpected(NativeStaticActorDeathBlock::runtime(FLYER_DEATH_FAILED));
    // death_publication stays empty because the call above has already registered the dying
    // flyer's owner with the scheduler. Filling it in as well would hand on an owner that is
    // already there.
    return lacd::LiveActorDeathResult<GroundDeath>{.death_published = *died};
  }
  // The split's children go to the contact pass's scheduler.
  GroundDeathResult lethal_split(std::uint8_t, const impact::LethalSplitRequest& request,
                                 StaticContactDeathWorld& world, entity::EntityManager& manager,
                                 std::uint32_t entity_id, std::uint32_t source_id,
                                 std::uint8_t split_byte) const override {
    specialized_actor_task_production::SchedulerTaskCustody custody(world.scheduler);
    // The request is const and belongs to the caller, so a copy is given this call's custody. The
    // pointer set in it is good only until this function returns.
    impact::LethalSplitRequest lent = request;
    lent.task_custody = &custody;
    auto died = native_type31::split::lethal_split_death(manager, entity_id, lent, source_id, split_byte, world.further);
    if (!died) return std::unexpected(std::move(died.error()));
    // Here the publication is passed on with the result, unlike in flying_death. On failure the
    // split's own error is moved out unchanged, so its reason reaches the caller.
    return lacd::LiveActorDeathResult<GroundDeath>{.death_published = true, .death_publication = *died};
  }
  // A capture transport's captor, its carry style and the person it holds.
  bool captor_profile_authenticates(const entity::EntityManager& manager, std::uint32_t id) const override {
    return native_actor_capture::authenticate(manager, id).has_value();
  }
  bool carrying_variant(const entity::Entity& actor) const override {
    return native_actor_capture::carry_tasks::carrying_variant(actor);
  }
  bool held_child(const entity::EntityManager& manager, std::uint32_t id) const override {
    const auto held = native_actor_capture::held_child(manager, id);
    // Two layers are tested: whether the lookup succeeded, and whether it found someone held. A
    // failed lookup and an empty-handed captor both give false, and a caller cannot tell them
    // apart.
    return held && held->has_value();
  }
  // A type-17 actor its family bore meets the static objects through its
  // family's own contact. A first-world beacon follower, which carries no
  // such allocation, meets them in its follow-beacons owner's frame.
  NativeGroundContactOutcome type17_static_contact(NativeContactWorld& world, std::uint32_t id) const override {
    const entity::Entity* actor = world.manager.find_entity(id);
    // A default-built outcome is returned for a missing actor, another type or an actor without
    // the family's allocation. In these cases the world is left untouched.
    if (actor == nullptr || actor->entity_type != TYPE17_FAMILY_TYPE) return {};
    if (!intro2_type17::carries_intro2_type17_allocation(*actor)) return {};
    return intro2_type17::contact::resolve_type17_static_contact(world, id);
  }
  // Takes the entity itself, so the caller must already have found it. Types 18 and 28 are
  // answered here too, although furniture_allocation gives false for them.
  bool ground_allocation_authenticates(GroundFamily family, const entity::Entity& actor) const override {
    switch (family) {
      case GroundFamily::Type12:
        return native_type12::allocation_authenticates(actor);
      case GroundFamily::Type30:
        return native_type30::allocation_authenticates(actor);
      case GroundFamily::Type76:
        return native_type76::allocation_authenticates(actor);
      case GroundFamily::Type18:
        return native_type18::allocation_authenticates(actor);
      case GroundFamily::Type28:
        return native_type28::allocation_authenticates(actor);
    }
    return false;
  }
  // The rolling boulders: the allocation check, a style the boulder's
  // context names, and a split that has finished.
  bool rolling_boulder_allocation_authenticates(const entity::Entity& actor) const override {
    return rolling_boulder::rolling_boulder_allocation_authenticates(actor);
  }
  bool rolling_boulder_current_style(const entity::EntityManager& manager, std::uint32_t id) const override {
    const entity::Entity* actor = manager.find_entity(id);
    // Only the presence of a style counts; which one it is gets dropped. A missing actor has none.
    return actor != nullptr && rolling_boulder::current_style(*actor).has_value();
  }
  bool rolling_boulder_finished_split(const entity::EntityManager& manager, std::uint32_t id) const override {
    return rolling_boulder::death::finished_split_authenticates(manager, id);
  }
  // The type-10 family's allocation, and its mobbing dive turned back to its
  // approach by a static object (25: done).
  bool type10_allocation_authenticates(const entity::Entity& actor) const override {
    // The body is tested first because it is dereferenced for the check; an actor without one is
    // simply not of the family.
    return actor.type10_body && intro2_type10::intro2_type10_allocation_authenticates(actor, *actor.type10_body);
  }
  std::optional<std::uint32_t> dive_contact_returns_to_approach(entity::Entity& diver,
                                                                world_fx::WorldFx& fx) const override {
    constexpr std::uint32_t DONE = 25;
    // No value means the diver was not turned back and the caller has to carry on with the
    // contact. The number is returned only after the turn has been made on the diver itself. The
    // effects' random source is lent to that step.
    if (!intro2_type10::mobbing::dive_contact_returns_to_approach(diver, fx.random)) return std::nullopt;
    return DONE;
  }
};

}  // namespace

const StaticContactFamilies& shipped_static_contact_families() {
  // Built on the first call and kept until the program ends, so the reference may be stored
  // freely. The language makes this first construction happen once even when several threads call
  // together.
  static const ShippedStaticContactFamilies families;
  return families;
}

}  // namespace qel_game::native_ground_actor::contact
