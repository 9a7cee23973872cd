/*
 * Turns the rows of SINGLE_TYPE_ROWS into births and behaviour publications for the single-type
 * ground creatures. A birth enters at publish_single_type, which looks up a profile built at
 * start-up from the type's row and hands it to the shared family birth; that profile carries
 * callbacks leading back here to install the type's block and to publish the drawn behaviour.
 * Publication goes through publish_acquiring_of, which picks a routine by type number. The
 * routines for types 40, 122 and 53 store the context first, then write the axis filter, then
 * require drive and limbs before installing tasks, whereas types 18, 28 and 26 hand the work to
 * the shared root class.
 */
#include "qel_game/families/common/single_type_ground.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/families/native_type56/behavior.hpp"

namespace qel_game::single_type_ground {

namespace {

namespace bc = entity_behavior::behavior_class;
namespace pub = native_ground_actor::publication;
namespace gfb = ground_family_birth;
using entity_collision_state::RetailRuntimeValue;

// Passed to fatal_stop when a filter word must be written but the creature's common axis is not
// known.
constexpr std::string_view SINGLE_AXIS_STORAGE = "internal error: entered unreachable code: authenticated common axis storage";
// Serves the fatal stops below, and is also the Sub-A text in the birth profile of a type that has
// no text of its own, such as type 40.
constexpr std::string_view SINGLE_UNREACHABLE = "internal error: entered unreachable code";
// The classes the root-class publication of types 18 and 28 takes.
constexpr std::array<std::uint8_t, 5> SINGLE_TYPE18_CLASSES{4, 7, 9, 26, 33};
// Compared with type 18, this list lacks classes 4 and 7 and adds 10, so a program of class 10 is
// published for type 28 and declined for type 18.
constexpr std::array<std::uint8_t, 4> SINGLE_TYPE28_CLASSES{9, 10, 26, 33};
constexpr std::array<std::uint8_t, 3> SINGLE_TYPE26_CLASSES{4, 26, 33};

// Turns the false of write_axis_filter into a stop: callers have already stored the new context by
// now, and going on would install tasks beside an axis without the type's filter.
void single_require_axis_filter(entity::Entity& creature, std::uint32_t filter) {
  if (!write_axis_filter(creature, filter)) qel_core::fatal_stop(SINGLE_AXIS_STORAGE);
}
// Checked before any task is installed, so the installers below run on a creature that holds both
// its drive and its limb chain.
void single_require_drive_and_limbs(const entity::Entity& creature) {
  if (!holds_drive_and_limbs(creature)) qel_core::fatal_stop(SINGLE_UNREACHABLE);
}

// The acquiring pair with the program's argument; a setup that fails leaves
// the creature on the fallback.
bool single_publish_pair(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata, std::uint32_t argument,
                  const entity_behavior::BehaviorContextRuntime& context, qel_formats::world_random::WorldRandom& random) {
  // The pair draws from the world's random stream, so the place of this call among other draws
  // affects what later draws give.
  if (pub::install_acquiring_pair(creature, metadata, argument, random)) return true;
  // The false that follows tells the caller that the pair was not installed, but the creature has
  // changed: it now carries the fallback made from this context.
  creature.publish_behavior_initializer_failure_fallback(context);
  return false;
}

// Type 40: every class writes the filter word 3 and publishes the acquiring
// pair; a program without its argument declines.
bool single_publish_type40(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                    const entity_behavior::BehaviorProgram& program,
                    const entity_behavior::BehaviorContextRuntime& context, qel_formats::world_random::WorldRandom& random) {
  store_context(creature, program, context);
  // The row's filter word for type 40 is 3. This runs before the argument is looked at, so the
  // word is written for a declined program too.
  single_require_axis_filter(creature, single_type_row(40).identity.axis_filter_raw);
  single_require_drive_and_limbs(creature);
  const std::uint32_t* argument = program.initializer_argument_raw.known_value();
  // At this return the context, the merged state flags and the filter word are already on the
  // creature. The root-class route differs: it declines an unlisted class with nothing written.
  if (argument == nullptr) return false;
  return single_publish_pair(creature, metadata, *argument, context, random);
}

// Types 122 and 53: "Follow Beacons" publishes the beacon acquisition beside
// a retarget; every other class publishes the acquiring pair. Type 122 writes
// its filter word 3077 only for the acquiring pair, type 53 for every class.
bool single_publish_type122(std::uint32_t type, entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                     const entity_behavior::BehaviorProgram& program,
                     const entity_behavior::BehaviorContextRuntime& context, qel_formats::world_random::WorldRandom& random) {
  store_context(creature, program, context);
  const bool following = program.class_id == bc::FOLLOW_BEACONS;
  // For type 122 a beacon follower skips this write and keeps the filter word it had; type 53
  // passes for any class. The row is looked up at run time because type is a parameter here, and
  // the pointer is not null because the dispatch calls this with 122 or 53, which both have rows.
  if (!following || type == 53) single_require_axis_filter(creature, find_single_type_row(type)->identity.axis_filter_raw);
  single_require_drive_and_limbs(creature);
  // Beacon following returns before the argument is read, so such a program may come without one.
  if (following) return pub::install_root_class_tasks(creature, root_type(metadata), program, context, random);
  const std::uint32_t* argument = program.initializer_argument_raw.known_value();
  // A missing argument stops the program here, while type 40 answers the same case with false.
  if (argument == nullptr) qel_core::fatal_stop(SINGLE_UNREACHABLE);
  return single_publish_pair(creature, metadata, *argument, context, random);
}

// Type 26's terrain task carries a duration; its frame does not end the
// behaviour by it.
constexpr std::uint16_t TYPE26_INFECTION_LIFETIME_MS = 67;

// Types 18 and 28: the shared root class for the classes they know, with
// their filter word; any other class is declined before any change.
bool single_publish_root_class_of(std::span<const std::uint8_t> accepted, std::uint32_t filter, entity::Entity& creature,
                           const EntityTypeRuntimeMetadata& metadata, const entity_behavior::BehaviorProgram& program,
                           const entity_behavior::BehaviorContextRuntime& context,
                           qel_formats::world_random::WorldRandom& random,
                           std::uint16_t infection_lifetime_ms = SINGLE_TYPE_INFECTION_LIFETIME_MS) {
  // Type 26 takes this route too, with its own class list. The test comes first so that a declined
  // class leaves context, flags and axis as they were.
  if (std::ranges::find(accepted, program.class_id) == accepted.end()) return false;
  // The lifetime is 0 for types 18 and 28, through the default argument, and 67 for type 26, whose
  // case passes it explicitly.
  const pub::RootClassType type{metadata, RetailRuntimeValue<std::uint16_t>::known(infection_lifetime_ms)};
  return pub::publish_shared_root_class(creature, type, program, context, filter, random);
}

// The block a birth installs: the lease and id it was born under, the spawn
// index it saw, where it stands, the copies the type keeps.
template <std::uint32_t TYPE>
void single_install_block(entity::Entity& e, const gfb::GroundConstructorInput& in, const gfb::GroundBirthProfile& profile) {
  constexpr const SingleTypeRow& row = single_type_row(TYPE);
  SingleTypeRuntime<TYPE> block;
  // The shared part is filled first and the type's own fields are set after it, so the values
  // below are the ones that stay.
  gfb::fill_birth_block(block, in, profile);
  // allocation_holds later compares this with the entity's spawn record. Under the Mirror rule
  // both may be absent; under Required an absent index fails the check.
  block.origin = in.spawn_index;
  block.entity_id = in.entity_id;
  // The rule is set for types 40, 122 and 53. The allocation check wants all four copies equal to
  // the row's descriptor, 1040 for type 40, so the model slots must be filled before the block is
  // installed.
  if (row.rules.descriptor_copies) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (e.model_slots[i]) block.descriptor_copies[i] = *e.model_slots[i];
    }
  }
  if (row.rules.type_copy) block.entity_type_copy = TYPE;
  // The profile's anchor_of returns this position, so it records the birth place and is not a
  // running position.
  block.start_position_raw = wander_near_location::unpack_position_words(in.position_raw);
  // The block is built aside and stored whole as the last step; from here single_has_block answers
  // true.
  e.*block_member<TYPE>() = block;
}
template <std::uint32_t TYPE>
bool single_has_block(const entity::Entity& e) {
  return (e.*block_member<TYPE>()).has_value();
}

