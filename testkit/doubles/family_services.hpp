/*
 * Answers the family services interface from fields a test sets beforehand, and appends what it
 * was handed to lists the test reads afterwards. Some overrides answer wholly from those fields;
 * others log the call or check for a scripted refusal and then hand over to ShippedFamilyServices.
 * Where a call is both logged and refusable, logging comes first, so refused calls are listed too.
 * The class clears none of its lists, so they grow over the object's life and a test that reuses
 * one sees earlier calls as well.
 */
#pragma once

// A configurable stand-in for the family publications and the damage system,
// for tests and benchmarks: every call is recorded, and any of them can be
// made to fail with the debug form of its error. The native route and the
// completed-world births run for real over these answers.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qel_game/population/family_services.hpp"

namespace qel_game::entity {

class FamilyServicesDouble : public ShippedFamilyServices {
 public:
  // What a family publication was handed.
  struct FamilyCall {
    AuthoredFamily family = AuthoredFamily::MainBase;
    std::uint32_t entity_type = 0;
    std::uint32_t surface_bits = 0;
    // Only the presence of the record is kept, here and in sub_d_allocation; note() drops the
    // contents.
    bool creation_record = false;
    bool sub_d_allocation = false;
    std::optional<std::int16_t> model_header_word;
    std::uint32_t turret_variant = 0;
    // Compares member by member, so a test can match a whole call at once and a field added later
    // joins the comparison by itself.
    friend bool operator==(const FamilyCall&, const FamilyCall&) = default;
  };
  // emit_hive_dying_surface_burst fills this by position, so the fields must stay in the order of
  // the list built there. Several are integers of the same kind, and a swap could compile
  // unnoticed.
  struct HiveBurst {
    std::uint64_t position_raw = 0;
    std::int16_t extent = 0;
    bool sea_present = false;
    std::int16_t sea_level = 0;
    std::uint32_t entity_id = 0;
    friend bool operator==(const HiveBurst&, const HiveBurst&) = default;
  };
  struct RadialCall {
    DynamicRadialDamageProfile profile;
    std::uint64_t position_raw = 0;
    RadialDamageDescriptor descriptor;
    friend bool operator==(const RadialCall&, const RadialCall&) = default;
  };

  // Scripted answers.
  std::optional<std::string> flyer_error;  // the publication error's variant name
  bool flyer_gives_sub_g = false;          // the published craft carries flight words
  bool flyer_metadata_holds = true;
  bool flyer_body_holds = true;
  // Returned by authenticate_class0_actor alone; publish_class0_living_graph succeeds whatever is
  // set here.
  std::optional<std::string> class0_error;                     // of the gate helpers' checks
  std::map<std::uint32_t, std::string> authored_errors;        // a family's error by entity type
  // Consulted only when authored_errors has no entry for the same type. A type absent from both
  // maps is published without a receipt.
  std::map<std::uint32_t, std::uint64_t> authored_receipts;    // a person's receipt by entity type
  std::map<std::uint32_t, std::uint32_t> class0_host_classes;  // by entity type
  std::optional<std::string> living_sea_level_error;
  std::optional<AuthoredPairState> pair_state;  // none: the default state
  bool level_one_type47_steering = false;
  std::map<std::uint32_t, StaticDamageCatalogRow> static_catalog;  // by object class; others: a zero row
  std::map<std::uint32_t, std::string> static_refusals;            // by object class
  // static_burn_class indexes this with at(), so classes 0 to 31 are answered and 32 or more
  // throws std::out_of_range.
  std::array<StaticBurnClass, 32> burn_classes{};
  bool burn_programs_start = false;
  // With no value, started_static_cells returns null. With one, even an empty vector, the caller
  // gets a pointer to this very list, so cells it appends can be read here afterwards. The value
  // must stay set for as long as a caller holds that pointer.
  std::optional<std::vector<std::uint16_t>> started_cells;  // the scheduler's list, when it keeps one
  DynamicRadialDamageOutcome radial_outcome;
  // Stands in for what an actor's family has made of it by the time its
  // world's completed-world births run (a hive's behaviour, say).
  std::function<void(Entity&)> ready_for_birth;

