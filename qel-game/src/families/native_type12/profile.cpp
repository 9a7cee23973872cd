/*
 * Supplies what sets types 12 and 127 apart from other ground actors, as plain functions that
 * Type12MemberProfile calls for both members. The checks compare an entity's runtime block, spawn
 * mirror and store lease, and a metadata row with the values of its slot. The two capture hooks
 * run the shared pursuit code and turn its outcomes into NativeGroundActorBlock values. The slot
 * comes from Type12Runtime's variant flag, so code that derives it needs the runtime block in
 * place first.
 */
#include "qel_game/families/native_type12/profile.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/intro2_capture_pursuit.hpp"
#include "qel_game/families/common/native_ground_actor/live_primary.hpp"
#include "qel_game/families/common/native_ground_actor/publication.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type12 {

namespace {

namespace gfc = ground_family_checks;
using entity_behavior::BehaviorChoice;

// Each row reads weight rule, weight, behaviour class: {6, 8, 7} is class 7 with weight 8 under
// rule 6. The four classes named here are the ones in TYPE12_ACCEPTED_CLASSES; a row with another
// class would be refused by publish_type12_acquiring.
constexpr std::array<BehaviorChoice, 4> TYPE12_CHOICES{{{1, 2, 33}, {6, 8, 7}, {10, 3, 9}, {9, 1, 15}}};
// The limbs' links by node: each node steps after these four.
constexpr std::array<std::array<std::uint8_t, 4>, 8> TYPE12_LIMB_LINKS{{{1, 2, 3, 4},
                                                                        {0, 2, 3, 5},
                                                                        {0, 3, 4, 5},
                                                                        {1, 2, 4, 5},
                                                                        {2, 5, 6, 7},
                                                                        {3, 4, 6, 7},
                                                                        {2, 4, 5, 7},
                                                                        {3, 4, 5, 6}}};
constexpr gfc::LimbDescriptorRule TYPE12_LIMBS{.count = 8,
                                               .first_word = 1u << 29,
                                               .second_word = 3u << 28,
                                               .links = TYPE12_LIMB_LINKS,
                                               .numbered_from_110 = true};

// Indexed by slot, so the order must follow Type12Family::TYPES: row 0 is type 12, row 1 is type
// 127. The rows differ in just two values, 3584 and 5 against 4096 and 1.
constexpr std::array<gfc::IdentifyingMetadata, 2> TYPE12_IDENTITIES{{
    {TYPE12_DESCRIPTOR, 57, 3584, 5, TYPE12_CHOICES, TYPE12_LIMBS, true},
    {TYPE12_DESCRIPTOR, 57, 4096, 1, TYPE12_CHOICES, TYPE12_LIMBS, true},
}};

constexpr std::array<std::uint8_t, 4> TYPE12_ACCEPTED_CLASSES{7, 9, 15, 33};

}  // namespace

bool allocation_authenticates(const entity::Entity& e) {
  // Comes first because everything below reads through the optional block.
  if (!e.type12_runtime) return false;
  const Type12Runtime& block = *e.type12_runtime;
  // The block's own flag decides which type the entity is expected to have: variant false gives
  // TYPES[0], 12, and variant true gives TYPES[1], 127.
  return gfc::allocation_common_holds(e, Type12Family::TYPES[Type12Family::slot_of(block)], block.allocation_entity_id,
                                      TYPE12_DESCRIPTOR) &&
         gfc::spawn_mirror_holds(e, block.origin);
}

bool manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
  const entity::Entity* e = manager.find_entity(id);
  // The order of the tests matters: the lease handle is read through type12_runtime, which
  // allocation_authenticates has by then found present.
  return e != nullptr && allocation_authenticates(*e) && gfc::lease_holds(manager, id, e->type12_runtime->allocation_handle);
}

