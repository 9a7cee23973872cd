/*
 * Publishes the first behaviour of a freshly built type-17 follower and then sets its steering
 * seed. The work is split into a read-only check of actor and type, a check that the given binding
 * matches the choice the actor already holds, the publication itself along one of two paths, and
 * the seed as the last write. Failures travel back as a kind with a packed number, which
 * debug_text turns into text. Later steps dereference values on the strength of the earlier
 * checks, so the order of the steps matters.
 */
#include "qel_game/families/intro2_type17/type17_initial_behavior_live.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_type17/construction.hpp"
#include "qel_game/families/intro2_type17/native.hpp"

namespace qel_game::type17_initial_behavior_live {

namespace {

using K = Type17FreshPublicationFailure::Kind;

constexpr std::uint32_t TYPE17 = 17;
constexpr std::uint64_t FIRST_FOLLOWER_SPAWN = 17;
constexpr std::uint64_t LAST_FOLLOWER_SPAWN = 20;
// The seed runs on with the spawn index: 17 gets 49, 18 gets 50, 19 gets 51 and 20 gets 52.
constexpr std::uint8_t FIRST_FOLLOWER_SEED = 49;
constexpr std::uint32_t CONSTRUCTED_STATE_WORD = 0x7468805;
constexpr std::uint32_t ALL_KNOWN = 0xFFFFFFFFu;
constexpr std::int32_t AXIS_RADIUS = 2560;
constexpr std::uint16_t AXIS_KINDS = 3;
constexpr std::uint16_t SPEED_BASE = 250;
constexpr std::size_t LIMB_NODES = 8;

std::unexpected<Type17FreshPublicationFailure> refused(K kind, std::uint64_t actual = 0) {
  return std::unexpected(Type17FreshPublicationFailure{.kind = kind, .actual = actual});
}

// Packs the slots for the failure's `actual`, slot 0 in the lowest 16 bits. Four slots of model
// 256 give 0x0100010001000100. An empty slot counts as 0 and so looks the same as a slot holding
// model 0.
std::uint64_t slot_words(const std::array<std::optional<std::uint16_t>, 4>& slots) {
  std::uint64_t words = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) words |= std::uint64_t{slots[i].value_or(0)} << (16 * i);
  return words;
}

// The actor's chosen behaviour is the binding's, and it has no context yet.
bool binding_holds(const entity::Entity& actor, const FreshType17InitialBinding& binding) {
  // Three states are possible here: a null pointer for an unresolved choice, a known but empty
  // one, and a known selection. The first two fail, as does a binding without a program, which
  // lets the caller dereference that program afterwards.
  const auto* chosen = actor.initial_behavior.known_value();
  if (chosen == nullptr || !*chosen || binding.selection.program == nullptr) return false;
  const entity_behavior::BehaviorSelection& held = **chosen;
  // Programs are compared by content and not by address. The context must still be unresolved; one
  // that is already known, even as empty, means this is no longer a first publication.
  return held.choice_index == binding.selection.choice_index && held.program != nullptr &&
         *held.program == *binding.selection.program && actor.behavior_context.is_unresolved();
}

// The follower's birth seed: its steering, held by the actor, first queried
// as the type's own reset asks.
void give_birth_seed(entity::Entity& actor, std::uint64_t spawn_index) {
  // A new record starts out held by the actor. If a record already exists, its custody word is
  // left alone and just the steering cache below is written.
  if (!actor.intro2_type17) {
    actor.intro2_type17 = intro2_type17::Intro2Type17Record{};
    actor.intro2_type17->sub_d.custody_word = intro2_type17::Intro2Type17SubDState::HELD;
  }
  auto& steering = actor.intro2_type17->sub_d;
  if (!steering.owner) steering.owner = common_mover::sub_d::Type9SubDFrameOwner{};
  // `spawn_index` must not be below 17, because the unsigned subtraction would wrap. The
  // publication surface check has already confined it to 17 to 20.
  steering.owner->cache.stagger_counter =
      static_cast<std::uint8_t>(FIRST_FOLLOWER_SEED + (spawn_index - FIRST_FOLLOWER_SPAWN));
  steering.owner->cache.origin.kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::Type17FirstQueryReset;
}

}  // namespace

