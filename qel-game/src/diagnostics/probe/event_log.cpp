/*
 * Turns a frame's values into JSON lines, built in a reusable block of memory and handed to the
 * buffered file in one write. The writer that fills the block checks no bounds, so callers first
 * reserve an upper bound with room(), then write the pieces, then pass the end pointer to write().
 * Spawns and disposes come from comparing two lists sorted by id, the current frame's and the one
 * kept from the frame before, which are swapped once the lines are built.
 */
#include "qel_game/diagnostics/probe/event_log.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstring>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::probe {

namespace {

namespace fm = qel_formats::fixed_math;

// One turn, 2π, as a float.
constexpr float RADIANS_PER_TURN = 6.2831855f;

// Upper bounds of what the lines take, for the room reserved before writing
// them: every number at its widest, every key and mark counted.
constexpr std::size_t FRAME_LINE_BYTES = 192;     // beside the state's label
constexpr std::size_t PLAYER_LINE_BYTES = 448;    // with the lock
constexpr std::size_t PRESENCE_LINE_BYTES = 160;  // a spawn or dispose line
constexpr std::size_t ACTORS_LINE_BYTES = 128;    // beside the arrays
// With 32-bit ids the widest entry is 63 bytes: 10 each for id and type, 6 for each coordinate
// (-32768), 11 for the health, 5 for false, 7 commas and 2 brackets. A new column must still fit.
constexpr std::size_t ACTOR_ARRAY_BYTES = 80;     // [id,type,x,y,z,health,bit] and its comma

// Half a turn gives 32768 and minus a quarter turn -16384. The result is not yet cut to 16 bits;
// the callers choose how the low bits are read.
std::int32_t angle_units(float radians) {
  return fm::saturating_f32_to_i32(std::round(radians / RADIANS_PER_TURN * 65536.0f));
}

// Writes a line's pieces straight into room reserved for it.
class LineWriter {
 public:
  // `at` must point at enough reserved room for all that follows, since no method checks for the
  // end. A longer line or a new key therefore needs its byte bound above raised too.
  explicit LineWriter(char* at) : at_(at) {}

  template <std::size_t N>
  void text(const char (&literal)[N]) {
    // N counts the literal's closing zero byte, which must not reach the log.
    std::memcpy(at_, literal, N - 1);
    at_ += N - 1;
  }
  void text(std::string_view piece) {
    std::memcpy(at_, piece.data(), piece.size());
    at_ += piece.size();
  }
  void mark(char c) { *at_++ = c; }
  template <std::integral T>
  void number(T value) {
    // format_to returns the place after the last digit and adds no zero byte, so the next piece
    // follows directly.
    at_ = fmt::format_to(at_, FMT_COMPILE("{}"), value);
  }
  void hex8(std::uint32_t value) { at_ = fmt::format_to(at_, FMT_COMPILE("{:08x}"), value); }
  void triple(const RawTriple& v) {
    mark('[');
    number(v[0]);
    mark(',');
    number(v[1]);
    mark(',');
    number(v[2]);
    mark(']');
  }

  char* end() const { return at_; }