// The mask keeps the index inside the two-row table, so slot 3 reads row 1. Callers that must
// refuse such a slot have to test it themselves.
const gfc::IdentifyingMetadata& identifying_metadata(std::uint8_t slot) { return TYPE12_IDENTITIES.at(slot & 1); }

std::expected<void, Type12Block> authenticate_metadata(std::uint8_t slot, const EntityTypeRuntimeMetadata& metadata) {
  // The range test is needed because identifying_metadata masks its argument: without it slot 2
  // would be compared with type 12's row and could pass.
  if (slot > 1 || !gfc::metadata_identifies(metadata, identifying_metadata(slot))) {
    return std::unexpected(Type12Block::of(Type12Block::Kind::Metadata));
  }
  return {};
}

void store_kl_components(entity::Entity& e, intro2_common_mover::kl_components::Intro2KlComponents components) {
  if (!e.type12_runtime) qel_core::fatal_stop("a type-12 family actor holds its runtime block");
  e.kl_mover = std::move(components);
}

bool publish_type12_acquiring(std::uint8_t slot, entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                              const entity_behavior::BehaviorProgram& program,
                              const entity_behavior::BehaviorContextRuntime& context,
                              qel_formats::world_random::WorldRandom& random) {
  // Both refusals come before the creature is handed on, so a false from here leaves it unchanged.
  // Class 6, for example, is not in the list and is refused.
  if (!creature.type12_runtime || std::ranges::find(TYPE12_ACCEPTED_CLASSES, program.class_id) == TYPE12_ACCEPTED_CLASSES.end()) {
    return false;
  }
  // None of the family's classes plants infection: the lifetime only has to be known.
  const native_ground_actor::publication::RootClassType type{
      metadata, entity_collision_state::RetailRuntimeValue<std::uint16_t>::known(0)};
  // The filter word follows the slot: 5 for type 12, 1 for type 127.
  return native_ground_actor::publication::publish_shared_root_class(creature, type, program, context,
                                                                     Type12Family::ROOT_CLASS_PARAMETER[slot & 1], random);
}

namespace {

namespace icp = intro2_capture_pursuit;
using native_ground_actor::NativeGroundActorBlock;

constexpr icp::Intro2CaptureProfile TYPE12_CAPTOR{icp::Intro2CaptureProfile::Kind::Type12};

// A refused hand-off in the frame's words.
std::optional<NativeGroundActorBlock> handoff_block(const icp::CaptureHandoffOutcome& handoff) {
  using K = icp::CaptureHandoffOutcome::Kind;
  // Published is the one success. The switch has no default, so NotApplicable and a value outside
  // the listed kinds both end at the graph block below.
  switch (handoff.kind) {
    case K::Published:
      return std::nullopt;
    case K::NoCaptor:
      return NativeGroundActorBlock::allocation();
    case K::NoCaptorMetadata:
      return NativeGroundActorBlock::metadata();
    case K::Blocked:
      return NativeGroundActorBlock::runtime(handoff.message);
    case K::NotApplicable:
      break;
  }
  return NativeGroundActorBlock::graph();
}

}  // namespace

std::optional<NativeGroundActorBlock> acquire_type12_capture(entity::EntityManager& manager, std::uint32_t id,
                                                            std::uint32_t tick, world_fx::WorldFx& world) {
  using K = icp::CaptureAcquireOutcome::Kind;
  const icp::CaptureAcquireOutcome acquired =
      icp::acquire(manager, id, tick, world, TYPE12_CAPTOR, icp::CaptorAllocationChecks{});
  // An empty result covers two cases, a search without a transition and a hand-off that was
  // published. A caller that needs to tell them apart has to look at the actor.
  switch (acquired.kind) {
    case K::NoTransition:
      return std::nullopt;
    case K::NoCaptor:
      return NativeGroundActorBlock::allocation();
    case K::AcquisitionBlocked: {
      native_ground_actor::NativeGroundAcquisitionError error;
      // The code is cast by number, not mapped by name, so the two enums must keep their reasons
      // in the same order. Inserting a reason in one of them alone would report the wrong kind.
      error.kind = static_cast<native_ground_actor::NativeGroundAcquisitionError::Kind>(acquired.error->code());
      // Errors raised without a selection leave the id as it was constructed.
      if (acquired.error->selection) error.id = acquired.error->selection->id;
      return NativeGroundActorBlock{native_ground_actor::ground_block::Acquisition{error}};
    }
    case K::Handoff:
      return handoff_block(*acquired.handoff);
    case K::NotApplicable:
      break;
  }
  return NativeGroundActorBlock::graph();
}