// Derives the birth constants from the row, so a changed row changes the birth with it. The
// candidate list follows the ranges: type 28 has player range 0 and people range 3840 and gets a
// list, while type 26 has a furniture range alone and gets none. Types 28, 40, 122 and 53 require
// a spawn index by their origin rule; types 18 and 26 do not.
template <std::uint32_t TYPE>
gfb::GroundBirthProfile single_birth_profile() {
  constexpr const SingleTypeRow& row = single_type_row(TYPE);
  return {.entity_type = TYPE,
          .slot = 0,
          .health = row.health,
          .state_value = row.state_value,
          .applies_state_policy = row.applies_state_policy,
          .prefix_checked = true,
          .spawn_index_required = row.rules.origin == OriginRule::Required,
          .builds_kl_components = false,
          .limbs = row.limbs,
          .speed_after_block = true,
          .player_range = row.player_range,
          .people_range = row.people_range,
          .furniture_range = row.furniture_range,
          .candidate_list = row.player_range != 0 || row.people_range != 0,
          .seeks_buildings = false,
          .carries_people = row.carries_people,
          .choices = row.identity.choices,
          .unreachable_sub_a = TYPE == 18   ? "internal error: entered unreachable code: authenticated Type18 Sub-A"
                               : TYPE == 28 ? "internal error: entered unreachable code: authenticated Type28 Sub-A"
                               : TYPE == 122 ? "internal error: entered unreachable code: authenticated Type122 Sub-A"
                               : TYPE == 53 ? "internal error: entered unreachable code: authenticated Type53 Sub-A"
                               : TYPE == 26 ? "internal error: entered unreachable code: authenticated Type26 Sub-A"
                                             : SINGLE_UNREACHABLE,
          .selection_errors = true,
          .undoes_refused_birth = TYPE == 53 || TYPE == 26,
          .environment_flags = row.environment_flags,
          .shape_words = row.shape_words,
          .identity = row.identity,
          .publish = [](entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                        const entity_behavior::BehaviorProgram& program,
                        const entity_behavior::BehaviorContextRuntime& context,
                        qel_formats::world_random::WorldRandom& random) {
            // Uses the same dispatch as the family profile's publish_acquiring, so a behaviour
            // drawn at birth is published like one drawn later. TYPE is a template argument, so
            // the lambda needs no capture.
            return publish_acquiring_of(TYPE, creature, metadata, program, context, random);
          },
          .install_block = &single_install_block<TYPE>,
          .has_block = &single_has_block<TYPE>};
}