 private:
  char* at_;
};

RawTriple raw_triple(const std::array<float, 3>& world) {
  return {raw_coordinate(world[0]), raw_coordinate(world[1]), raw_coordinate(world[2])};
}

// Keys stand in alphabetical order, as in the other event lines, and the tests compare the exact
// text.
void put_frame(LineWriter& out, const ProbeFrame& frame) {
  out.text(R"({"delta_us":)");
  out.number(frame.delta_us);
  out.text(R"(,"ev":"frame","frame":)");
  out.number(frame.frame);
  out.text(R"(,"level":)");
  if (frame.level) {
    out.number(*frame.level);
  } else {
    out.text("null");
  }
  out.text(R"(,"rng":")");
  out.hex8(frame.rng);
  out.text(R"(","state":")");
  out.text(frame.state);  // one of the fixed state labels: nothing to escape
  out.text(R"(","tick":)");
  out.number(frame.tick);
  out.text("}\n");
}

// The caller picks which frame's entry to pass: the current one for a spawn, the remembered one
// for a dispose.
void put_presence(LineWriter& out, std::string_view ev, const ProbeFrame& frame, const KnownEntity& entity) {
  out.text(R"({"ev":")");
  out.text(ev);
  out.text(R"(","frame":)");
  out.number(frame.frame);
  out.text(R"(,"id":)");
  out.number(entity.id);
  out.text(R"(,"position":)");
  out.triple(raw_triple(entity.position));
  out.text(R"(,"tick":)");
  out.number(frame.tick);
  out.text(R"(,"type":)");
  out.number(entity.type);
  out.text("}\n");
}

// Position, heading and velocity come from the entity; attitude, health, mode and lock come from
// the craft.
void put_player(LineWriter& out, const ProbeFrame& frame, const entity::Entity& player, const PlayerCraftState& craft) {
  out.text(R"({"attitude":[)");
  out.number(attitude_word(craft.pitch));
  out.mark(',');
  out.number(attitude_word(craft.roll));
  out.text(R"(],"ev":"player","frame":)");
  out.number(frame.frame);
  out.text(R"(,"heading":)");
  out.number(heading_word(player.heading));
  out.text(R"(,"health":)");
  out.number(craft.health);
  const MindControlLock& lock = craft.lock;
  // The key is left out entirely unless the lock is active, belongs to this player and is past
  // phase 0.
  if (lock.active && lock.owner_id == player.id && lock.phase != 0) {
    out.text(R"(,"mind_control_lock":[)");
    out.number(lock.phase);
    out.mark(',');
    out.number(lock.hold_us);
    out.mark(',');
    if (lock.target_id) {
      out.number(*lock.target_id);
    } else {
      // Ids are unsigned, so -1 cannot be mistaken for a target.
      out.text("-1");
    }
    out.mark(',');
    out.number(lock.lock_us);
    out.mark(',');
    out.number(lock.range);
    out.mark(',');
    out.number(lock.countdown);
    out.mark(']');
  }
  out.text(R"(,"mode":")");
  out.text(craft.mode == VehicleMode::Vtol ? std::string_view("VTOL") : std::string_view("Hover"));
  out.text(R"(","position":)");
  out.triple(raw_triple(player.position));
  out.text(R"(,"tick":)");
  out.number(frame.tick);
  out.text(R"(,"velocity":)");
  out.triple(raw_triple(player.velocity));
  out.text("}\n");
}

// Writes the entry's values and its closing bracket; the caller has already written the opening
// one.
void put_actor(LineWriter& out, const entity::Entity& e) {
  constexpr std::uint32_t STATUS_BIT = entity::state_bit::NO_EARLY_CALLBACKS;
  out.number(e.id.value());
  out.mark(',');
  out.number(e.entity_type.value());
  out.mark(',');
  out.number(raw_coordinate(e.position[0]));
  out.mark(',');
  out.number(raw_coordinate(e.position[1]));
  out.mark(',');
  out.number(raw_coordinate(e.position[2]));
  out.mark(',');
  if (const std::uint32_t* health = e.health_state.known_value()) {
    // The stored word is read as signed, so 0xFFFFFFFF is logged as -1.
    out.number(static_cast<std::int32_t>(*health));
  } else {
    out.text("null");
  }
  out.mark(',');
  // The mask is tested first because a bit that is not known must give null, not false.
  if ((e.state_flags.known_mask & STATUS_BIT) == 0) {
    out.text("null]");
  } else {
    out.text((e.state_flags.value & STATUS_BIT) != 0 ? std::string_view("true]") : std::string_view("false]"));
  }
}

bool by_id(const KnownEntity& a, const KnownEntity& b) { return a.id < b.id; }

// The entities of the store by id; of two with one id the later in store order wins.
void current_entities(const entity::EntityManager& store, KnownEntities& current) {
  current.clear();
  current.reserve(store.entities().size());
  bool ascending = true;
  for (const entity::Entity& e : store.entities()) {
    // The comparison is strict, so a repeated id also clears the flag and sends the list through
    // the sort and the dropping of duplicates.
    ascending = ascending && (current.empty() || current.back().id < e.id);
    current.push_back({e.id, e.entity_type, e.position});
  }
  if (ascending) return;  // the usual store: nothing to sort or drop
  // Stability keeps entries of one id in store order, so the last of each run is the latest. Ids
  // 30, 10, 10 become 10, 10, 30; the first 10 is skipped and two entries remain.
  std::stable_sort(current.begin(), current.end(), by_id);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (i + 1 < current.size() && current[i + 1].id == current[i].id) continue;
    // `kept` never passes `i`, so compacting in place overwrites no entry still to be read.
    current[kept++] = current[i];
  }
  current.resize(kept);
}

// Every entry of `ids` whose id `others` lacks, in ascending order; both are sorted by id.
template <class Each>
void missing_from(const KnownEntities& ids, const KnownEntities& others, Each&& each) {
  // One pass over both lists: the cursor never moves back, which is right only while both are
  // sorted. For ids 10, 20 against 10, 30 it yields 20; with the lists exchanged it yields 30.
  auto other = others.begin();
  for (const KnownEntity& e : ids) {
    while (other != others.end() && other->id < e.id) ++other;
    if (other == others.end() || other->id != e.id) each(e);
  }
}

}  // namespace