std::expected<void, Type17FreshPublicationFailure> validate_common_publication_surface(
    const entity::Entity& e, const entity_collision_state::EntityTypeRuntimeMetadata& m) {
  // The actor as the level's spawn construction leaves it.
  if (e.live != 1) return refused(K::EntityInactive);
  // The spawn index is read after this line has shown that the actor came from a level record.
  if (e.creation_kind != 1) return refused(K::SpawnIndexAbsent);
  if (e.authored_spawn_index < FIRST_FOLLOWER_SPAWN || e.authored_spawn_index > LAST_FOLLOWER_SPAWN) {
    return refused(K::UnexpectedSpawnIndex, e.authored_spawn_index);
  }
  if (e.entity_type != TYPE17) return refused(K::UnexpectedEntityType, e.entity_type);
  // The slots are optionals, so an empty slot compares unequal to the model and fails here too.
  if (!std::ranges::all_of(e.model_slots,
                           [](const auto& slot) { return slot == intro2_type17::INTRO2_TYPE17_MODEL; })) {
    return refused(K::UnexpectedModelSlots, slot_words(e.model_slots));
  }
  if (e.active_model != intro2_type17::INTRO2_TYPE17_MODEL)
    return refused(K::UnexpectedActiveModel, e.active_model.value_or(0));
  if (e.state_flags.value != CONSTRUCTED_STATE_WORD || e.state_flags.known_mask != ALL_KNOWN) {
    // The value fills the low half and the known mask the high half. A right value with bit 0x4000
    // unknown, for example, is reported as 0xFFFFBFFF07468805.
    return refused(K::UnexpectedStateWord,
                   std::uint64_t{e.state_flags.value} | std::uint64_t{e.state_flags.known_mask} << 32);
  }
  if (e.actor_tasks_nonempty_for_initial_publication()) return refused(K::TasksPresent);
  const auto* axis = e.actor_common_axis.known_value();
  if (axis == nullptr) return refused(K::AxisRetained);
  if (axis->strict_axis_limit_raw != AXIS_RADIUS || axis->raw_word_at_0x04 != AXIS_KINDS)
    return refused(K::UnexpectedAxis);
  // Its type.
  const auto* topology = m.topology.known_value();
  if (topology == nullptr) return refused(K::ComponentTopologyUnresolved);
  if (*topology != intro2_type17::native::type17_topology()) return refused(K::UnexpectedComponentTopology);
  if (!m.initializer || m.initializer->behavior_choices.empty()) return refused(K::MissingInitializer);
  // The type must carry the same axis pair as the actor did above, here stored as two full words.
  if (m.initializer->raw_dword_at_0xc8 != static_cast<std::uint32_t>(AXIS_RADIUS) ||
      m.initializer->raw_dword_at_0xcc != AXIS_KINDS) {
    return refused(K::UnexpectedMetadataAxis);
  }
  const auto* drive = m.propulsion.known_value();
  // A null pointer means the descriptor was never resolved, an empty optional that the type is
  // known to have none. The two are reported as different kinds, and the same pattern returns for
  // the limb descriptor.
  if (drive == nullptr) return refused(K::SubADescriptorUnresolved);
  if (!*drive) return refused(K::SubADescriptorAbsent);
  if ((*drive)->target_speed_base_raw != SPEED_BASE)
    return refused(K::UnexpectedSubATargetSpeedBase, (*drive)->target_speed_base_raw);
  const std::uint32_t phase = entity::sub_a_phase_of(e.propulsion_runtime);
  if (phase == entity::sub_a_phase::ABSENT || phase == entity::sub_a_phase::UNSUPPORTED)
    return refused(K::SubARuntimeUnavailable);
  const auto* limbs = m.sub_h_descriptor.known_value();
  if (limbs == nullptr) return refused(K::SubHDescriptorUnresolved);
  if (!*limbs) return refused(K::SubHDescriptorAbsent);
  if ((*limbs)->records.size() != LIMB_NODES)
    return refused(K::UnexpectedSubHDescriptorRecordCount, (*limbs)->records.size());
  const auto* chain = e.sub_h_runtime.known_value();
  // Unlike the descriptor above, an unresolved chain and an absent one share one kind.
  if (chain == nullptr || !*chain) return refused(K::SubHChainUnavailable);
  if ((*chain)->nodes.size() != LIMB_NODES) return refused(K::UnexpectedSubHChainRecordCount, (*chain)->nodes.size());
  return {};
}