  // Births during play; none or true: the shipped answer.
  std::optional<bool> ring_metadata_exact;
  bool level_one_type61 = true;
  std::optional<std::string> power_up_error;
  Type31Block type31_metadata_answer = Type31Block::published();
  Type31Block type31_birth_answer = Type31Block::published();
  bool type31_adopts = true;
  std::optional<Type69Error> type69_metadata_error;
  bool observes_shooters = true;
  std::optional<EntityWeaponBlock> weapon_metadata_block;
  // Ranks below weapon_metadata_block: when both are set, the block is returned and this flag has
  // no effect.
  bool weapon_metadata_accepted = false;  // every weapon record passes its kind's check
  bool weapon_shape = true;
  std::optional<EntityWeaponBlock> rocket_block;

  // What was asked.
  std::vector<AuthoredPairQuery> pair_queries;
  std::vector<std::uint32_t> authored_types;  // every type that took the native route
  std::vector<FamilyCall> family_calls;
  std::vector<std::int16_t> living_sea_level_words;
  std::vector<std::uint32_t> flyer_provenances;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> completed_births;  // entity id, completed-world word
  std::vector<std::pair<std::uint16_t, std::uint32_t>> burn_programs;     // cell, program
  std::vector<HiveBurst> hive_bursts;
  std::vector<RadialCall> radial_calls;

  std::vector<std::uint32_t> power_up_surface_bits;
  std::vector<Type31FamilyBirthRecord> type31_births;
  std::vector<std::uint32_t> type69_searches;                          // the beams' ids
  std::vector<std::pair<std::uint16_t, std::int16_t>> rocket_set_ups;  // lifetime, lifetime base

