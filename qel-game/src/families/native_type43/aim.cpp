/*
 * Builds one aim member per variant, 43 and 35, ticks an actor's aim through its member, and
 * empties the shot queue that the aim fills. The tick picks the member from the variant in the
 * actor's block, while the emitter family picks the drain from the entity type. Type 43 goes
 * through the shared ground drain; type 35 has its own, which checks the actor, takes the whole
 * queue and then builds weapons one at a time. Past that point a failed weapon is reported, but
 * its shot is not queued again.
 */
#include "qel_game/families/native_type43/aim.hpp"

#include <array>
#include <span>

#include <fmt/format.h>

#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/emitter_descriptor.hpp"
#include "qel_game/families/native_type43/search.hpp"
#include "qel_game/population/entity_weapon_construction.hpp"

namespace qel_game::native_type43::aim {

namespace {

using ground_family_aim::GroundAimMember;

// What the shared aim asks of a shooting variant.
template <bool TYPE35>
struct VariantGun {
  static constexpr std::uint32_t ENTITY_TYPE = TYPE35 ? 35 : 43;
  // The family check comes first because the variant is read through type43_runtime without a test
  // of its own. Variant 1 belongs to type 35 and every other value to type 43, so an actor passes
  // for one of the two guns at most.
  static bool allocation_authenticates(const Entity& e) {
    return native_type43::allocation_authenticates(e) && (e.type43_runtime->variant == 1) == TYPE35;
  }
  static bool manager_authenticates(const EntityManager& manager, std::uint32_t id) {
    const Entity* e = manager.find_entity(id);
    return e != nullptr && allocation_authenticates(*e) && manager_allocation_authenticates(manager, *e);
  }
  static bool metadata_authenticates(const EntityTypeRuntimeMetadata& metadata) {
    return native::authenticate_row_metadata(TYPE35, metadata).has_value();
  }
  // Null when the actor has no block, so a caller must test the pointer before it counts down or
  // writes.
  static std::int32_t* cadence_word(Entity& e) { return e.type43_runtime ? &e.type43_runtime->cadence : nullptr; }
};

// Type 43 fires method 10 at 1500 (2400 when its descriptor gives no speed),
// with sound 68; type 35 method 11 at 2400, silent.
template <bool TYPE35>
GroundAimMember variant_member() {
  // The tag ends in the type number, so the two guns never share a value: type 35 gives
  // 0x5434000000000023, and with the 0x1000 bit 0x5434000000001023. The drain below compares the
  // member's profile to tell whose aim it was handed.
  constexpr std::uint64_t tag = 0x5434'0000'0000'0000ull | (TYPE35 ? 35 : 43);
  const native_aim_and_fire_step::AimAndFireProfileRow row{
      TYPE35 ? 11u : 10u, static_cast<std::uint16_t>(TYPE35 ? 0 : 1500), 2400, TYPE35 ? 0u : 68u, false, tag,
      tag | 0x1000, nullptr};
  const intro2_projectiles::NativeFamilyShot shot{TYPE35 ? 11u : 10u, static_cast<std::uint16_t>(TYPE35 ? 2400 : 1500),
                                                  0, 2400, 0, !TYPE35, 0};
  GroundAimMember member = ground_family_aim::aim_member<VariantGun<TYPE35>>(TYPE35 ? 7 : 6, row, shot);
  // Set after aim_member has filled the member, so the graph check used is the one from this
  // family's search.
  member.pursuing_graph_authenticates = &search::pursuing_graph_authenticates;
  return member;
}

// Index 0 is type 43 and index 1 type 35, the order type43_aim_member relies on. The array is
// static, so references and spans over its elements stay valid after the call.
const std::array<GroundAimMember, 2>& members() {
  static const std::array<GroundAimMember, 2> MEMBERS{variant_member<false>(), variant_member<true>()};
  return MEMBERS;
}

}  // namespace

const GroundAimMember& type43_aim_member(bool type35) { return members()[type35 ? 1 : 0]; }

std::expected<bool, std::string> tick_type43_aim(bool low_rate, EntityManager& manager, world_fx::WorldFx& fx,
                                                 std::uint32_t id, std::uint32_t elapsed_micros,
                                                 const EntityTypeRuntimeMetadata& metadata) {
  const Entity* e = manager.find_entity(id);
  // An absent actor, or one without the block, falls to type 43's member. Its metadata is then
  // tested against the type-43 row before the shared tick looks at the actor.
  const bool type35 = e != nullptr && e->type43_runtime && e->type43_runtime->variant == 1;
  const GroundAimMember& member = type43_aim_member(type35);
  // Tested ahead of the tick, so metadata of the wrong row stops here with nothing in the store or
  // the effects changed.
  if (!member.metadata_authenticates(metadata)) return std::unexpected(std::string("MetadataRejected"));
  const auto outcome = ground_family_aim::tick_member_aim(member, low_rate, manager, fx, id, elapsed_micros, metadata);
  if (!outcome) return std::unexpected(std::string(outcome.error().reason));
  return outcome->reselects();
}

std::string debug_text(const Type35ShotDrainError& error) {
  if (error.kind == Type35ShotDrainError::Kind::Birth) {
    return fmt::format("Birth({})", error.birth ? entity::debug_text(*error.birth) : std::string());
  }
  return fmt::format("Drain({})", intro2_projectiles::debug_text(error.drain));
}

std::expected<std::uint64_t, Type35ShotDrainError> drain_type35_shots(EntityManager& store, world_fx::WorldFx& fx,
                                                                      const intro2_projectiles::DrainContext& context,
                                                                      std::uint32_t id) {
  using enum intro2_projectiles::NativeShotDrainCode;
  const auto drain_error = [](intro2_projectiles::NativeShotDrainCode code) {
    return std::unexpected(Type35ShotDrainError{Type35ShotDrainError::Kind::Drain, {code, 0}, std::nullopt});
  };
  // 1. to 3. The actor and the aim its type-35 gun made.
  const Entity* e = store.find_entity(id);
  if (e == nullptr) return drain_error(EntityUnavailable);
  // The order matters: the variant is read through the block, which is dereferenced only once the
  // allocation check has passed.
  if (!allocation_authenticates(*e) || e->type43_runtime->variant != 1) return drain_error(RuntimeContractMismatch);
  const Type43Runtime& block = *e->type43_runtime;
  // The block must still hold type 35's emitter values, with its reserved words and shot bytes
  // zero. An emitter word of 68, for example, is refused. The checks up to take_native_shots only
  // read, so a refusal among them leaves the queue as it was.
  if (block.emitter_kind != TYPE35.emitter_kind || block.emitter_word != TYPE35.emitter_word ||
      block.reserved_words != std::array<std::uint64_t, 2>{} || block.reserved_word != 0 ||
      block.shot_bytes != std::array<std::uint8_t, 16>{}) {
    return drain_error(RuntimeContractMismatch);
  }
  if (!e->native_aim) return drain_error(RuntimeUnavailable);
  const GroundAimMember& member = type43_aim_member(true);
  constexpr emitter_descriptor::EmitterFields GUN{11, 600'000, 0xFFFF, 0xFFFF, 0, 7680, 0};
  if (e->native_aim->profile != member.profile || e->native_aim->descriptor != GUN.descriptor()) {
    return drain_error(RuntimeContractMismatch);
  }
  // 4. to 7. The requests solved and the queue taken (a request of the wrong
  // form is dropped and named, never holding up those behind it).
  auto plan = intro2_projectiles::take_native_shots(store, context, id, member.shot);
  if (!plan) return std::unexpected(Type35ShotDrainError{Type35ShotDrainError::Kind::Drain, plan.error(), std::nullopt});
  // The actor is looked up again because the store was open to change in the call above. Storage
  // is released only when the queue is really empty, so shots still waiting are kept.
  if (Entity* taken = store.find_entity(id); taken != nullptr && taken->native_aim && taken->native_aim->shots.empty()) {
    taken->native_aim->shots.shrink_to_fit();
  }
  // 8. and 9. One weapon per launch.
  std::optional<entity::EntityWeaponBlock> first_failure;
  // Counts launches attempted, not weapons built. It is returned only when no launch failed, so
  // the two agree then. Dropped requests are not in the plan: one bad and one good request give 1.
  std::uint64_t drained = 0;
  for (const auto& [solved, particle_class] : *plan) {
    // Looked up on every pass, since building the previous weapon changed the store and an older
    // pointer may not hold. If the shooter is gone, the remaining launches are abandoned.
    const Entity* shooter = store.find_entity(id);
    if (shooter == nullptr) {
      if (!first_failure) first_failure = entity::EntityWeaponBlock::of(entity::EntityWeaponBlock::Kind::SourceAllocation);
      break;
    }
    entity::entity_weapon_construction::EntityWeaponLaunch launch;
    launch.source_id = id;
    // The raised height wraps at 16 bits instead of saturating: 32700 + 300 = 33000 is stored as
    // -32536, the same bit pattern.
    launch.position_raw = {static_cast<std::int16_t>(solved.position[0]),
                           static_cast<std::int16_t>(static_cast<std::uint16_t>(solved.position[1] + 300)),
                           static_cast<std::int16_t>(solved.position[2])};
    launch.velocity_raw = solved.velocity;
    launch.heading_word = hover::saturating_heading_word_from_radians(shooter->heading);
    // The attitude packs two words, pitch in the low half and roll in the high: 0x00200010 gives
    // pitch 0x10 and roll 0x20.
    launch.pitch_word = static_cast<std::uint16_t>(shooter->attitude);
    launch.roll_word = static_cast<std::uint16_t>(shooter->attitude >> 16);
    launch.kind = entity::EntityWeaponKind::Meteor;
    ++drained;
    // Without the cache no weapon can be built, yet the loop runs on, so the launches are used up
    // and the first failure is the one reported.
    if (context.cache == nullptr) {
      if (!first_failure) first_failure = entity::EntityWeaponBlock::of(entity::EntityWeaponBlock::Kind::Metadata);
      continue;
    }
    auto born = entity::entity_weapon_construction::construct_entity_weapon(store, launch, *context.cache, fx, context.tick);
    if (born) {
      store.pending_entity_weapon_births.push_back(*born);
    } else if (!first_failure) {
      first_failure = born.error();
    }
  }
  // An error here does not mean that nothing left. If the second of three fails, the first and
  // third are already in the pending births, and a caller must still process them.
  if (first_failure) return std::unexpected(Type35ShotDrainError{Type35ShotDrainError::Kind::Birth, {}, first_failure});
  return drained;
}

namespace {

// Type 43's shots leave as the ground shooters' do; type 35's as weapons.
class Type43EmitterFamily final : public intro2_projectiles::EmitterFamilyDrain {
 public:
  bool has_queued_shots(const Entity& e) const override {
    return variant_of_type(e.entity_type) != nullptr && e.native_aim && !e.native_aim->shots.empty();
  }
  // Copies the requests and leaves the queue alone; emptying it is the drain's work.
  void gather(const Entity& e, std::vector<shot_request::GenericEmitterAppendRequest>& out) const override {
    if (variant_of_type(e.entity_type) == nullptr || !e.native_aim) return;
    out.insert(out.end(), e.native_aim->shots.begin(), e.native_aim->shots.end());
  }
  std::expected<std::uint64_t, intro2_projectiles::Intro2ShotDrainError> drain(
      EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
      std::uint32_t entity_id) const override {
    const Entity* e = entities.find_entity(entity_id);
    // The entity type decides here, not the block's variant. A missing actor takes the shared path
    // below, so its error carries the Type43 prefix.
    if (e != nullptr && e->entity_type == 35) {
      const auto drained = drain_type35_shots(entities, fx, context, entity_id);
      if (!drained) return std::unexpected(intro2_projectiles::Intro2ShotDrainError{"Type35(" + debug_text(drained.error()) + ")"});
      return *drained;
    }
    // The span holds just the type-43 member, so the shared drain is never offered the type-35
    // gun.
    const auto drained =
        ground_family_aim::drain_member_shots(std::span(&type43_aim_member(false), 1), entities, fx, context, entity_id);
    if (!drained) {
      return std::unexpected(
          intro2_projectiles::Intro2ShotDrainError{"Type43(" + intro2_projectiles::debug_text(drained.error()) + ")"});
    }
    return *drained;
  }
};

}  // namespace

const intro2_projectiles::EmitterFamilyDrain& type43_emitter_family() {
  static const Type43EmitterFamily FAMILY;
  return FAMILY;
}

}  // namespace qel_game::native_type43::aim