// A type that is to be born through publish_single_type needs an entry here as well as a row, and
// a case in publish_acquiring_of to publish its behaviours.
const std::array<gfb::GroundBirthProfile, 6> SINGLE_BIRTH_PROFILES{single_birth_profile<18>(), single_birth_profile<28>(), single_birth_profile<40>(),
                                                           single_birth_profile<122>(), single_birth_profile<53>(),
                                                           single_birth_profile<26>()};

// A birth's refusal in the single types' terms: the nearby selector's
// refusal is `NearbyEvidence`; every other value passes unchanged.
SingleTypeError single_birth_error(const SingleTypeError& block) {
  // The replacement is built from the kind alone, so whatever else the original refusal carried is
  // not passed on.
  if (block.kind == SingleTypeError::Kind::Ground) return SingleTypeError::of(SingleTypeError::Kind::NearbyEvidence);
  return block;
}

}  // namespace

// For a type number known only at run time; single_type_row does the same search during
// compilation and rejects an unknown type there. The pointer refers to the static table, so it
// stays valid and the caller does not own it.
const SingleTypeRow* find_single_type_row(std::uint32_t type) {
  for (const SingleTypeRow& row : SINGLE_TYPE_ROWS) {
    if (row.entity_type == type) return &row;
  }
  return nullptr;
}

std::expected<void, SingleTypeError> authenticate_metadata_of(std::uint32_t type, const EntityTypeRuntimeMetadata& metadata) {
  const SingleTypeRow* row = find_single_type_row(type);
  // The null test must come first because the second test reads the row. An unknown type and
  // mismatched metadata give the same Metadata error, so a caller cannot tell them apart.
  if (row == nullptr || !gfc::metadata_identifies(metadata, row->identity)) {
    return std::unexpected(SingleTypeError::of(SingleTypeError::Kind::Metadata));
  }
  return {};
}

