/*
 * Turns what a factory produces into live entities: pickups, divers and workers, and the
 * materialisers attached to the last two. An append function checks the factory and the type data,
 * builds one entity, puts it among the manager's entities and returns its allocation handle.
 * Converted outputs and materialisers also leave a record in the manager. The link functions run
 * afterwards and find the entity again from its handle, its id and that record or the pickup's
 * origin, so the append has to come first. Ordinary refusals come back as an empty optional or
 * false, while a failure that earlier checks should have ruled out stops the program.
 */
#include "qel_game/population/factory_outputs.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/population/diver_construction.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/population/type8_construction.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_render/gl_backend/world_surface.hpp"

namespace qel_game::entity {

namespace {

using entity_behavior::BehaviorChoice;
using entity_behavior::BehaviorProgram;

constexpr std::uint32_t PICKUP_TYPE = entity_type::POWER_UP;
// The class a pickup's first behaviour has to have; a draw that lands on another class refuses the
// product.
constexpr std::uint8_t PICKUP_CLASS = 23;
// This class and the next are the two a converted worker may start with. worker_programs refuses a
// table that gives weight to another class.
constexpr std::uint8_t WANDER_NEAR = 6;
constexpr std::uint8_t GO_TO_JOB = 54;
constexpr std::uint32_t FREE_JOB_NEARBY = 13;
// What a factory does to a scientist who joins its staff.
constexpr std::uint32_t ABSORBED_MASK_BITS = 0x160000;
// The cleared bits and the set bit together make up the mask: 0x60000 | 0x100000 = 0x160000. After
// absorption all three bits are therefore known, with fixed values.
constexpr std::uint32_t ABSORBED_CLEARED_BITS = 0x60000;
constexpr std::uint32_t ABSORBED_SET_BITS = 0x100000;

// The surface state bits for an entity constructed at the output's position at this tick. An empty
// result is passed on, and both converted-output paths then refuse the output before they build
// anything.
std::optional<std::uint32_t> surface_bits(const FactoryOutputDescriptor& output, std::uint32_t tick,
                                          const qel_formats::terrain::TerrainGrid& terrain,
                                          const EntityManager& manager) {
  const terrain_queries::GridTerrain queries(terrain);
  return entity_initializer::constructor_surface_bits_at_tick(output.position().packed(), queries, tick,
                                                              manager.environment.wave_flag != 0);
}

// The output entity of a converted-output record, found the way the link
// steps find it: its id, its type and an authentic allocation (and, for the
// owner link, a link still open).
Entity* find_converted_output(EntityManager& manager, std::uint32_t output_id, std::uint32_t output_type,
                              bool unlinked_only, NativeWorkerServices& services) {
  for (Entity& e : manager.entities()) {
    if (e.id != output_id || e.entity_type != output_type) continue;
    if (unlinked_only && e.owner_link.state != OwnerLink::UNLINKED) continue;
    // The type 8 check is tried on every candidate, the type 86 check only on divers. A candidate
    // that fails is passed over and the search goes on, so a matching id and type alone never
    // yield an entity.
    if (services.intro2_type8_allocation_authenticates(manager, e) ||
        (e.entity_type == diver_construction::DIVER_TYPE &&
         services.native_type86_allocation_authenticates(manager, e))) {
      return &e;
    }
  }
  return nullptr;
}

// The behaviour table of a converted worker: only always-weighing entries and
// free-job entries (weighing while a free job lies nearby), none negative,
// each weighing one a wander-near or Go To Job program, and a positive total.
struct WorkerPrograms {
  // The kinds of program the first draw could land on. The caller tests the setup of each possible
  // kind beforehand, because the actual pick is known only after the draw.
  bool wander_near = false;
  bool go_to_job = false;
};
// Example: an always-weighing wander-near entry of 3 and a free-job Go To Job entry of 5. With a
// free job nearby the total is 8 and both flags are set; without one the total is 3 and only
// wander_near is set. If the table held the free-job entry alone, the second case would total 0
// and be refused.
std::optional<WorkerPrograms> worker_programs(std::span<const BehaviorChoice> choices, bool free_job_nearby) {
  WorkerPrograms found;
  std::int64_t total = 0;
  for (const BehaviorChoice& c : choices) {
    if (c.weight_rule != entity_behavior::WEIGHT_RULE_ALWAYS && c.weight_rule != FREE_JOB_NEARBY) return std::nullopt;
    // This groups as (always || free_job_nearby) ? weight : 0. A free-job entry without a free job
    // counts as 0 and is skipped before its sign or its program is looked at, so it cannot refuse
    // the table, whatever class it names.
    const std::int64_t weight = c.weight_rule == entity_behavior::WEIGHT_RULE_ALWAYS || free_job_nearby ? c.weight : 0;
    if (weight < 0) return std::nullopt;
    if (weight == 0) continue;
    const BehaviorProgram* program = entity_behavior::behavior_program(c.behavior_class_id);
    if (program == nullptr) return std::nullopt;
    if (program->class_id == WANDER_NEAR) {
      found.wander_near = true;
    } else if (program->class_id == GO_TO_JOB) {
      found.go_to_job = true;
    } else {
      return std::nullopt;
    }
    total += weight;
  }
  if (total < 1) return std::nullopt;
  return found;
}

// Plans the diver's root first, which may still refuse, then builds from that plan. Once the plan
// stands, a failed build is treated as a broken assumption and stops the program. The caller has
// already checked the factory and the output type.
std::optional<std::uint64_t> append_converted_diver(EntityManager& manager,
                                                    const FactoryProductionEntityVersion& factory,
                                                    const FactoryOutputDescriptor& output, std::uint32_t tick,
                                                    const qel_formats::terrain::TerrainGrid& terrain,
                                                    WorldFxAccess world_fx, NativeWorkerServices& services) {
  const std::optional<std::uint32_t> bits = surface_bits(output, tick, terrain, manager);
  if (!bits) return std::nullopt;
  const RawPosition at = output.position();
  auto plan = diver_construction::prepare_diver_root(manager, at, &terrain, services);
  // A plan of kind NO_ROOT is a successful answer without a place for the diver, and it refuses
  // the output just as a missing plan does.
  if (!plan || plan->kind == DiverRootPlan::NO_ROOT) return std::nullopt;
  auto diver = diver_construction::build_diver(manager, at, &terrain, 1, *bits, *plan, world_fx, services);
  if (!diver) qel_core::fatal_stop("preflighted native diver construction remains valid");
  const std::uint32_t id = diver_construction::append_diver(manager, std::move(diver->entity), diver->extras);
  // Written after append_diver, which hands out the id that the record needs. A diver may have no
  // program; its class is then stored as 0.
  manager.factory_converted_outputs.push_back(
      {diver->extras.suffix_words, factory, output, diver->extras.choice_index, id, diver->extras.selection_draw_word,
       diver->extras.program != nullptr ? diver->extras.program->class_id : std::uint8_t{0}});
  return allocation_handle_of(manager, id);
}

// Runs in two stages. The checks down to the Go To Job plan are not given world_fx, so a refusal
// among them takes no word from its random stream. After that the body is begun, the behaviour is
// drawn and the entity is built, and most failures there are fatal because the checks should have
// excluded them.
std::optional<std::uint64_t> append_converted_worker(EntityManager& manager,
                                                     const FactoryProductionEntityVersion& factory,
                                                     const FactoryOutputDescriptor& output, std::uint32_t tick,
                                                     const qel_formats::terrain::TerrainGrid& terrain,
                                                     WorldFxAccess world_fx, NativeWorkerServices& services) {
  const std::uint32_t type = output.output_type;
  if (type >= manager.type_metadata.size()) return std::nullopt;
  const EntityTypeRuntimeMetadata metadata = manager.type_metadata[type];
  if (!services.validate_worker_metadata(type, metadata) || !metadata.initializer) return std::nullopt;
  const std::optional<std::uint32_t> bits = surface_bits(output, tick, terrain, manager);
  if (!bits) return std::nullopt;
  // The birth position is derived from the output position and is used for the job search and the
  // Go To Job plan. The build further down is given the output position itself.
  const auto birth = type8_scientist_birth_position_raw(manager.type_metadata, type, output.position(), &terrain);
  if (!birth) return std::nullopt;

  // The worker does not exist yet, so the search is given the next free id in its place. Only a
  // result with nothing decisive goes on; its free_job_nearby then sets the weights both in
  // worker_programs and in the real draw, which must agree.
  const JobNearby nearby =
      services.evaluate_job_nearby(job_candidates(manager), false, metadata, manager.next_entity_id, *birth);
  if (nearby.kind != JobNearby::Kind::NothingDecisive) return std::nullopt;
  const auto& choices = metadata.initializer->behavior_choices;
  if (choices.empty()) return std::nullopt;
  const std::optional<WorkerPrograms> programs = worker_programs(choices, nearby.free_job_nearby);
  if (!programs) return std::nullopt;
  // Tested whenever wander-near could be drawn, even if the draw later picks Go To Job.
  if (programs->wander_near && !wander_near_topology(metadata)) return std::nullopt;
  std::optional<GoToJobSetupPlan> go_to_job;
  if (programs->go_to_job) {
    auto plan = prepare_type8_scientist_go_to_job(manager, type, *birth, services);
    if (!plan) return std::nullopt;
    // NO_PLAN is not a refusal: go_to_job stays empty and the worker is still built. Only a
    // missing plan refuses.
    if (plan->kind != GoToJobSetupPlan::NO_PLAN) go_to_job = *plan;
  }

  // This step receives world_fx as well, so it has to stay ahead of the behaviour draw; moving it
  // could change which random words each step gets.
  const NativeWorkerBodyStart start = begin_type8_body_construction(manager, type, world_fx);
  std::optional<std::uint16_t> selection_word;
  auto chosen = entity_behavior::select_initial_behavior(
      choices, entity_behavior::native_worker_rule_context(nearby.free_job_nearby), [&] {
        // The draw is the upper half of the random word: 0x12345678 gives 0x1234. It is kept
        // outside the lambda because the output record stores it.
        selection_word = static_cast<std::uint16_t>(world_fx.random.next() >> 16);
        return *selection_word;
      });
  if (!chosen || !chosen->selection) return std::nullopt;
  // worker_programs has already required a total weight of at least 1, so a selection made without
  // a draw would mean that the two read the table differently.
  if (!selection_word) qel_core::fatal_stop("a positive native worker behavior set draws exactly once");

  const BehaviorProgram* program = chosen->selection->program;
  const std::uint64_t choice_index = chosen->selection->choice_index;
  // Filled in by the build through its reference parameter. The record needs the word, so a build
  // that leaves it empty is fatal.
  std::optional<std::uint16_t> suffix_word;
  auto built = build_type8_scientist_entity(
      manager, {true, *bits, go_to_job, program, choice_index, &terrain, start, type, output.position(), type},
      suffix_word, world_fx, services);
  if (!built) qel_core::fatal_stop("preflighted native worker construction remains infallible");
  if (!suffix_word) qel_core::fatal_stop("both supported worker initial behaviors draw one suffix word");
  if (built->entity.id == 0) return std::nullopt;

  // The counter moves only after the build has succeeded. The record and the returned handle use
  // the id from this call, so it has to be the one the entity was built with.
  const std::uint32_t id = manager.take_next_entity_id();
  manager.append_live_entity(std::move(built->entity));
  manager.factory_converted_outputs.push_back(
      {{*suffix_word}, factory, output, choice_index, id, *selection_word, program->class_id});
  return allocation_handle_of(manager, id);
}

}  // namespace

// Draws a factory product's first behaviour and accepts it only when it is entry 0 of the table.
// The draw word is returned with the program so that the caller can store it with the product.
std::optional<FactoryBehaviorDraw> factory_behavior_draw(std::span<const BehaviorChoice> choices,
                                                         qel_formats::world_random::WorldRandom& random) {
  // The conditional entries weigh nothing; invalid kinds and long tables
  // refuse before the draw.
  auto drawn = entity_behavior::select_initial_behavior(choices, entity_behavior::BehaviorRuleContext::counting_zero(),
                                                        entity_behavior::world_draw(random));
  // A pick of a later entry is refused although its word has already been drawn. Callers rely on
  // this rule when they pass index 0 in their explicit behaviour selection.
  if (!drawn || !drawn->selection || drawn->selection->choice_index != 0) return std::nullopt;
  return FactoryBehaviorDraw{drawn->selection->program, drawn->r};
}

// The gate of every append and owner link here. A matching id is not enough: the entity must still
// carry factory state, and the services must accept it as the version that ordered the product.
// Null therefore also covers a factory that has changed since.
const Entity* find_factory(const EntityManager& manager, const FactoryProductionEntityVersion& version,
                           NativeWorkerServices& services) {
  for (const Entity& e : manager.entities()) {
    if (e.id == version.entity_id && (e.factory_production || e.factory_block) && services.factory_version_holds(e, version)) {
      return &e;
    }
  }
  return nullptr;
}

// Builds a pickup directly from its type row. Unlike a converted output it gets no record in the
// manager; its origin and draw word travel in the entity itself.
std::optional<std::uint64_t> append_factory_pickup(EntityManager& manager,
                                                   const FactoryProductionEntityVersion& factory,
                                                   const FactoryOutputDescriptor& output, WorldFxAccess world_fx,
                                                   LevelFamilyServices& families, NativeWorkerServices& services) {
  if (output.output_type != PICKUP_TYPE) return std::nullopt;
  if (find_factory(manager, factory, services) == nullptr) return std::nullopt;
  if (manager.type_metadata.size() <= PICKUP_TYPE) return std::nullopt;
  // Read in place: nothing below changes the type rows, and a copy would
  // allocate for every product.
  const EntityTypeRuntimeMetadata& metadata = manager.type_metadata[PICKUP_TYPE];
  if (!families.exact_level_one_type61_metadata(metadata) || !metadata.initializer || manager.next_entity_id == 0) {
    return std::nullopt;
  }
  // The id is only read here and is taken once the pickup is complete, so a refused draw leaves
  // the id counter where it was. An empty slot does not refuse the pickup; it is passed on to the
  // body as it is.
  const std::uint32_t id = manager.next_entity_id;
  const std::optional<std::uint16_t> slot = manager.take_allocation_handle();
  const std::optional<FactoryBehaviorDraw> draw =
      factory_behavior_draw(metadata.initializer->behavior_choices, world_fx.random);
  if (!draw || draw->program->class_id != PICKUP_CLASS) return std::nullopt;

  Entity pickup;
  // The behaviour has already been drawn, so it goes in as an explicit selection. Index 0 is the
  // only one that factory_behavior_draw lets through.
  native_instance_body(pickup, id, slot, metadata, nullptr, {PICKUP_TYPE, output.position(), 0},
                       entity_initializer::ExplicitBehaviorSelection{draw->program, 0});
  pickup.position = signed_world_position(output.position());
  pickup.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
  pickup.sub_j_runtime = sub_j_attachment_runtime_from_constructor(metadata.sub_j);
  // link_factory_pickup_owner compares this origin's factory and wants the link still open, so
  // both fields must be set before the pickup goes live.
  pickup.factory_pickup_origin = FactoryPickupOrigin{output, factory, draw->draw_word};
  pickup.owner_link = {OwnerLink::UNLINKED, 0};
  // Advances the counter past the id that the body already carries. Nothing in between may take an
  // id, or the next entity would not follow on from this one.
  manager.take_next_entity_id();
  manager.append_live_entity(std::move(pickup));
  return allocation_handle_of(manager, id);
}

std::optional<std::uint64_t> append_factory_converted_output(EntityManager& manager,
                                                             const FactoryProductionEntityVersion& factory,
                                                             const FactoryOutputDescriptor& output, std::uint32_t tick,
                                                             const qel_formats::terrain::TerrainGrid& terrain,
                                                             WorldFxAccess world_fx, NativeWorkerServices& services) {
  const bool diver = output.output_type == diver_construction::DIVER_TYPE;
  // The type is tested before the factory search. The two paths below do not look for the factory
  // again and rely on the check made here.
  if ((!diver && !is_native_worker_type(output.output_type)) || output.reserved != 0) return std::nullopt;
  if (find_factory(manager, factory, services) == nullptr) return std::nullopt;
  if (diver) return append_converted_diver(manager, factory, output, tick, terrain, world_fx, services);
  return append_converted_worker(manager, factory, output, tick, terrain, world_fx, services);
}

bool link_factory_pickup_owner(EntityManager& manager, std::uint64_t pickup_handle, std::uint32_t pickup_id,
                               const FactoryProductionEntityVersion& factory, NativeWorkerServices& services) {
  if (find_factory(manager, factory, services) == nullptr) return false;
  // The handle must be the one this id has now, so an outdated pair of handle and id is refused.
  if (pickup_handle != allocation_handle_of(manager, pickup_id)) return false;
  for (Entity& e : manager.entities()) {
    // Requiring an open link makes this work once: a second call for the same pickup finds it
    // LINKED and returns false.
    if (e.id != pickup_id || e.entity_type != PICKUP_TYPE || !e.factory_pickup_origin ||
        e.factory_pickup_origin->factory != factory || e.owner_link.state != OwnerLink::UNLINKED) {
      continue;
    }
    e.owner_link = {OwnerLink::LINKED, factory.entity_id};
    return true;
  }
  return false;
}

bool link_factory_converted_output_owner(EntityManager& manager, std::uint64_t output_handle, std::uint32_t output_id,
                                         const FactoryProductionEntityVersion& factory,
                                         NativeWorkerServices& services) {
  if (find_factory(manager, factory, services) == nullptr) return false;
  // The record has to match the factory as well as the id, so a factory cannot claim another's
  // output. It also supplies the type that the entity must have.
  const auto record = std::ranges::find_if(manager.factory_converted_outputs, [&](const auto& r) {
    return r.entity_id == output_id && r.factory == factory;
  });
  if (record == manager.factory_converted_outputs.end()) return false;
  if (output_handle != allocation_handle_of(manager, output_id)) return false;
  // Passing true demands an open owner link, so an output that already has an owner is not linked
  // again.
  Entity* output = find_converted_output(manager, output_id, record->descriptor.output_type, true, services);
  if (output == nullptr) return false;
  output->owner_link = {OwnerLink::LINKED, factory.entity_id};
  return true;
}

// Builds the materialiser for an output of its own type and records it. The program found by the
// metadata check is used twice: to resolve the initial state, and as the one result that the later
// draw may have.
std::optional<std::uint64_t> append_factory_output_materialiser(
    EntityManager& manager, const FactoryProductionEntityVersion& factory, const FactoryOutputDescriptor& output,
    const qel_formats::terrain::TerrainGrid& terrain, WorldFxAccess world_fx, NativeWorkerServices& services) {
  if (output.output_type != entity_type::MATERIALISER || output.reserved != 0) return std::nullopt;
  if (find_factory(manager, factory, services) == nullptr) return std::nullopt;
  if (manager.type_metadata.size() <= entity_type::MATERIALISER) return std::nullopt;
  const EntityTypeRuntimeMetadata metadata = manager.type_metadata[entity_type::MATERIALISER];
  const BehaviorProgram* program = services.authenticate_type93_materialiser_metadata(metadata);
  if (program == nullptr || !metadata.initializer) return std::nullopt;

  RawPosition at = output.position();
  // The state is resolved with the height the output asked for. The terrain height replaces at.y
  // only afterwards, so it reaches the entity build but not the initializer; swapping the two
  // steps would change its input.
  const auto state =
      entity_initializer::resolve_entity_initializer_inner(native_initializer_input(&metadata, &terrain, at),
                                                           entity_initializer::ExplicitBehaviorSelection{program, 0})
          .state;
  if ((metadata.initializer->state_policy & entity_collision_state::STATE_POLICY_HEIGHT_FROM_TERRAIN) != 0) {
    at.y = qel_render::gl_backend::retail_terrain_height_raw(terrain.cells, at.x, at.z);
  }
  const std::uint32_t id = manager.next_entity_id;
  if (id == 0) return std::nullopt;
  const std::optional<std::uint16_t> slot = manager.take_allocation_handle();
  const std::optional<FactoryBehaviorDraw> draw =
      factory_behavior_draw(metadata.initializer->behavior_choices, world_fx.random);
  // Comparing the program itself is stricter than comparing classes: the drawn entry must be the
  // very program the state was resolved with.
  if (!draw || draw->program != program) return std::nullopt;

  std::optional<Entity> materialiser =
      services.build_type93_materialiser_entity(metadata, id, at.packed(), *program, state, slot);
  if (!materialiser) return std::nullopt;
  const MaterialiserPublication published =
      services.publish_constructed_type93_materialiser(manager, std::move(*materialiser));
  // The linking step finds this record by entity id and refuses it when its publication tag is
  // UNUSABLE. The id planned above is stored beside the published one.
  manager.factory_output_materialisers.push_back(
      {published.tag, published.allocation_handle, published.entity_id, factory, output, id, draw->draw_word});
  return allocation_handle_of(manager, id);
}

// Ties a materialiser to the converted output it belongs to. Both must already be recorded, hold
// their current handles and come from the same factory version, which must still exist. The
// attachment is then planned and committed by the services.
bool link_factory_materialiser_output(EntityManager& manager, std::uint64_t materialiser_handle,
                                      std::uint32_t materialiser_id, std::uint64_t output_handle,
                                      std::uint32_t output_id, WorldFxAccess world, NativeWorkerServices& services) {
  if (materialiser_id == output_id || materialiser_handle != allocation_handle_of(manager, materialiser_id) ||
      output_handle != allocation_handle_of(manager, output_id)) {
    return false;
  }
  const auto materialiser = std::ranges::find_if(manager.factory_output_materialisers,
                                                 [&](const auto& r) { return r.entity_id == materialiser_id; });
  if (materialiser == manager.factory_output_materialisers.end() ||
      materialiser->publication_tag == FactoryMaterialiserRecord::UNUSABLE) {
    return false;
  }
  const auto output =
      std::ranges::find_if(manager.factory_converted_outputs, [&](const auto& r) { return r.entity_id == output_id; });
  if (output == manager.factory_converted_outputs.end() || output->factory != materialiser->factory) return false;
  if (find_factory(manager, output->factory, services) == nullptr) return false;
  const std::uint32_t output_type = output->descriptor.output_type;
  // Only the existence of the output matters here. Passing false lets it through even if its owner
  // link has already been made.
  if (find_converted_output(manager, output_id, output_type, false, services) == nullptr) return false;
  if (output_type >= manager.type_metadata.size() || !manager.type_metadata[output_type].initializer) return false;
  const std::uint32_t constructor_flags = manager.type_metadata[output_type].initializer->state_policy;

  const std::optional<MaterialiserAttachPlan> plan =
      services.prepare_output_attach(manager, output_type, output_id, materialiser_id);
  if (!plan) return false;
  // A copy, because the commit gets the whole manager: a change to the record list would leave the
  // iterator dangling.
  const FactoryMaterialiserRecord record = *materialiser;
  return services.commit_type93_materialiser_output_link(manager, record, output_id, constructor_flags, *plan, world);
}

// Marks a scientist as absorbed and queues the id; the entity itself is not removed here. A
// scientist already in the queue gives false and its state stays untouched.
bool queue_factory_scientist_destroy(EntityManager& manager, std::uint32_t scientist_id,
                                     NativeWorkerServices& services) {
  if (!services.scientist_allocation_authenticates(manager, scientist_id)) return false;
  if (std::ranges::find(manager.factory_scientist_queue, scientist_id) != manager.factory_scientist_queue.end()) {
    return false;
  }
  Entity* scientist = manager.find_entity(scientist_id);
  if (scientist == nullptr) qel_core::fatal_stop("worker allocation authenticated");
  RetailStateWord& state = scientist->state_flags;
  // The mask must be widened first, because the next line cuts the value down to the known bits
  // and would otherwise lose the new one. Example: known 0x1 and value 0x60001 become known
  // 0x160001 and value 0x100001.
  state.known_mask |= ABSORBED_MASK_BITS;
  state.value = ((state.value & ~ABSORBED_CLEARED_BITS) | ABSORBED_SET_BITS) & state.known_mask;
  manager.factory_scientist_queue.push_back(scientist_id);
  return true;
}

}  // namespace qel_game::entity
