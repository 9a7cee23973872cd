#pragma once

// The surface contact of dying ground actors and the rolling boulder, whose
// own families leave their meeting with the ground and the sea to this pass.
// Gates first, in a fixed order: each failed consistency condition is a block
// naming it, each actor the pass does not serve is `Ineligible`; nothing is
// written before every gate has passed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/flying_surface_contact.hpp"
#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::native_actor_surface_contact {

// Which family an actor's surface contact belongs to, by its entity type.
struct NativeSurfaceProfile {
  std::uint8_t profile = 0;  // 0 to 10
  std::uint8_t variant = 0;  // types 77 and 27: 1
  friend constexpr bool operator==(NativeSurfaceProfile, NativeSurfaceProfile) = default;

  // None for a type the pass does not serve.
  static std::optional<NativeSurfaceProfile> of_type(std::uint32_t entity_type);
  std::uint32_t entity_type() const;
};

// The families' checks the profile gate asks. Every default refuses.
class NativeSurfaceFamilyChecks {
 public:
  virtual ~NativeSurfaceFamilyChecks() = default;
  // The entity is the live actor of the profile's family, allocated to its
  // family owner (and, where the family keeps one, named by its receipt).
  virtual bool allocation_authenticates(NativeSurfaceProfile profile, const entity::EntityManager& store,
                                        std::uint32_t entity_id) const = 0;
  virtual bool metadata_authenticates(NativeSurfaceProfile profile,
                                      const entity::EntityTypeRuntimeMetadata& metadata) const = 0;
  // The rolling boulder's hooks: none when its contact may go on (its
  // exploding death has finished, or it rolls and its owner adopts it),
  // else the block's text.
  virtual std::optional<std::string_view> rolling_boulder_hooks(const entity::EntityManager& store,
                                                                std::uint32_t entity_id) const;
  // The scheduler lets an outside pass change the actor now: its owner stands
  // at its completed boundary.
  virtual bool owner_grants_change(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                                   const entity::EntityManager& store, std::uint32_t entity_id) const;
  // The common dying's owner adopts the dying actor as the world shows it.
  virtual bool common_dying_adopts(const entity::EntityManager& store, std::uint32_t entity_id) const;
};
// The checks through the scheduler's family table.
class FamilyTableSurfaceChecks final : public NativeSurfaceFamilyChecks {
 public:
  explicit FamilyTableSurfaceChecks(const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families)
      : families_(families) {}
  bool allocation_authenticates(NativeSurfaceProfile profile, const entity::EntityManager& store,
                                std::uint32_t entity_id) const override;
  // Each profile's own family's check of its type's record.
  bool metadata_authenticates(NativeSurfaceProfile profile,
                              const entity::EntityTypeRuntimeMetadata& metadata) const override;

 private:
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families_;
};

enum class NativeActorSurfaceContactBlockKind : std::uint8_t { Runtime, Collision, Damage };
struct NativeActorSurfaceContactBlock {
  NativeActorSurfaceContactBlockKind kind = NativeActorSurfaceContactBlockKind::Runtime;
  std::string_view text{};  // Runtime: the failed condition
  std::string error{};      // Collision, Damage: the error's debug form
  friend bool operator==(const NativeActorSurfaceContactBlock&, const NativeActorSurfaceContactBlock&) = default;
};

struct NativeActorSurfaceContactOutcome {
  enum class Kind : std::uint8_t { Ineligible, Applied, Blocked };
  Kind kind = Kind::Ineligible;
  // Applied
  bool solid_contact = false;
  std::int32_t collision_damage_raw = 0;
  bool water_entry = false;
  whole_body_surface::WholeBodySurfaceResponse response{};
  std::optional<flying_surface_contact::RingReceipt> ring{};
  // Blocked
  NativeActorSurfaceContactBlock reason{};
  bool committed_prefix = false;

  static NativeActorSurfaceContactOutcome blocked(std::string_view text) {
    return {.kind = Kind::Blocked, .reason = {NativeActorSurfaceContactBlockKind::Runtime, text, {}}};
  }
  // `Ineligible`, `Blocked { reason: Runtime("entry model"), committed_prefix: false }`, ...
  std::string debug() const;
  friend bool operator==(const NativeActorSurfaceContactOutcome&, const NativeActorSurfaceContactOutcome&) = default;
};

// The gates on the actor's own state that the flyers' surface contact shares:
// the state word, the subject scan gate and the entry model, in that order.
struct SurfaceEntryGate {
  enum class Kind : std::uint8_t { Pass, Ineligible, Blocked };
  Kind kind = Kind::Pass;
  std::string_view text{};    // Blocked
  std::uint16_t model = 0;    // Pass: the entry model's global id
  bool surface = true;        // Pass: state bit 16 is on, so the ground and the sea are met
};
// `surface_only`: a body whose state bit 16 is off is Ineligible; otherwise it
// passes with `surface` false (it meets only the static objects).
SurfaceEntryGate surface_entry_gates(const entity::Entity& e, const resource_cache::ResourceCache& cache,
                                     bool surface_only = true);
// The same gates with the timer the body's contacts wait on in place of its
// subject scan gate: unresolved blocks, any value but 0 is Ineligible.
SurfaceEntryGate surface_entry_gates(const entity::Entity& e, const resource_cache::ResourceCache& cache,
                                     const entity::RetailRuntimeValue<std::uint32_t>& contact_gate, bool surface_only);

// The profile gate: the family's allocation check, then its metadata check.
std::optional<NativeActorSurfaceContactBlock> authenticate(NativeSurfaceProfile profile,
                                                           const entity::EntityManager& store,
                                                           std::uint32_t entity_id,
                                                           const NativeSurfaceFamilyChecks& checks);

struct NativeActorSurfaceContactContext {
  const entity::EntityManager& store;
  const resource_cache::ResourceCache& cache;
  const NativeSurfaceFamilyChecks& checks;
  // The world the contact may change (its store is `store`); none: no
  // outside change is granted, and the contact stops at the owner's gate.
  flying_surface_contact::SurfaceContactWorld* world = nullptr;
};

// One actor's surface contact. A block raised after the actor was moved
// parks its scheduler owner as a contact prefix.
NativeActorSurfaceContactOutcome resolve_native_actor_surface_contact_with_playing(
    const NativeActorSurfaceContactContext& context, std::uint32_t entity_id);

}  // namespace qel_game::native_actor_surface_contact