std::expected<Type17FreshPublication, Type17FreshPublicationFailure> publish_fresh_type17_initial_behavior(
    entity::Entity& actor, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    const FreshType17InitialBinding& binding, qel_formats::world_random::WorldRandom& random) {
  // 1. to 3. The actor, the behaviour chosen for it, its context.
  if (auto surface = validate_common_publication_surface(actor, metadata); !surface)
    return std::unexpected(surface.error());
  if (!binding_holds(actor, binding)) return refused(K::ProgramMismatch);
  // Dereferencing the program relies on binding_holds, which refuses a null one.
  const std::optional<entity_behavior::BehaviorContextRuntime> context =
      entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*binding.selection.program);
  if (!context) return refused(K::EmptySelection);
  // 4. The publication the binding names.
  Type17FreshPublication publication{
      .published = {}, .binding = binding, .spawn_index = actor.authored_spawn_index, .entity_id = actor.id};
  if (binding.follow_beacons) {
    // This path can still refuse, and its own error is carried along in `follow`. Returning here
    // skips the seed, so a refused follower does not get one. The shared path below has no error
    // to hand back.
    auto published =
        type17_follow_beacons_live::publish_type17_follow_beacons_acquiring(actor, *context, metadata, random);
    if (!published) {
      return std::unexpected(Type17FreshPublicationFailure{.kind = K::FollowBeacons, .follow = published.error()});
    }
    publication.published = *published;
  } else {
    publication.published = type17_impact_reselection::publish_type17_shared_acquiring(
        actor, *context, *binding.selection.program, metadata, random);
  }
  // 5. Its birth seed.
  if (actor.creation_kind != 1) qel_core::fatal_stop("fresh publication preflight retained the authored spawn");
  // The seed comes after either publication has succeeded, and it is computed from the actor's
  // spawn index and not drawn from `random`.
  give_birth_seed(actor, actor.authored_spawn_index);
  return publication;
}

}  // namespace qel_game::type17_initial_behavior_live

namespace qel_game::type17_initial_behavior_live {

std::string debug_text(const Type17FreshPublicationFailure& failure) {
  using Kind = Type17FreshPublicationFailure::Kind;
  // The entries must stand in the enum's order, since the kind is used as the index. Take care
  // with the pairs: SubADescriptor lists Unresolved before Absent, while SubHDescriptor lists
  // Absent first.
  static constexpr const char* NAMES[] = {
      "EntityInactive",
      "SpawnIndexAbsent",
      "UnexpectedSpawnIndex",
      "UnexpectedEntityType",
      "UnexpectedModelSlots",
      "UnexpectedActiveModel",
      "UnexpectedStateWord",
      "TasksPresent",
      "AxisRetained",
      "UnexpectedAxis",
      "ComponentTopologyUnresolved",
      "UnexpectedComponentTopology",
      "MissingInitializer",
      "UnexpectedMetadataAxis",
      "SubADescriptorUnresolved",
      "SubADescriptorAbsent",
      "UnexpectedSubATargetSpeedBase",
      "SubARuntimeUnavailable",
      "SubHDescriptorAbsent",
      "SubHDescriptorUnresolved",
      "UnexpectedSubHDescriptorRecordCount",
      "SubHChainUnavailable",
      "UnexpectedSubHChainRecordCount",
      "ProgramMismatch",
      "EmptySelection",
      "FollowBeacons",
  };
  // This catches a missing or extra name, but not two names that have changed places.
  static_assert(std::size(NAMES) == static_cast<std::size_t>(Kind::FollowBeacons) + 1);
  const char* name = NAMES[static_cast<std::size_t>(failure.kind)];
  if (failure.kind == Kind::FollowBeacons) {
    return fmt::format("FollowBeacons {{ kind: {}, actual: {} }}", static_cast<unsigned>(failure.follow.kind),
                       failure.follow.actual);
  }
  // The number is printed in hexadecimal, so a spawn index of 21 reads `UnexpectedSpawnIndex {
  // actual: 0x15 }`. A value of 0 prints the bare name, even for a kind that reports a value.
  if (failure.actual != 0) return fmt::format("{} {{ actual: {:#x} }}", name, failure.actual);
  return name;
}

}  // namespace qel_game::type17_initial_behavior_live
