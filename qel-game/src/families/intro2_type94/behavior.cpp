/*
 * Chooses a type-94 actor's next behaviour by handing one fixed rule to the walkers' shared
 * reselection. The rule joins the weighted rows, the evidence some rows depend on and the checks
 * on identity and metadata. The frame driver calls reselect unforced, and a particle hit calls it
 * forced.
 */
#include "qel_game/families/intro2_type94/behavior.hpp"

#include "qel_game/families/intro2_type94/native.hpp"

namespace qel_game::intro2_type94::behavior {

namespace {

namespace walkers = intro2_type16::walkers;

constexpr entity_behavior::BehaviorChoice ROWS[] = {{1, 1, 33}, {6, 10, 7}, {10, 8, 9}};
constexpr walkers::Evidence EVIDENCE[] = {walkers::Evidence::Player, walkers::Evidence::People};
constexpr std::uint32_t RANGES[] = {0, 0};  // the actor's own query radius
// Entries pair with ROWS by index and point into EVIDENCE: the first row needs nothing, the second
// needs entry 0, Player, and the third entry 1, People. Reordering any one of these tables alone
// would tie a row to the wrong evidence.
constexpr std::optional<std::uint8_t> ROW_EVIDENCE[] = {std::nullopt, 0, 1};

bool identity(const entity::EntityManager&, const entity::Entity& e) { return intro2_type94_allocation_authenticates(e); }
bool metadata(const entity::Entity&, const entity_collision_state::EntityTypeRuntimeMetadata& m) {
  return native::authenticate_metadata(m).has_value();
}

const walkers::ReselectionRule RULE{.identity = identity,
                                    .metadata = metadata,
                                    .limb_frames = 6,
                                    .evidence = EVIDENCE,
                                    .ranges = RANGES,
                                    .rows = ROWS,
                                    .row_evidence = ROW_EVIDENCE,
                                    .acquisition_filter = 37};

}  // namespace

std::expected<void, intro2_type16::WalkerBlock> reselect(entity::EntityManager& manager, std::uint32_t id,
                                                qel_formats::world_random::WorldRandom& random, bool forced) {
  return walkers::reselect(manager, id, 0, RULE, nullptr, random, forced);
}

}  // namespace qel_game::intro2_type94::behavior