  AuthoredPairState audited_first_world_authored_pair_state(const AuthoredPairQuery& query) override {
    pair_queries.push_back(query);
    return pair_state.value_or(AuthoredPairState{});
  }
  std::expected<void, std::string> authenticate_class0_actor(const Entity&, const EntityTypeRuntimeMetadata&) override {
    if (class0_error) return std::unexpected(*class0_error);
    return {};
  }
  // The gate helpers' graphs: none published.
  std::expected<void, std::string> publish_class0_living_graph(Entity&, const EntityTypeRuntimeMetadata&,
                                                               WorldFxAccess) override {
    return {};
  }
  std::expected<void, std::string> publish_native_flyer(Entity& craft, std::uint64_t, const EntityTypeRuntimeMetadata&,
                                                        std::uint32_t birth_provenance, WorldFxAccess) override {
    // The provenance is logged before the error is looked at, while the flight words are given
    // only after it. A scripted error therefore leaves the craft untouched but still counts as an
    // attempt.
    flyer_provenances.push_back(birth_provenance);
    if (flyer_error) return std::unexpected(*flyer_error);
    if (flyer_gives_sub_g) craft.sub_g_flight = SubGFlightWords{};
    return {};
  }
  bool authenticate_native_flyer_metadata(std::uint32_t, const EntityTypeRuntimeMetadata&) override {
    return flyer_metadata_holds;
  }
  bool authenticate_native_flyer_body(const Entity&, std::uint32_t, const EntityTypeRuntimeMetadata&) override {
    return flyer_body_holds;
  }
  std::expected<void, std::string> publish_native_authored_actor(EntityManager& manager, Entity prepared,
                                                                 const AuthoredActorRequest& request) override {
    // The type has to be read here, before the next statement moves the entity into the shipped
    // route. It is logged whether or not that route then accepts the actor.
    authored_types.push_back(prepared.entity_type);
    return ShippedFamilyServices::publish_native_authored_actor(manager, std::move(prepared), request);
  }
  std::expected<void, std::string> apply_completed_world_birth(EntityManager& manager, std::uint32_t entity_id,
                                                               const qel_formats::levels::EntitySpawn& spawn,
                                                               std::uint32_t completed_world_word,
                                                               const TerrainOverride* terrain_override,
                                                               WorldFxAccess world_fx) override {
    completed_births.emplace_back(entity_id, completed_world_word);
    // The hook runs before the shipped birth so that the birth finds the actor as the hook left
    // it. An id the manager does not know skips the hook but still reaches the shipped code, which
    // decides the result.
    if (Entity* e = manager.find_entity(entity_id); e != nullptr && ready_for_birth) ready_for_birth(*e);
    return ShippedFamilyServices::apply_completed_world_birth(manager, entity_id, spawn, completed_world_word,
                                                              terrain_override, world_fx);
  }
  std::expected<AuthoredFamilyPublication, std::string> publish_authored_family(const AuthoredFamilyRecord& record,
                                                                                WorldFxAccess) override {
    // A scripted error wins over a scripted receipt. If type 40 has both an error and the receipt
    // 7, family_calls gains one entry, the error is returned and the receipt is never read.
    // Without the error, the same call publishes with receipt 7.
    if (auto failed = note(record)) return std::unexpected(*failed);
    const auto receipt = authored_receipts.find(record.entity.entity_type);
    return AuthoredFamilyPublication{receipt != authored_receipts.end() ? std::optional(receipt->second)
                                                                        : std::nullopt};
  }
  std::expected<PreparedFreshLevel1Type9, std::string> construct_ordinary_type9(
      const AuthoredFamilyRecord& record) override {
    if (auto failed = note(record)) return std::unexpected(*failed);
    // Unlike publish_authored_family and construct_class0_actor, this goes on to the shipped
    // constructor, so it can still fail when no error was scripted for the type.
    return ShippedFamilyServices::construct_ordinary_type9(record);
  }
  std::expected<Class0Runtime, std::string> construct_class0_actor(const AuthoredFamilyRecord& record,
                                                                   WorldFxAccess) override {
    if (auto failed = note(record)) return std::unexpected(*failed);
    // The runtime is default-made and takes nothing from the record; a test that needs particular
    // values must set them itself later.
    return Class0Runtime{};
  }
  std::optional<std::uint32_t> class0_host_living_class(std::uint32_t entity_type) override {
    const auto found = class0_host_classes.find(entity_type);
    return found != class0_host_classes.end() ? std::optional(found->second) : std::nullopt;
  }
  std::expected<void, std::string> initialize_living_change_sea_level(Entity&, std::int16_t model_header_word,
                                                                      std::uint32_t, WorldFxAccess) override {
    living_sea_level_words.push_back(model_header_word);
    if (living_sea_level_error) return std::unexpected(*living_sea_level_error);
    return {};
  }
  std::expected<StaticDamageCatalogRow, std::string> admitted_static_catalog(std::uint32_t object_class) override {
    // Refusals are looked up first, so an object class listed in both maps is refused. A class in
    // neither map gets a value-initialised row and no error, which means a forgotten entry shows
    // up as zeros and not as a failure.
    if (auto refused = static_refusals.find(object_class); refused != static_refusals.end()) {
      return std::unexpected(refused->second);
    }
    const auto row = static_catalog.find(object_class);
    return row != static_catalog.end() ? row->second : StaticDamageCatalogRow{};
  }
  StaticBurnClass static_burn_class(std::uint32_t burn_class) override { return burn_classes.at(burn_class); }
  // One scripted answer serves all programs, and the cell and program are logged whether the
  // answer is true or false.
  bool start_static_burn_program(std::uint16_t cell, std::uint32_t program) override {
    burn_programs.emplace_back(cell, program);
    return burn_programs_start;
  }
  std::vector<std::uint16_t>* started_static_cells() override { return started_cells ? &*started_cells : nullptr; }
  void emit_hive_dying_surface_burst(WorldFxAccess, std::uint64_t position_raw, std::int16_t extent, bool sea_present,
                                     std::int16_t sea_level, std::uint32_t entity_id) override {
    hive_bursts.push_back({position_raw, extent, sea_present, sea_level, entity_id});
  }
  DynamicRadialDamageOutcome apply_dynamic_radial_damage(EntityManager&, const DynamicRadialDamageProfile& profile,
                                                         std::uint64_t position_raw,
                                                         const RadialDamageDescriptor& descriptor) override {
    radial_calls.push_back({profile, position_raw, descriptor});
    return radial_outcome;
  }
  bool is_level_one_type47_steering(const entity_collision_state::SubDSteeringDescriptor&) override {
    return level_one_type47_steering;
  }