// Values outside the signed 16-bit range wrap: 255.5 becomes 65408, which is logged as -128.
std::int16_t raw_coordinate(float world) { return fm::wrap_cast<std::int16_t>(fm::raw_from_world(world)); }

std::uint16_t heading_word(float radians) { return fm::wrap_cast<std::uint16_t>(angle_units(radians)); }

// Signed where the heading is unsigned: half a turn is -32768 here but 32768 as a heading.
std::int16_t attitude_word(float radians) { return fm::wrap_cast<std::int16_t>(angle_units(radians)); }

std::expected<EventLog, std::string> EventLog::create(const std::filesystem::path& path,
                                                      std::span<const std::string> args) {
  auto file = BufferedFile::create(path, EVENT_LOG_BUFFER_BYTES);
  if (!file) return std::unexpected(std::move(file.error()));
  EventLog log(std::move(*file));
  const std::string header = R"({"args":)" + json_string_array(args) + R"(,"tolvark":")" +
                             std::string(PROGRAM_VERSION) + R"(","schema":1})" + "\n";
  // The header goes in before the log is handed out, so it precedes every other line.
  if (auto written = log.file_.write(header); !written) return std::unexpected(std::move(written.error()));
  return log;
}

char* EventLog::room(std::size_t bytes) {
  // Growing may move the storage and leave earlier pointers dangling, so call this once per batch,
  // before making the writer. Doubling keeps regrowth rare as the entity count climbs.
  if (room_.size() < bytes) room_.resize(std::max(bytes, room_.size() * 2));
  return room_.data();
}

// `end` must come from a writer started at the beginning of the room, with no call to room()
// since.
EventLog::Outcome EventLog::write(const char* end) {
  return file_.write(std::string_view(room_.data(), static_cast<std::size_t>(end - room_.data())));
}

EventLog::Outcome EventLog::flush() { return file_.flush(); }

EventLog::Outcome EventLog::actors(std::uint64_t frame, std::uint32_t tick, std::span<const entity::Entity> entities) {
  LineWriter out(room(ACTORS_LINE_BYTES + entities.size() * ACTOR_ARRAY_BYTES));
  out.text(R"({"actors":[)");
  bool first = true;
  for (const entity::Entity& e : entities) {
    if (!first) out.mark(',');
    first = false;
    out.mark('[');
    put_actor(out, e);
  }
  out.text(R"(],"ev":"actors","frame":)");
  out.number(frame);
  out.text(R"(,"tick":)");
  out.number(tick);
  out.text("}\n");
  return write(out.end());
}

EventLog::Outcome write_probe_events(EventLog& log, KnownEntities& known, const ProbeFrame& frame) {
  // Leaving a level writes no dispose lines: the remembered entities are simply forgotten, so the
  // next store's entities all count as spawns.
  if (frame.store == nullptr) {
    known.clear();
    log.known_epoch_ = 0;
    LineWriter out(log.room(FRAME_LINE_BYTES + frame.state.size()));
    put_frame(out, frame);
    return log.write(out.end());
  }

  const entity::EntityManager& store = *frame.store;
  // Ids of different stores cannot be compared, so a changed epoch empties the known list before
  // the comparison and before the bound is taken.
  if (store.lease_high_word != log.known_epoch_) {
    known.clear();
    log.known_epoch_ = store.lease_high_word;
  }
  KnownEntities& current = log.current_;
  current_entities(store, current);
  // In the worst case no id is shared, so each current entity is a spawn and each known one a
  // dispose.
  const std::size_t bound =
      FRAME_LINE_BYTES + frame.state.size() + PLAYER_LINE_BYTES + (current.size() + known.size()) * PRESENCE_LINE_BYTES;
  LineWriter out(log.room(bound));
  put_frame(out, frame);
  if (frame.craft && store.player_id) {
    if (const entity::Entity* player = store.find_entity(*store.player_id))
      put_player(out, frame, *player, *frame.craft);
  }
  // An entity that stays is not reported, even when it moved or changed type.
  missing_from(current, known, [&](const KnownEntity& e) { put_presence(out, "spawn", frame, e); });
  // The entity is gone from the store, so its type and position are those of the last frame that
  // held it.
  missing_from(known, current, [&](const KnownEntity& e) { put_presence(out, "dispose", frame, e); });
  // Swapped only after both comparisons have read the lists; the old storage becomes the next
  // frame's scratch. The known list moves on even when the write below returns an error.
  known.swap(current);
  return log.write(out.end());
}

}  // namespace qel_game::probe
