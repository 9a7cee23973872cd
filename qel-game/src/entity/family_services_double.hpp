/*
 * Answers the family publication calls from public fields that a test fills in beforehand, and
 * appends the arguments of selected calls to public vectors that the test reads afterwards. An
 * override that both records and can fail records first, so a refused call still leaves its entry.
 * Some overrides fall back to ShippedFamilyServices when nothing is scripted, while others replace
 * its answer outright. Nothing here clears the scripts or the records, so both carry over from
 * call to call for as long as the object lives.
 */
#pragma once

// A configurable stand-in for the family publications, for tests and
// benchmarks: every call is recorded, and any of them can be made to fail.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/entity/family_services.hpp"

namespace qel_game::entity {

// Deriving from the shipped services means that a call not overridden here keeps its shipped
// behaviour.
class FamilyServicesDouble : public ShippedFamilyServices {
 public:
  // Scripted answers.
  std::optional<std::string> flyer_error;  // the publication error's variant name
  // Takes effect only while flyer_error is empty, because the error returns first.
  bool flyer_gives_sub_g = false;          // the published craft carries flight words
  std::optional<std::string> class0_error;
  // A type without an entry goes on to the shipped publication.
  std::map<std::uint32_t, std::string> authored_errors;  // by entity type
  std::optional<AuthoredPairState> pair_state;           // none: the default state
  bool level_one_type47_steering = false;
  // Births during play; none or true: the shipped answer.
  std::optional<bool> ring_metadata_exact;
  // Replaces the shipped check completely, so true accepts whatever metadata is passed.
  bool level_one_type61 = true;
  std::optional<std::string> power_up_error;
  // The metadata check and the birth have separate answers, so a test can script a different
  // outcome for each step.
  Type31Block type31_metadata_answer = Type31Block::published();
  Type31Block type31_birth_answer = Type31Block::published();
  // True only hands the question to the shipped code, whose answer then stands; false gives no
  // owner without asking it.
  bool type31_adopts = true;
  std::optional<Type69Error> type69_metadata_error;
  bool observes_shooters = true;
  // When set, this block is returned for every weapon kind. When empty, the shipped check still
  // runs and may return a block of its own.
  std::optional<EntityWeaponBlock> weapon_metadata_block;
  bool weapon_shape = true;
  // Returned as it stands, with no shipped set-up behind it.
  std::optional<EntityWeaponBlock> rocket_block;

  // What was asked.
  std::vector<AuthoredPairQuery> pair_queries;
  std::vector<std::uint32_t> authored_types;
  std::vector<std::uint32_t> flyer_provenances;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> completed_births;  // entity id, completed-world word
  std::vector<std::uint32_t> power_up_surface_bits;
  std::vector<Type31FamilyBirthRecord> type31_births;
  std::vector<std::uint32_t> type69_searches;                          // the beams' ids
  std::vector<std::pair<std::uint16_t, std::int16_t>> rocket_set_ups;  // lifetime, lifetime base

