// The receiving end of the game channel over a small level: the input is a
// run of frames, each a 16-bit length and its bytes, read in order as if the
// players of slots 2 and 3 had sent them in this copy's level. Whatever they
// say, every copy of a peer body stays known by its handle, and every known
// copy is in the store. The events the frames leave are applied to the
// level with the actors' task owners, and none of them stops the program:
// the level holds a person at a completed visit of its task and a class-0
// body, both owned here, which the peers' records may pick up, set down and
// leave carried by a craft that goes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "qel_game/network_play/body_sync.hpp"
#include "qel_game/network_play/world_advance.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/network_custody_level.hpp"

namespace {

namespace nw = testkit::network_world;
namespace entity = qel_game::entity;

// The level's types, terrain and owned bodies, built once; each input plays
// on a copy of its store.
nw::CustodyLevel& level() {
  static nw::CustodyLevel built;
  return built;
}

void check_copies(const qel_game::network::game::NetworkGame& game, const entity::EntityManager& entities) {
  for (const entity::Entity& e : entities.entities()) {
    if (!e.network_body) continue;
    const auto known = game.peer_bodies.find(e.id);
    if (known == game.peer_bodies.end() || game.handles.look_up(known->second) != e.id) std::abort();
  }
  for (const auto& [id, handle] : game.peer_bodies) {
    if (entities.find_entity(id) == nullptr || game.handles.look_up(handle) != id) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nw::CustodyLevel& l = level();
  nw::LevelWorld& world = l.world;
  const entity::EntityManager start = world.entities;
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  l.adopt_owners(scheduler);
  auto game = nw::network_game(1, 1);
  // The owned bodies take their handles (slot 1's top two entries) before any frame.
  qel_game::network_play::register_local_bodies(*game, world.entities);
  // The level as the cache holds it, its cell changes journaled.
  nw::FrameParts parts;
  qel_game::resource_cache::LevelState cached;
  cached.terrain = world.terrain;
  cached.anim_frames.emplace(8);
  for (std::size_t i = 0; i < cached.anim_frames->size(); ++i) (*cached.anim_frames)[i].value = static_cast<std::uint32_t>(3 * i);
  parts.cache.append_level(std::move(cached));
  parts.cache.set_network_cell_journal(std::vector<qel_game::resource_cache::NetworkCellChange>{});
  std::span<const std::uint8_t> rest(data, size);
  while (rest.size() >= 2) {
    const std::size_t n = std::min<std::size_t>(rest[0] | std::size_t{rest[1]} << 8, rest.size() - 2);
    std::vector<std::uint8_t> frame(rest.begin() + 2, rest.begin() + 2 + static_cast<std::ptrdiff_t>(n));
    rest = rest.subspan(2 + n);
    if (frame.size() >= 16) {
      // In the level, from one of the two players, as the session verified.
      const std::uint8_t slot = static_cast<std::uint8_t>(2 + (frame[14] & 1));
      const std::uint32_t sender = nw::id_of(slot);
      for (std::size_t i = 0; i < 4; ++i) frame[4 + i] = static_cast<std::uint8_t>(sender >> (8 * i));
      frame[12] = nw::LEVEL_WORD;
      frame[13] = 0;
      frame[14] = slot;
    }
    auto context = world.receive();
    game->read_message(frame, &context);
    check_copies(*game, world.entities);
    qel_game::network_play::NetworkWorldFrame step = parts.frame(world.entities, 20000);
    step.scheduler = &scheduler;
    (void)qel_game::network_play::apply_events(*game, step);
    if (!game->events.empty()) std::abort();
  }
  world.entities = start;
  return 0;
}