  bool exact_type60_ring_metadata(const EntityTypeRuntimeMetadata& metadata) override {
    // A set value replaces the shipped answer, whether true or false. The shipped check is an
    // argument of value_or, so it runs even then and its result is dropped.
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
    // The birth is logged even when type31_birth_answer is a block. That answer is separate from
    // type31_metadata_answer, so a test can let the metadata pass and stop the birth itself.
    type31_births.push_back(record);
    return type31_birth_answer;
  }
  std::optional<Type31FamilyOwner> adopt_type31_family(const EntityManager& manager, std::uint32_t id) override {
    // A live entity of the store, under its current lease.
    const Entity* entity = manager.find_entity(id);
    // Three things refuse the adoption: the scripted switch, an id the manager cannot find, and an
    // entity whose live field is anything but 1. The null test must come before the read of live.
    if (!type31_adopts || entity == nullptr || entity->live != 1) return std::nullopt;
    Type31FamilyOwner owner;
    owner.frame_token = manager.actor_lease(id);
    owner.entity_id = id;
    return owner;
  }
  std::optional<Type69Error> authenticate_type69_metadata(const EntityTypeRuntimeMetadata&) override {
    return type69_metadata_error;
  }
  void publish_type69_search(Entity& beam, WorldFxAccess) override { type69_searches.push_back(beam.id); }
  // A beam the double published no search for: its owner names the live entity alone.
  std::optional<Type69Owner> adopt_type69(const EntityManager& manager, std::uint32_t id) override {
    const Entity* beam = manager.find_entity(id);
    if (beam == nullptr || beam->live != 1) return std::nullopt;
    return Type69Owner{.entity_id = id};
  }
  bool main_base_abort_observes(const EntityManager& manager, std::uint32_t id) override {
    // The switch can only take the answer away. False answers no without running the shipped
    // check; true leaves the decision to that check, which can still say no.
    return observes_shooters && ShippedFamilyServices::main_base_abort_observes(manager, id);
  }
  std::optional<EntityWeaponBlock> authenticate_weapon_metadata(EntityWeaponKind kind,
                                                                const EntityTypeRuntimeMetadata& metadata) override {
    // The answers are tried in a fixed order: a scripted block, then blanket acceptance, then the
    // shipped check for the weapon's kind. An empty optional means accepted, so returning nullopt
    // here is the passing result.
    if (weapon_metadata_block) return weapon_metadata_block;
    if (weapon_metadata_accepted) return std::nullopt;
    return ShippedFamilyServices::authenticate_weapon_metadata(kind, metadata);
  }
  bool weapon_metadata_shape_holds(const EntityTypeRuntimeMetadata&) override { return weapon_shape; }
  std::optional<EntityWeaponBlock> initialize_rocket_class22(Entity&, std::uint16_t lifetime, std::int16_t base,
                                                             qel_formats::world_random::WorldRandom&) override {
    rocket_set_ups.emplace_back(lifetime, base);
    return rocket_block;
  }

  // --- births of hive children, workers and split children -------------------
  // What a family's birth publication was handed.
  struct PlayBirthCall {
    // publish_play_family_birth fills these members by position, so their order here and the list
    // there must change together.
    PlayBirthFamily family = PlayBirthFamily::Worker;
    std::uint32_t member = 0;
    std::uint32_t entity_type = 0;
    std::uint32_t entity_id = 0;
    std::uint64_t allocation_identity = 0;
    std::optional<NativeCreationRecord> creation;
    std::optional<SubDAllocation> sub_d_allocation;
    std::uint32_t surface_bits = 0;
    RawPosition placed;
    std::optional<SplitGroundRuntime> ground_runtime;
    // Taken before on_play_birth runs, so a state change made by that hook does not appear here.
    std::uint32_t state_word = 0;  // the body's state flag word as handed over
    friend bool operator==(const PlayBirthCall&, const PlayBirthCall&) = default;
  };
  // Scripted refusals by family (the family's value in its debug form).
  std::map<PlayBirthFamily, std::string> play_metadata_errors;
  std::map<PlayBirthFamily, std::string> play_body_errors;         // both body checks
  std::map<PlayBirthFamily, std::string> play_stamped_body_errors; // the check after the stamp only
  std::map<PlayBirthFamily, std::string> play_publication_errors;
  std::map<PlayBirthFamily, std::string> play_adoption_errors;
  // What was asked.
  std::vector<std::pair<PlayBirthFamily, std::uint32_t>> play_metadata_checks;  // family, member
  std::vector<PlayBirthCall> play_births;
  std::vector<std::pair<PlayBirthFamily, std::uint32_t>> play_adoptions;  // family, entity id
  // Stands in for what a family's birth publication makes of the new body
  // (its behaviour, first tasks, the family's record of it).
  std::function<void(const PlayFamilyBirth&)> on_play_birth;