  AuthoredPairState audited_first_world_authored_pair_state(const AuthoredPairQuery& query) override {
    pair_queries.push_back(query);
    return pair_state.value_or(AuthoredPairState{});
  }
  std::expected<void, std::string> authenticate_class0_actor(const Entity&, const EntityTypeRuntimeMetadata&) override {
    // The error string is copied out of the script, so later calls fail the same way until the
    // test resets the field.
    if (class0_error) return std::unexpected(*class0_error);
    return {};
  }
  std::expected<void, std::string> publish_native_flyer(Entity& craft, const EntityTypeRuntimeMetadata&,
                                                        std::uint32_t birth_provenance, WorldFxAccess) override {
    flyer_provenances.push_back(birth_provenance);
    if (flyer_error) return std::unexpected(*flyer_error);
    // Assigns default flight words over whatever the craft held; this is the only change the
    // override makes to the craft.
    if (flyer_gives_sub_g) craft.sub_g_flight = SubGFlightWords{};
    return {};
  }
  std::expected<void, std::string> publish_native_authored_actor(EntityManager& manager, Entity prepared,
                                                                 const AuthoredActorRequest& request) override {
    // The type has to be read before prepared is moved into the shipped call below.
    authored_types.push_back(prepared.entity_type);
    // With an entry for type 47 only, a type 47 request is recorded and refused, and its prepared
    // entity is dropped with the parameter; a type 48 request is recorded and then published by
    // the shipped code.
    if (auto e = authored_errors.find(prepared.entity_type); e != authored_errors.end()) {
      return std::unexpected(e->second);
    }
    return ShippedFamilyServices::publish_native_authored_actor(manager, std::move(prepared), request);
  }
  std::expected<void, std::string> apply_completed_world_birth(EntityManager&, std::uint32_t entity_id,
                                                               std::uint32_t completed_world_word, bool) override {
    // Keeps the id and the word in call order; the manager is left untouched and the birth always
    // succeeds.
    completed_births.emplace_back(entity_id, completed_world_word);
    return {};
  }
  bool is_level_one_type47_steering(const entity_collision_state::SubDSteeringDescriptor&) override {
    return level_one_type47_steering;
  }

  bool exact_type60_ring_metadata(const EntityTypeRuntimeMetadata& metadata) override {
    // The argument of value_or is evaluated before the call, so the shipped check runs even when a
    // scripted answer replaces its result.
    return ring_metadata_exact.value_or(ShippedFamilyServices::exact_type60_ring_metadata(metadata));
  }
  bool exact_level_one_type61_metadata(const EntityTypeRuntimeMetadata&) override { return level_one_type61; }
  std::expected<void, std::string> publish_power_up(Entity&, const EntityTypeRuntimeMetadata&,
                                                    const PowerUpPublication& publication, WorldFxAccess) override {
    power_up_surface_bits.push_back(publication.surface_bits);
    if (power_up_error) return std::unexpected(*power_up_error);
    return {};
  }
  Type31Block authenticate_type31_metadata(std::uint8_t, const EntityTypeRuntimeMetadata&) override {
    return type31_metadata_answer;
  }
  Type31Block publish_type31_birth(Entity&, const EntityTypeRuntimeMetadata&, const Type31FamilyBirthRecord& record,
                                   WorldFxAccess) override {
    type31_births.push_back(record);
    return type31_birth_answer;
  }
  std::optional<Type31FamilyOwner> adopt_type31_family(const EntityManager& manager, std::uint32_t id) override {
    if (!type31_adopts) return std::nullopt;
    return ShippedFamilyServices::adopt_type31_family(manager, id);
  }
  std::optional<Type69Error> authenticate_type69_metadata(const EntityTypeRuntimeMetadata&) override {
    return type69_metadata_error;
  }
  void publish_type69_search(Entity& beam, WorldFxAccess) override { type69_searches.push_back(beam.id); }
  bool main_base_abort_observes(const EntityManager& manager, std::uint32_t id) override {
    // The scripted flag can only narrow the answer: false skips the shipped check, true leaves the
    // decision to it.
    return observes_shooters && ShippedFamilyServices::main_base_abort_observes(manager, id);
  }
  std::optional<EntityWeaponBlock> authenticate_weapon_metadata(EntityWeaponKind kind,
                                                                const EntityTypeRuntimeMetadata& metadata) override {
    if (weapon_metadata_block) return weapon_metadata_block;
    return ShippedFamilyServices::authenticate_weapon_metadata(kind, metadata);
  }
  bool weapon_metadata_shape_holds(const EntityTypeRuntimeMetadata&) override { return weapon_shape; }
  std::optional<EntityWeaponBlock> initialize_rocket_class22(Entity&, std::uint16_t lifetime, std::int16_t base,
                                                             qel_formats::world_random::WorldRandom&) override {
    // Neither the entity nor the random generator is touched, so this call draws nothing from the
    // world's random sequence.
    rocket_set_ups.emplace_back(lifetime, base);
    return rocket_block;
  }
};

}  // namespace qel_game::entity
