/*
 * Answers the family publications from public fields that the caller sets beforehand, and keeps
 * logs that can be read back afterwards. Most publishing overrides funnel into answer(), which
 * logs the call, looks for a scripted failure and only then draws from the world random, so a
 * refused publication is logged but consumes no draws. The metadata checks and the type-8 plan
 * consult the failure map alone and leave no entry in the call log. The type-9 root and the
 * type-30 K/L components are refused through fields of their own. Nothing resets itself, so
 * scripts and logs last as long as the object.
 */
#pragma once

// A scripted stand-in for the opening world's family publications, for tests
// and benchmarks: every publication is recorded by its operation name and the
// entity it was handed, and any of them can be made to fail with a given
// debug form.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_game/population/intro2_publications.hpp"

namespace qel_game::entity {

// Derives from the shipped class, so any virtual function that is not overridden here keeps the
// base class's behaviour.
class Intro2PublicationsDouble : public ShippedIntro2Publications {
 public:
  struct Call {
    std::string operation;
    std::uint32_t entity_id = 0;
    friend bool operator==(const Call&, const Call&) = default;
  };

  // Failures by operation name ("publish_intro2_type13", ...).
  std::map<std::string, std::string> failures;
  // One log for all entities in call order, refused calls included. Operations that only ask
  // failure() are missing from it, so their absence here does not show that they were not called.
  std::vector<Call> calls;
  // What the person's family answers.
  bool type9_metadata_exact = true;
  std::optional<Intro2NearbyEvidence> evidence;  // none: no one nearby
  // Separate from `failures` because this operation's error type is not a string. An entry named
  // "publish_intro2_type9_root" in that map has no effect.
  std::optional<Intro2Type9RootFailure> type9_root_failure;
  // Whether the root puts a task into the person's Primary slot, as the
  // people's family does.
  bool type9_root_publishes_task = false;
  // The root each person was handed, in order.
  std::vector<Intro2Type9Root> type9_roots;
  // The type-30 K/L components; none: the profile refused with `kl_refusal`.
  std::optional<KlMoverRecord> kl_components = KlMoverRecord{{0, 0, 0, 0}};
  // Read only while `kl_components` is empty; this operation does not look at `failures`.
  std::string kl_refusal = "1";
  // Each successful publication takes this many draws, as a family would.
  std::uint32_t draws_per_publication = 0;

