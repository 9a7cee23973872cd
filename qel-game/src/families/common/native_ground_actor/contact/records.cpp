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
#include "qel_game/families/native_type12/profile.hpp"
#include "qel_game/families/native_type30/type30_allocation.hpp"
#include "qel_game/families/native_type31/split.hpp"
#include "qel_game/families/intro2_flyers/death.hpp"
#include "qel_game/families/intro2_type17/contact.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/families/native_type76/profile.hpp"
#include "qel_game/scheduler/radial_custody.hpp"

namespace qel_game::native_ground_actor::contact {

namespace {

using qel_core::DebugStruct;
using qel_core::DebugTuple;
using qel_core::DebugVerbatim;

std::string contact_damage_error_text(const StaticActorDamageError& error) {
  const std::string reason = impact::ground_damage_reason(error);
  return DebugStruct("LiveActorDamageError")
      .field("reason", DebugVerbatim{reason})
      .field("death_publication", DebugVerbatim{error.death_publication ? "Some" : "None"})
      .field("committed_prefix", error.committed_prefix)
      .field("phase", DebugVerbatim{std::string(lacd::phase_name(error.phase))})
      .finish();
}

std::string static_outcome_text(const std::optional<StaticDamageOutcome>& outcome) {
  return outcome ? fmt::format("Some({})", static_damage::describe(*outcome)) : std::string("None");
}

std::string raw_words_text(const std::array<std::uint16_t, 3>& w) {
  return fmt::format("[{}, {}, {}]", w[0], w[1], w[2]);
}

GroundDeathResult contact_family_not_built(std::string_view text) {
  return std::unexpected(NativeStaticActorDeathBlock::runtime(text));
}

}  // namespace

std::string_view NativeGroundContactBlock::runtime_text() const {
  const auto* runtime = get_if<contact_block::Runtime>();
  return runtime != nullptr ? runtime->text : std::string_view{};
}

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

std::string debug_text(const NativeGroundContactApplied& a) {
  std::string actor = "None";
  if (a.actor_damage) {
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
  return DebugStruct("Blocked")
      .field("reason", DebugVerbatim{debug_text(*reason)})
      .field("committed_prefix", committed_prefix)
      .finish();
}

// --- the families not built ---------------------------------------------------------------

bool StaticContactFamilies::finished_terminal_hit(const entity::EntityManager& store, std::uint32_t entity_id) const {
  return class49_death::finished_terminal_hit_authenticates(store, entity_id);
}

GroundDeathResult StaticContactFamilies::insect_death(std::uint32_t, StaticContactDeathWorld&, entity::EntityManager&,
                                                      std::uint32_t) const {
  return contact_family_not_built("insect static death");
}

GroundDeathResult StaticContactFamilies::flying_death(StaticContactDeathWorld&, entity::EntityManager&,
                                                      std::uint32_t) const {
  return contact_family_not_built("native flying standard death");
}

GroundDeathResult StaticContactFamilies::lethal_split(std::uint8_t, const impact::LethalSplitRequest&,
                                                      StaticContactDeathWorld&, entity::EntityManager&, std::uint32_t,
                                                      std::uint32_t, std::uint8_t) const {
  return contact_family_not_built(world::TYPE31_INLINE_SPLIT);
}

namespace {

// The flyer families' types, and the one of them that explodes when it dies.
constexpr std::initializer_list<std::uint32_t> FLYER_FAMILY_TYPES = {14, 15, 39, 41, 87, 108};
constexpr std::uint32_t EXPLODING_FLYER_TYPE = 14;
constexpr std::uint32_t TYPE17_FAMILY_TYPE = 17;

// The flyer's flying death failed; its own text does not outlive the call.
constexpr std::string_view FLYER_DEATH_FAILED = "native flyer flying death";

// The allocation checks of the type-12, type-30 and type-76 families, the
// type-31 family's lethal split, the captors' checks and the flyer
// families' part are built; nothing else of the static contacts' families is.
class ShippedStaticContactFamilies final : public StaticContactFamilies {
 public:
  // A flyer of the flyer families: its identity, its owner at a completed
  // boundary (or its quiet death published), and its flying death, whose
  // owner goes to the contact pass's scheduler.
  bool flying_allocation_authenticates(std::uint32_t type, const entity::EntityManager& manager,
                                       std::uint32_t id) const override {
    return qel_core::one_of(type, FLYER_FAMILY_TYPES) &&
           intro2_flyers::death::flyer_death_families().flyer_identity_authenticates(manager, id);
  }
  bool flying_owner_completed(NativeContactWorld& world, std::uint32_t id) const override {
    return native_actor_descriptor_contact::flying_static_contact_owner_completed(
        world.scheduler, world.manager, id, intro2_flyers::death::flyer_death_families());
  }
  GroundDeathResult flying_death(StaticContactDeathWorld& world, entity::EntityManager& manager,
                                 std::uint32_t id) const override {
    const entity::Entity* e = manager.find_entity(id);
    if (e == nullptr || !qel_core::one_of(e->entity_type, FLYER_FAMILY_TYPES)) {
      return StaticContactFamilies::flying_death(world, manager, id);
    }
    if (e->entity_type == EXPLODING_FLYER_TYPE) return static_class49_death(world, manager, id);
    const auto died = intro2_flyers::death::publish_flyer_flying_death(manager, world.fx, world.scheduler, id);
    if (!died) return std::unexpected(NativeStaticActorDeathBlock::runtime(FLYER_DEATH_FAILED));
    return lacd::LiveActorDeathResult<GroundDeath>{.death_published = *died};
  }
  // The split's children go to the contact pass's scheduler.
  GroundDeathResult lethal_split(std::uint8_t, const impact::LethalSplitRequest& request,
                                 StaticContactDeathWorld& world, entity::EntityManager& manager,
                                 std::uint32_t entity_id, std::uint32_t source_id,
                                 std::uint8_t split_byte) const override {
    specialized_actor_task_production::SchedulerTaskCustody custody(world.scheduler);
    impact::LethalSplitRequest lent = request;
    lent.task_custody = &custody;
    auto died = native_type31::split::lethal_split_death(manager, entity_id, lent, source_id, split_byte, world.further);
    if (!died) return std::unexpected(std::move(died.error()));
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
    return held && held->has_value();
  }
  // A type-17 actor its family bore meets the static objects through its
  // family's own contact. A first-world beacon follower, which carries no
  // such allocation, meets them in its follow-beacons owner's frame.
  NativeGroundContactOutcome type17_static_contact(NativeContactWorld& world, std::uint32_t id) const override {
    const entity::Entity* actor = world.manager.find_entity(id);
    if (actor == nullptr || actor->entity_type != TYPE17_FAMILY_TYPE) return {};
    if (!intro2_type17::carries_intro2_type17_allocation(*actor)) return {};
    return intro2_type17::contact::resolve_type17_static_contact(world, id);
  }
  bool ground_allocation_authenticates(GroundFamily family, const entity::Entity& actor) const override {
    switch (family) {
      case GroundFamily::Type12:
        return native_type12::allocation_authenticates(actor);
      case GroundFamily::Type30:
        return native_type30::allocation_authenticates(actor);
      case GroundFamily::Type76:
        return native_type76::allocation_authenticates(actor);
      default:
        return false;
    }
  }
};

}  // namespace

const StaticContactFamilies& shipped_static_contact_families() {
  static const ShippedStaticContactFamilies families;
  return families;
}

}  // namespace qel_game::native_ground_actor::contact