std::expected<bool, NativeGroundActorBlock> tick_type12_capture_primary(
    entity::EntityManager& manager, std::uint32_t id, const native_ground_actor::NativeGroundStepInput& input,
    world_fx::WorldFx& world) {
  namespace nga = native_ground_actor;
  if (manager.find_entity(id) == nullptr) return std::unexpected(NativeGroundActorBlock::allocation());
  const entity::Entity& actor = *manager.find_entity(id);
  // The mover profile is a template instance per member, chosen here at run time from the variant
  // flag. The runtime block must already be present, since slot_of is given the dereferenced
  // optional.
  const auto& profile = Type12Family::slot_of(*actor.type12_runtime) == 1
                            ? nga::mover::ground_mover_profile<Type127Profile>()
                            : nga::mover::ground_mover_profile<Type12Profile>();
  const nga::mover::NativeGroundMoverInput moving = nga::live::mover_input(input);
  // The person as the mover sees it this frame.
  const auto mover = [&](wander_near_location::WanderNearPrivateState& route) -> nga::mover::GroundMoverResult {
    entity::Entity* captor = manager.find_entity(id);
    if (captor == nullptr) return std::unexpected(NativeGroundActorBlock::allocation());
    nga::mover::TrackedTargetSnapshot prey;
    // A missing person, or one whose live is not 1, leaves the snapshot as constructed, without
    // FOUND. The mover still runs then, with the route but no prey position or velocity.
    if (const entity::Entity* person = manager.find_entity(route.tracked_entity_handle);
        person != nullptr && person->live == 1) {
      prey = {.present = nga::mover::TrackedTargetSnapshot::FOUND,
              .state_flags = person->state_flags.value,
              .status_flags = person->state_flags.known_mask,
              .position_raw = wander_near_location::unpack_position_words(person->position_raw()),
              .velocity_raw = wander_near_location::unpack_position_words(person->velocity_raw())};
    }
    return nga::mover::run_with(profile, *captor, world, moving, route, prey);
  };
  const auto ticked = icp::tick_primary(manager, id, input.step_micros, input.draw ? 1u : 0u, false, mover,
                                        NativeGroundActorBlock::runtime("capture pursuit target state"),
                                        NativeGroundActorBlock::runtime("capture pursuit axis"));
  if (const auto* done = std::get_if<icp::CapturePursuitTick>(&ticked)) {
    // The pursuit stays while the route goes on; anything else chooses anew.
    return done->reason != shared_target_route::SHARED_TARGET_ROUTE_NO_TRANSITION;
  }
  if (const auto* not_ticked = std::get_if<icp::CapturePursuitNotTicked>(&ticked)) {
    if (not_ticked->kind == icp::CapturePursuitNotTicked::Kind::NoActor) {
      return std::unexpected(NativeGroundActorBlock::allocation());
    }
    return std::unexpected(NativeGroundActorBlock::graph());
  }
  // With the other two alternatives ruled out, index 0 is the failure one; reordering the variant
  // would make this get throw. Its error is a variant too, and the visit reduces it to a single
  // block, so each of its alternatives must bind to NativeGroundActorBlock.
  const auto& failed = std::get<0>(ticked);
  return std::unexpected(std::visit([](const NativeGroundActorBlock& block) { return block; }, failed.error));
}

}  // namespace qel_game::native_type12