  std::optional<std::string> authenticate_play_family_metadata(PlayBirthFamily family, std::uint32_t member,
                                                               const EntityTypeRuntimeMetadata&) override {
    // Refusals are keyed by family alone, so one entry refuses all members of that family. The
    // member is logged so that a test can still tell which one was asked about.
    play_metadata_checks.emplace_back(family, member);
    return scripted(play_metadata_errors, family);
  }
  std::expected<std::uint8_t, std::string> authenticate_play_family_body(
      PlayBirthFamily family, const Entity& body, std::uint32_t child_type,
      const EntityTypeRuntimeMetadata& metadata) override {
    if (auto failed = scripted(play_body_errors, family)) return std::unexpected(*failed);
    // The allocation handle tells the two checks apart: a body without one has not been stamped
    // yet. With only play_stamped_body_errors set for Worker, the first check goes on to the
    // shipped test and the check after the stamp is refused, which lets a test fail a birth
    // halfway through.
    if (body.allocation_handle) {
      if (auto failed = scripted(play_stamped_body_errors, family)) return std::unexpected(*failed);
    }
    // The double never accepts a body on its own account; with no refusal scripted, the shipped
    // check still has to pass it and supplies the returned byte.
    return ShippedFamilyServices::authenticate_play_family_body(family, body, child_type, metadata);
  }
  std::expected<void, std::string> publish_play_family_birth(const PlayFamilyBirth& birth, WorldFxAccess) override {
    // Logged first so that the entry shows the body as it was handed over, and so that a refused
    // birth is listed as well.
    play_births.push_back({birth.family, birth.member, birth.body.entity_type, birth.entity_id,
                           birth.allocation_identity, birth.creation, birth.sub_d_allocation, birth.surface_bits,
                           birth.placed, birth.ground_runtime, birth.body.state_flags.value});
    if (auto failed = scripted(play_publication_errors, birth.family)) return std::unexpected(*failed);
    // Runs only for a birth that is not refused; a scripted publication error leaves the body
    // without whatever the hook would have added.
    if (on_play_birth) on_play_birth(birth);
    return {};
  }
  std::expected<PlayFamilyOwner, std::string> adopt_play_family(PlayBirthFamily family, const EntityManager& manager,
                                                                std::uint32_t entity_id) override {
    play_adoptions.emplace_back(family, entity_id);
    // The log and the refusal lookup both use the family as asked for, before any substitution
    // below.
    if (auto failed = scripted(play_adoption_errors, family)) return std::unexpected(*failed);
    // The double publishes no boulder or worker record for those families to
    // adopt from: such a child is adopted as any other live child.
    const bool unrecorded = family == PlayBirthFamily::RollingBoulder || family == PlayBirthFamily::Worker;
    // Only the shipped call sees the substituted family. Adopting a RollingBoulder child with id
    // 12 logs RollingBoulder and 12, checks the refusals for RollingBoulder, and then calls the
    // shipped adoption as Fish. A refusal scripted for Fish does not touch it.
    const PlayBirthFamily adopting = unrecorded ? PlayBirthFamily::Fish : family;
    return ShippedFamilyServices::adopt_play_family(adopting, manager, entity_id);
  }

 private:
  // The presence of an entry is what refuses, not its text. The result is a copy, so it stays
  // valid if the test edits the map afterwards.
  static std::optional<std::string> scripted(const std::map<PlayBirthFamily, std::string>& errors,
                                             PlayBirthFamily family) {
    const auto found = errors.find(family);
    return found != errors.end() ? std::optional(found->second) : std::nullopt;
  }

  // Records a family call; the scripted error of its entity type, if any.
  std::optional<std::string> note(const AuthoredFamilyRecord& record) {
    // Built by position in the order of FamilyCall's members. It runs before the error lookup, so
    // each caller's attempt is listed even when it is refused.
    family_calls.push_back({record.family, record.entity.entity_type, record.surface_bits, record.creation.has_value(),
                            record.sub_d_allocation.has_value(), record.model_header_word, record.turret_variant});
    // Errors are found by entity type and not by family, so one entry refuses that type in each of
    // the three overrides that call this: the publication, the type 9 construction and the class 0
    // construction.
    const auto error = authored_errors.find(record.entity.entity_type);
    return error != authored_errors.end() ? std::optional(error->second) : std::nullopt;
  }
};

}  // namespace qel_game::entity
