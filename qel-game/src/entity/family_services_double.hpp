#pragma once

// A configurable stand-in for the family publications, for tests and
// benchmarks: every call is recorded, and any of them can be made to fail.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/entity/family_services.hpp"

namespace qel_game::entity {

class FamilyServicesDouble : public ShippedFamilyServices {
 public:
  // Scripted answers.
  std::optional<std::string> flyer_error;  // the publication error's variant name
  bool flyer_gives_sub_g = false;          // the published craft carries flight words
  std::optional<std::string> class0_error;
  std::map<std::uint32_t, std::string> authored_errors;  // by entity type
  std::optional<AuthoredPairState> pair_state;           // none: the default state
  bool level_one_type47_steering = false;

  // What was asked.
  std::vector<AuthoredPairQuery> pair_queries;
  std::vector<std::uint32_t> authored_types;
  std::vector<std::uint32_t> flyer_provenances;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> completed_births;  // entity id, completed-world word

  AuthoredPairState audited_first_world_authored_pair_state(const AuthoredPairQuery& query) override {
    pair_queries.push_back(query);
    return pair_state.value_or(AuthoredPairState{});
  }
  std::expected<void, std::string> authenticate_class0_actor(const Entity&, const EntityTypeRuntimeMetadata&) override {
    if (class0_error) return std::unexpected(*class0_error);
    return {};
  }
  std::expected<void, std::string> publish_native_flyer(Entity& craft, const EntityTypeRuntimeMetadata&,
                                                        std::uint32_t birth_provenance, WorldFxAccess) override {
    flyer_provenances.push_back(birth_provenance);
    if (flyer_error) return std::unexpected(*flyer_error);
    if (flyer_gives_sub_g) craft.sub_g_flight = SubGFlightWords{};
    return {};
  }
  std::expected<void, std::string> publish_native_authored_actor(EntityManager& manager, Entity prepared,
                                                                 const AuthoredActorRequest& request) override {
    authored_types.push_back(prepared.entity_type);
    if (auto e = authored_errors.find(prepared.entity_type); e != authored_errors.end()) {
      return std::unexpected(e->second);
    }
    return ShippedFamilyServices::publish_native_authored_actor(manager, std::move(prepared), request);
  }
  std::expected<void, std::string> apply_completed_world_birth(EntityManager&, std::uint32_t entity_id,
                                                               std::uint32_t completed_world_word, bool) override {
    completed_births.emplace_back(entity_id, completed_world_word);
    return {};
  }
  bool is_level_one_type47_steering(const entity_collision_state::SubDSteeringDescriptor&) override {
    return level_one_type47_steering;
  }
};

}  // namespace qel_game::entity
