#include "qel_game/families/intro2_flyers/contacts.hpp"

#include <algorithm>
#include <array>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/native_actor_surface_contact.hpp"
#include "qel_game/families/intro2_flyers/death.hpp"
#include "qel_game/families/intro2_flyers/family.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::intro2_flyers::intro2_flyer_contacts {

namespace {

namespace fsc = flying_surface_contact;
namespace nfsc = native_flying_surface_contact;
namespace nasc = native_actor_surface_contact;
using Outcome = nfsc::FlyingSurfaceContactOutcome;

constexpr std::array<std::uint32_t, 6> FLYER_TYPES = {14, 15, 39, 41, 87, 108};
constexpr std::uint32_t TYPE41 = 41;
// The styles whose contacts run through the flyer's own owner: the common
// flyers' two, and type 41's own (its wander, flight, aimless cruise,
// infection and dying).
constexpr std::array<std::uint32_t, 2> OWNED_STYLES = {0x4C7A50, 0x4C7A98};
constexpr std::array<std::uint32_t, 6> TYPE41_OWNED_STYLES = {0x4C7618, 0x4C7660, 0x4C7930,
                                                              0x4C79C0, 0x4C7E88, 0x4C7ED0};
// The quiet terminal style: the flyer must stand in its quiet death.
constexpr std::uint32_t QUIET_TERMINAL_STYLE = 0x4C7420;

template <std::size_t N>
bool listed(const std::array<std::uint32_t, N>& list, std::uint32_t value) {
  return std::ranges::find(list, value) != list.end();
}

Outcome blocked(std::string_view text) {
  return {.kind = Outcome::Kind::Blocked, .reason = {fsc::SurfaceBlockKind::Runtime, text, {}}};
}

// The guards on the flyer's style and custody before the ground may act on it.
std::optional<std::string_view> style_refusal(fsc::SurfaceContactWorld& world, const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr || !known->has_value()) return "current style";
  const entity_behavior::BehaviorStyle* style = (*known)->active_style.audited();
  const std::optional<std::uint32_t> identity =
      style != nullptr ? std::optional<std::uint32_t>(style->frame_address) : std::nullopt;
  if (identity == QUIET_TERMINAL_STYLE) {
    if (!nfsc::native_flyer_quiet_death_authenticates(world.store, e.id, death::flyer_death_families())) {
      return "native flyer quiet terminal custody";
    }
    return std::nullopt;
  }
  const bool owned = identity && (listed(OWNED_STYLES, *identity) ||
                                  (e.entity_type == TYPE41 && listed(TYPE41_OWNED_STYLES, *identity)));
  if (!owned) return "native flyer solid/water style hooks";
  if (!adopt_published_flyer_owner(e)) return "native flyer graph";
  if (!world.scheduler.intro2_flyer_completed_owner(world.store, e.id)) return "current completed contact owner";
  return std::nullopt;
}

// The surface part, and the entry model the static part is to scan with
// when the surface found no contact of its own.
struct SurfacePart {
  Outcome outcome{};
  bool run_static = false;
  std::optional<std::uint16_t> static_model{};
};

SurfacePart surface_part(fsc::SurfaceContactWorld& world, const entity::Entity& e) {
  // A flyer meets the ground and the sea only on the frames its scheduler's
  // second timer comes round to 0 (at least every 250 ms, earlier by chance);
  // on the others it meets only the static objects, without a model.
  const nasc::SurfaceEntryGate entry = nasc::surface_entry_gates(e, world.cache, e.scheduler_secondary_timer, true);
  if (entry.kind == nasc::SurfaceEntryGate::Kind::Ineligible) return {.run_static = true};
  if (entry.kind == nasc::SurfaceEntryGate::Kind::Blocked) return {.outcome = blocked(entry.text)};
  if (const auto refused = style_refusal(world, e)) return {.outcome = blocked(*refused)};
  // The type records carry no contact cues: a record is all the flyer needs.
  if (world.cache.global_entity_type(e.entity_type) == nullptr) return {.outcome = blocked("type record")};

  const std::uint32_t id = e.id;
  bool committed = false;
  fsc::SurfaceResult result = fsc::resolve_null_hook_flying_surface(world, id, entry.model, committed);
  if (!result) {
    // A contact refused after it changed the flyer parks it, so that no
    // half-met flyer flies on: behind a contact prefix, or where the
    // scheduler cannot take one, its own owner is parked.
    if (committed && !world.scheduler.park_native_contact_prefix(world.store, id)) {
      if (Intro2FlyerSchedulerOwner* owner = flyer_scheduler_owner(world.scheduler, id)) {
        owner->parked = Intro2FlyerRuntimeBlock::of(Intro2FlyerRuntimeBlock::Kind::ContactPrefix);
      }
    }
    return {.outcome = {
                .kind = Outcome::Kind::Blocked, .reason = std::move(result.error()), .committed_prefix = committed}};
  }
  // Met the ground or the sea: resolved. Met nothing: the static objects are
  // scanned with the entry model.
  const bool met = result->solid_contact || result->water_entry;
  SurfacePart part{.outcome = {.kind = Outcome::Kind::Applied, .applied = std::move(*result)}};
  if (!met) {
    part.run_static = true;
    part.static_model = entry.model;
  }
  return part;
}

}  // namespace

bool serves_type(std::uint32_t entity_type) { return listed(FLYER_TYPES, entity_type); }

NativeFlyerContactOutcome resolve_native_flyer_contacts_with_playing(
    fsc::SurfaceContactWorld& world, std::uint32_t entity_id, native_ground_actor::contact::NativeContactWorld* statics,
    const native_ground_actor::impact::PlayingStaticWorld* playing) {
  const entity::Entity* e = world.store.find_entity(entity_id);
  if (e == nullptr) return {.surface = blocked("allocation")};
  if (e->live != 1 || !serves_type(e->entity_type)) return {};
  SurfacePart part = surface_part(world, *e);
  NativeFlyerContactOutcome outcome{.surface = std::move(part.outcome)};
  if (part.run_static && statics != nullptr) {
    outcome.static_part = native_ground_actor::contact::resolve_flying_static_contact_entry(*statics, entity_id,
                                                                                            part.static_model, playing);
  }
  return outcome;
}

}  // namespace qel_game::intro2_flyers::intro2_flyer_contacts