  // Neither logged nor dependent on the metadata passed in: one flag answers for every person.
  bool exact_level_one_type9_metadata(const EntityTypeRuntimeMetadata&) override { return type9_metadata_exact; }
  std::expected<Intro2NearbyEvidence, std::string> evaluate_intro2_type9_evidence(std::span<const Entity>,
                                                                                  const Entity& person,
                                                                                  RawPosition) override {
    // Logged before the failure lookup, so a refused evaluation still shows up under the person's
    // id.
    calls.push_back({"evaluate_intro2_type9_evidence", person.id});
    if (auto refused = failure("evaluate_intro2_type9_evidence")) return std::unexpected(std::move(*refused));
    return evidence.value_or(Intro2NearbyEvidence{});
  }
  std::expected<void, Intro2Type9RootFailure> publish_intro2_type9_root(
      const Intro2Type9Birth& birth, qel_formats::world_random::WorldRandom& random) override {
    calls.push_back({"publish_intro2_type9_root", birth.person.id});
    // Kept before the failure test, so the roots match this operation's log entries one to one,
    // even when the publication is refused.
    type9_roots.push_back(birth.root);
    if (type9_root_failure) return std::unexpected(*type9_root_failure);
    // Reached only on success: a refused root leaves the random sequence and the person's task
    // slot as they were.
    draw(random);
    if (type9_root_publishes_task) {
      birth.person.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Primary, {});
    }
    return {};
  }
  // As in the other string-returning checks, an empty optional means accepted and a string is the
  // refusal.
  std::optional<std::string> validate_worker_metadata(const EntityTypeRuntimeMetadata&) override {
    return failure("validate_worker_metadata");
  }
  std::expected<Intro2Type8RootPlan, std::string> plan_intro2_type8_root(std::span<const Entity>, const Entity&,
                                                                         const EntityTypeRuntimeMetadata&,
                                                                         RawPosition) override {
    if (auto refused = failure("plan_intro2_type8_root")) return std::unexpected(std::move(*refused));
    // The plan is value-initialised and carries no decision; apply_intro2_type8_root below ignores
    // whatever plan it is handed.
    return Intro2Type8RootPlan{};
  }
  Publication apply_intro2_type8_root(Entity& worker, const EntityTypeRuntimeMetadata&, const Intro2Type8RootPlan&,
                                      const Intro2WorkerSeat&, qel_formats::world_random::WorldRandom&) override {
    // The null random makes answer() skip the draws, so `draws_per_publication` does not count for
    // this operation although a random is passed in.
    return answer("apply_intro2_type8_root", worker.id, nullptr);
  }
  std::optional<std::string> authenticate_type16_metadata(const EntityTypeRuntimeMetadata&) override {
    return failure("authenticate_type16_metadata");
  }
  std::optional<std::string> authenticate_type16_birth_storage(const Entity&) override {
    return failure("authenticate_type16_birth_storage");
  }
  Publication publish_type16_birth(const Intro2Type16Seed&, const EntityTypeRuntimeMetadata&,
                                   std::span<Entity> entities, std::size_t index,
                                   const qel_formats::terrain::TerrainGrid&,
                                   qel_formats::world_random::WorldRandom& random) override {
    // The entity is named by its place in the span, so `index` must be below the span's size; no
    // check is made here.
    return answer("publish_type16_birth", entities[index].id, &random);
  }
  std::optional<std::string> authenticate_class0_metadata(std::uint32_t, const EntityTypeRuntimeMetadata&) override {
    return failure("authenticate_class0_metadata");
  }
  std::expected<Class0Runtime, std::string> publish_class0_living_graph(
      Entity& entity, std::uint32_t, qel_formats::world_random::WorldRandom& random) override {
    // Goes through answer() for the log, the failure and the draws, then moves the error over
    // because the result type differs. On success the runtime is a default one and the entity
    // itself is not changed.
    if (auto published = answer("publish_class0_living_graph", entity.id, &random); !published) {
      return std::unexpected(std::move(published.error()));
    }
    return Class0Runtime{};
  }
  std::optional<std::string> authenticate_type30_metadata(const EntityTypeRuntimeMetadata&) override {
    return failure("authenticate_type30_metadata");
  }
  std::expected<KlMoverRecord, std::string> kl_components_from_native_constructor(
      const EntityTypeRuntimeMetadata&) override {
    // Neither the request nor a refusal is logged, and no draws are taken.
    if (!kl_components) return std::unexpected(kl_refusal);
    return *kl_components;
  }
  Publication publish_type30_birth(Entity& entity, const EntityTypeRuntimeMetadata&, const Intro2Type30Birth& birth,
                                   qel_formats::world_random::WorldRandom& random) override {
    // Stored before answer() can refuse, so a failed birth is kept here as well as in `calls`.
    type30_births.push_back(birth);
    return answer("publish_type30_birth", entity.id, &random);
  }
  std::vector<Intro2Type30Birth> type30_births;
  Publication publish_authored_type17(const AuthoredSpawnInput& input,
                                      qel_formats::world_random::WorldRandom& random) override {
    // No entity is handed over for the authored and native spawns, so the log takes the id from
    // the spawn input.
    return answer("publish_authored_type17", input.entity_id, &random);
  }
  Publication publish_authored_type53(const AuthoredSpawnInput& input,
                                      qel_formats::world_random::WorldRandom& random) override {
    return answer("publish_authored_type53", input.entity_id, &random);
  }
  Publication publish_native_type40(const AuthoredSpawnInput& input,
                                    qel_formats::world_random::WorldRandom& random) override {
    return answer("publish_native_type40", input.entity_id, &random);
  }
  Publication publish_native_type122(const AuthoredSpawnInput& input,
                                     qel_formats::world_random::WorldRandom& random) override {
    return answer("publish_native_type122", input.entity_id, &random);
  }
  Publication publish_authored_type47(const AuthoredSpawnInput& input,
                                      qel_formats::world_random::WorldRandom& random) override {
    return answer("publish_authored_type47", input.entity_id, &random);
  }
  Publication publish_authored_type58(const AuthoredSpawnInput& input,
                                      qel_formats::world_random::WorldRandom& random) override {
    return answer("publish_authored_type58", input.entity_id, &random);
  }
  Publication publish_intro2_type13(Entity& entity, const EntityTypeRuntimeMetadata&,
                                    qel_formats::world_random::WorldRandom& random) override {
    return answer("publish_intro2_type13", entity.id, &random);
  }
  Publication publish_intro2_type57(Entity& entity, const EntityTypeRuntimeMetadata&,
                                    qel_formats::world_random::WorldRandom& random) override {
    return answer("publish_intro2_type57", entity.id, &random);
  }
  Publication publish_intro2_type26(Entity& entity, const EntityTypeRuntimeMetadata&,
                                    const qel_formats::terrain::TerrainGrid*, const Intro2ConstructionContext&,
                                    qel_formats::world_random::WorldRandom& random) override {
    // The terrain pointer is never dereferenced here, so null is accepted.
    return answer("publish_intro2_type26", entity.id, &random);
  }
  Publication publish_intro2_meteor(Entity& entity, const EntityTypeRuntimeMetadata&,
                                    qel_formats::world_random::WorldRandom& random) override {
    return answer("publish_intro2_meteor", entity.id, &random);
  }
  Publication publish_working_factory(Entity& entity, const EntityTypeRuntimeMetadata&, std::uint64_t, std::uint32_t,
                                      const qel_formats::levels::EntitySpawn&, const qel_formats::terrain::TerrainGrid&,
                                      qel_formats::world_random::WorldRandom& random) override {
    return answer("publish_working_factory", entity.id, &random);
  }
  Publication publish_intro2_type94(std::span<Entity> entities, std::size_t index, const EntityTypeRuntimeMetadata&,
                                    const qel_formats::terrain::TerrainGrid&,
                                    qel_formats::world_random::WorldRandom& random) override {
    // As with the type-16 birth, `index` must lie within the span, since the id is read from it.
    return answer("publish_intro2_type94", entities[index].id, &random);
  }
  Publication publish_intro2_flyer(Entity& entity, const EntityTypeRuntimeMetadata&,
                                   qel_formats::world_random::WorldRandom& random) override {
    return answer("publish_intro2_flyer", entity.id, &random);
  }
  Publication publish_intro2_gun_turret(Entity& entity, const EntityTypeRuntimeMetadata&,
                                        const qel_formats::terrain::TerrainGrid&,
                                        qel_formats::world_random::WorldRandom& random) override {
    return answer("publish_intro2_gun_turret", entity.id, &random);
  }
  Publication publish_intro2_type10(Entity& entity, const EntityTypeRuntimeMetadata&,
                                    qel_formats::world_random::WorldRandom& random) override {
    return answer("publish_intro2_type10", entity.id, &random);
  }