bool publish_acquiring_of(std::uint32_t type, entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                          const entity_behavior::BehaviorProgram& program,
                          const entity_behavior::BehaviorContextRuntime& context,
                          qel_formats::world_random::WorldRandom& random) {
  // The row lookups in these cases take literal numbers because single_type_row is evaluated at
  // compile time. Types without a case get false, and the creature is left untouched.
  switch (type) {
    case 18:
      return single_publish_root_class_of(SINGLE_TYPE18_CLASSES, single_type_row(18).identity.axis_filter_raw, creature, metadata,
                                   program, context, random);
    case 28:
      return single_publish_root_class_of(SINGLE_TYPE28_CLASSES, single_type_row(28).identity.axis_filter_raw, creature, metadata,
                                   program, context, random);
    case 26:
      return single_publish_root_class_of(SINGLE_TYPE26_CLASSES, single_type_row(26).identity.axis_filter_raw, creature, metadata,
                                   program, context, random, TYPE26_INFECTION_LIFETIME_MS);
    case 40:
      return single_publish_type40(creature, metadata, program, context, random);
    case 56:
      return native_type56::behavior::publish_selection(creature, metadata, program, context, random);
    case 122:
    case 53:
      return single_publish_type122(type, creature, metadata, program, context, random);
    default:
      return false;
  }
}

const gfb::GroundBirthProfile* birth_profile_of(std::uint32_t type) {
  return gfb::find_birth_profile(SINGLE_BIRTH_PROFILES, type);
}

std::expected<gfb::BirthReceipt, SingleTypeError> publish_single_type(std::uint32_t type, bool constructor,
                                                                      const gfb::GroundConstructorInput& input,
                                                                      qel_formats::world_random::WorldRandom& random,
                                                                      const gfb::FurnitureSearch& furniture) {
  // The constructor and the birth alone share this call and differ in the flag. The looked-up
  // profile is passed on without a test here, so an unlisted type is left to family_birth.
  return gfb::family_birth<SingleTypeError>(birth_profile_of(type), constructor, input, random, furniture,
                                            &single_birth_error);
}

void store_context(entity::Entity& creature, const entity_behavior::BehaviorProgram& program,
                   const entity_behavior::BehaviorContextRuntime& context) {
  creature.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  // Works on the creature's state word in place, adding to what the birth or an earlier behaviour
  // left there by the merge policy.
  pub::merge_state_policy(creature.state_flags, program);
}

bool write_axis_filter(entity::Entity& creature, std::uint32_t filter) {
  const auto* known = creature.actor_common_axis.known_value();
  if (known == nullptr) return false;
  // Copies the whole descriptor, changes one word and stores it back, so the axis's other fields
  // keep their values. When the axis is unknown the function has returned before writing anything.
  auto axis = *known;
  // The word is 16 bits wide and higher bits are dropped: 3077 is stored as it is, but 65539 would
  // become 3. A row's filter must therefore stay at or below 65535.
  axis.raw_word_at_0x04 = static_cast<std::uint16_t>(filter);
  creature.actor_common_axis = RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(axis);
  return true;
}

bool holds_drive_and_limbs(const entity::Entity& creature) {
  const auto* drive = creature.propulsion_runtime.known_value();
  const auto* chain = creature.sub_h_runtime.known_value();
  // Each value has two layers: it may be unknown, or known to be empty. Both must be ruled out,
  // and the pointer test has to precede has_value because it guards the dereference.
  return drive != nullptr && drive->has_value() && chain != nullptr && chain->has_value();
}

pub::RootClassType root_type(const EntityTypeRuntimeMetadata& metadata) {
  // The lifetime is given as a known 0, which is not the same as an unknown one. Type 26 does not
  // get its 67 from here; single_publish_root_class_of builds its own value.
  return {metadata, RetailRuntimeValue<std::uint16_t>::known(SINGLE_TYPE_INFECTION_LIFETIME_MS)};
}

}  // namespace qel_game::single_type_ground