  // The operations called for `entity_id`, in order.
  std::vector<std::string> calls_for(std::uint32_t entity_id) const {
    // Scans the whole log and keeps its order, repeats included. An id that was never logged gives
    // an empty list.
    std::vector<std::string> out;
    for (const Call& call : calls) {
      if (call.entity_id == entity_id) out.push_back(call.operation);
    }
    return out;
  }

 private:
  std::optional<std::string> failure(const std::string& operation) const {
    const auto found = failures.find(operation);
    if (found == failures.end()) return std::nullopt;
    // Returns a copy and leaves the entry in place, so an operation keeps failing for every entity
    // until the caller erases it from the map.
    return found->second;
  }
  void draw(qel_formats::world_random::WorldRandom& random) const {
    // The drawn values are discarded; only the advance of the sequence matters. With
    // `draws_per_publication` at 3, two successful publications move the random on by six steps,
    // and a refused one between them adds none.
    for (std::uint32_t i = 0; i < draws_per_publication; ++i) random.next();
  }
  Publication answer(const std::string& operation, std::uint32_t entity_id,
                     qel_formats::world_random::WorldRandom* random) {
    // The order is log, failure, draws. Moving the draws ahead of the failure lookup would make a
    // refused publication shift the random sequence for everything after it.
    calls.push_back({operation, entity_id});
    if (auto refused = failure(operation)) return std::unexpected(std::move(*refused));
    if (random != nullptr) draw(*random);
    return {};
  }
};

}  // namespace qel_game::entity
