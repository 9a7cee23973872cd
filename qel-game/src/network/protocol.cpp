/*
 * Packs typed game records into bytes and reads them back from a received frame. Writing goes from
 * GameRecord::pack through a visitor over the variant to a Packer, whose remembered state decides
 * success once at the end. Reading goes from read_records_into, which walks the frame, to
 * read_record, which picks the layout by kind and returns the record with the bytes it occupied;
 * the walk needs that count to find the next record. Each layout therefore exists twice, in pack
 * and read_record, or in pack_body and read_body for bodies, and the two must change together.
 */
#include "qel_game/network/protocol.hpp"

#include <algorithm>
#include <cstring>

#include "qel_core/overloaded.hpp"
#include "qel_formats/bytes.hpp"

namespace qel_game::network::protocol {

namespace {

namespace bytes = qel_formats::bytes;
namespace sync_flag = entity::network_body::sync_flag;
namespace sync_extra = entity::network_body::sync_extra;

// First of four sound kinds: a rate adds 1 and a gain adds 2, so 25 carries both.
constexpr std::uint8_t SOUND_KIND = 22;
constexpr std::size_t NAME_RECORD_BYTES = 32;
constexpr std::size_t NAME_NEEDS = NAME_INITIALS_BYTES + NAME_TEXT_BYTES;
// Four bytes for `limit_winner` plus room for 24 two-byte table words. The read loop covers the
// whole table behind this one check, so a longer table needs a larger value here.
constexpr std::size_t SCORES_BYTES = 52;
constexpr std::size_t BODY_HEAD_BYTES = 10;

// Room for kinds 1 to 25, by kind.
constexpr std::array<std::size_t, LAST_RECORD_KIND + 1> SIZE_WORDS = {0,  20, 12, 16, 4, 4,  4, 64, 4, 8,  16, 4, 64,
                                                                      12, 8,  12, 4,  4, 40, 4, 32, 64, 4, 8, 12, 16};

// Writes fields back to back into a record's slice; a field that does not
// fit fails the whole record.
class Packer {
 public:
  explicit Packer(std::span<std::uint8_t> out) : out_(out) {}
  bool u8(std::uint8_t v) {
    // The subtraction cannot wrap, since `at_` moves only after a check that the bytes fit and so
    // stays within the slice.
    if (out_.size() - at_ < 1) return fail();
    out_[at_++] = v;
    return true;
  }
  bool u16(std::uint16_t v) {
    if (out_.size() - at_ < 2) return fail();
    framing::store_u16(out_, at_, v);
    at_ += 2;
    return true;
  }
  bool u32(std::uint32_t v) {
    if (out_.size() - at_ < 4) return fail();
    framing::store_u32(out_, at_, v);
    at_ += 4;
    return true;
  }
  bool raw(std::span<const std::uint8_t> v) {
    if (out_.size() - at_ < v.size()) return fail();
    std::copy(v.begin(), v.end(), out_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ += v.size();
    return true;
  }
  bool zeros(std::size_t n) {
    if (out_.size() - at_ < n) return fail();
    std::fill_n(out_.begin() + static_cast<std::ptrdiff_t>(at_), n, 0);
    at_ += n;
    return true;
  }
  template <class T, std::size_t N>
  bool words(const std::array<T, N>& v) {
    for (const T w : v) {
      if (!u16(static_cast<std::uint16_t>(w))) return false;
    }
    return true;
  }
  // A failed record reports length 0, even though fields before the failure may already have been
  // written to the slice.
  std::pair<bool, std::size_t> result() const { return {ok_, ok_ ? at_ : 0}; }

 private:
  bool fail() {
    // Never set back to true. A smaller field could still be written after a failure, which is why
    // fields are chained with && or followed by a return, but the result stays false either way.
    ok_ = false;
    return false;
  }
  std::span<std::uint8_t> out_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Writes the fixed head, then only the fields whose bits are set. The order of the tests is the
// wire order, so a field moved here must move in read_body as well.
void pack_body(Packer& p, const BodySync& s) {
  const bool extras = (s.flags & body_flag::EXTRAS) != 0;
  const auto has = [&](std::uint16_t bit) { return (s.flags & bit) != 0; };
  const auto has_extra = [&](std::uint16_t bit) { return extras && (s.extras & bit) != 0; };
  if (!(p.u32(s.handle) && p.u32(s.resend) && p.u16(s.flags))) return;
  if (extras && !p.u16(s.extras)) return;
  if (has(sync_flag::POSITION) && !p.words(s.position)) return;
  if (has(body_flag::ENTITY_TYPE) && !p.u32(s.entity_type)) return;
  if (has(sync_flag::VELOCITY) && !p.words(s.velocity)) return;
  // The low half of `pitch_roll` goes first: 0x00120034 is sent as 0x0034 and then 0x0012.
  if (has(sync_flag::ANGLES) && !(p.u16(s.heading) && p.u16(static_cast<std::uint16_t>(s.pitch_roll)) &&
                                  p.u16(static_cast<std::uint16_t>(s.pitch_roll >> 16)))) {
    return;
  }
  if (has(sync_flag::BASIS) && !(p.words(s.basis[0]) && p.words(s.basis[1]))) return;
  if (has(sync_flag::CAPABILITY) && !p.u32(s.capability)) return;
  if (has_extra(sync_extra::OWNER) && !p.u32(s.owner)) return;
  if (has_extra(sync_extra::WORDS) && !p.words(s.words)) return;
  if (has_extra(sync_extra::SEQUENCE) && !p.u16(s.sequence)) return;
  if (has(sync_flag::SHIELD) && !p.u32(s.shield)) return;
  if (has(sync_flag::PAYLOAD) && !p.u32(s.payload)) return;
  if (has(sync_flag::MODEL_VARIABLES)) {
    if (!p.u16(static_cast<std::uint16_t>(s.model_variables.size()))) return;
    for (const std::uint16_t v : s.model_variables) {
      if (!p.u16(v)) return;
    }
  }
  if (has(sync_flag::ATTACHED)) (void)p.u32(s.parent);
}

// A cursor over a record's bytes; a read past them fails and sticks.
class Unpacker {
 public:
  explicit Unpacker(std::span<const std::uint8_t> in) : in_(in) {}
  // Once a check fails, every later one fails too, even for a shorter field. The reads then return
  // 0 without moving, which lets a caller read a whole layout straight through and test ok once.
  bool need(std::size_t n) {
    if (ok_ && in_.size() - at_ >= n) return true;
    ok_ = false;
    return false;
  }
  std::uint16_t u16() {
    if (!need(2)) return 0;
    const std::uint16_t v = bytes::load_u16(in_.data() + at_);
    at_ += 2;
    return v;
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    const std::uint32_t v = bytes::load_u32(in_.data() + at_);
    at_ += 4;
    return v;
  }
  template <class T, std::size_t N>
  void words(std::array<T, N>& out) {
    for (T& w : out) w = static_cast<T>(u16());
  }
  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Returns the body and its length, which depends on the flags: a record with only the shield bit
// set takes 10 + 4 = 14 bytes.
std::optional<std::pair<GameRecord, std::size_t>> read_body(std::span<const std::uint8_t> in) {
  Unpacker u(in);
  if (!u.need(BODY_HEAD_BYTES)) return std::nullopt;
  BodySync s;
  s.handle = u.u32();
  s.resend = u.u32();
  s.flags = u.u16();
  const auto has = [&](std::uint16_t bit) { return (s.flags & bit) != 0; };
  const bool extras = has(body_flag::EXTRAS);
  if (extras) s.extras = u.u16();
  const auto has_extra = [&](std::uint16_t bit) { return extras && (s.extras & bit) != 0; };
  if (has(sync_flag::POSITION)) u.words(s.position);
  if (has(body_flag::ENTITY_TYPE)) s.entity_type = u.u32();
  if (has(sync_flag::VELOCITY)) u.words(s.velocity);
  if (has(sync_flag::ANGLES)) {
    s.heading = u.u16();
    // Read in its own statement, because the operands of | have no fixed evaluation order and the
    // low half must come first.
    const std::uint32_t pitch = u.u16();
    s.pitch_roll = pitch | std::uint32_t{u.u16()} << 16;
  }
  if (has(sync_flag::BASIS)) {
    u.words(s.basis[0]);
    u.words(s.basis[1]);
  }
  if (has(sync_flag::CAPABILITY)) s.capability = u.u32();
  if (has_extra(sync_extra::OWNER)) s.owner = u.u32();
  if (has_extra(sync_extra::WORDS)) u.words(s.words);
  if (has_extra(sync_extra::SEQUENCE)) s.sequence = u.u16();
  if (has(sync_flag::SHIELD)) s.shield = u.u32();
  if (has(sync_flag::PAYLOAD)) s.payload = u.u32();
  if (has(sync_flag::MODEL_VARIABLES)) {
    const std::uint16_t count = u.u16();
    // Checked before resizing, so a count of 65535 without its 131070 bytes fails and allocates
    // nothing for them.
    if (u.need(2 * std::size_t{count})) {
      s.model_variables.resize(count);
      for (std::uint16_t& v : s.model_variables) v = u.u16();
    }
  }
  if (has(sync_flag::ATTACHED)) s.parent = u.u32();
  // Reads past the end left zeros in `s`, so the whole body is dropped rather than returned half
  // filled.
  if (!u.ok()) return std::nullopt;
  return std::pair{GameRecord(record::Body{std::move(s)}), u.at()};
}

template <class T>
std::optional<std::pair<GameRecord, std::size_t>> one(T value, std::size_t occupied) {
  return std::pair{GameRecord(std::move(value)), occupied};
}

}  // namespace

std::size_t size_word_of(std::uint8_t kind) { return kind <= LAST_RECORD_KIND ? SIZE_WORDS[kind] : 0; }

// Derived from the position in the variant, so its alternatives must stay in kind order with
// Particle first. Sound is one alternative for four kinds and is told apart by the optional values
// it holds: with a gain alone it is 22 + 2 = 24.
std::uint8_t GameRecord::kind() const {
  if (const auto* sound = std::get_if<record::Sound>(&value)) {
    return static_cast<std::uint8_t>(SOUND_KIND + (sound->rate ? 1 : 0) + (sound->gain ? 2 : 0));
  }
  return static_cast<std::uint8_t>(value.index() + 1);
}

std::size_t GameRecord::size_word() const { return size_word_of(kind()); }

// Returns whether everything fitted and how many bytes were written. The visitor's branches ignore
// what the chained calls return, since && stops at the first failure and `p` remembers it.
std::pair<bool, std::size_t> GameRecord::pack(std::span<std::uint8_t> out) const {
  Packer p(out);
  std::visit(qel_core::Overloaded{
                 [&](const record::Particle& r) { p.raw(r.bytes); },
                 [&](const record::Burst& r) { p.words(r.words); },
                 [&](const record::Terrain& r) { p.raw(r.bytes); },
                 [&](const record::Cell& r) { p.u32(r.word); },
                 [&](const record::CellRequest& r) { p.u32(r.word); },
                 [&](const record::StaticDestroyed& r) { p.u32(r.word); },
                 [&](const record::Body& r) { pack_body(p, r.sync); },
                 [&](const record::Removed& r) { p.u32(r.handle); },
                 [&](const record::Damage& r) { p.u32(r.handle) && p.u16(r.amount) && p.u16(r.kind_slot); },
                 [&](const record::Impact& r) { p.u32(r.handle) && p.words(r.deltas); },
                 [&](const record::Resend& r) { p.u32(r.handle); },
                 [&](const record::LiveList& r) {
                   if (!p.u32(static_cast<std::uint32_t>(r.handles.size()))) return;
                   for (const std::uint32_t h : r.handles) {
                     if (!p.u32(h)) return;
                   }
                 },
                 [&](const record::Attach& r) { p.u32(r.carrier) && p.u32(r.body) && p.u32(r.flags); },
                 [&](const record::Release& r) { p.u32(r.child) && p.u32(r.parent); },
                 [&](const record::Dropped& r) { p.u32(r.carrier) && p.u32(r.body) && p.u32(r.position); },
                 [&](const record::ScoreWord& r) { p.u32(r.word); },
                 [&](const record::KillReport& r) { p.u8(r.victim) && p.u8(r.attacker); },
                 [&](const record::Scores& r) { p.u32(r.limit_winner) && p.words(r.table); },
                 [&](const record::NameRequest& r) { p.u32(r.slot); },
                 [&](const record::Name& r) {
                   p.raw(r.initials) && p.raw(r.name) && p.zeros(NAME_RECORD_BYTES - NAME_NEEDS);
                 },
                 [&](const record::Line& r) {
                   // A longer line is cut, not refused, and the length byte holds the cut length
                   // that the reader relies on.
                   const std::size_t n = std::min(r.bytes.size(), MAX_LINE_BYTES);
                   p.u8(static_cast<std::uint8_t>(n)) &&
                       p.raw(std::span(reinterpret_cast<const std::uint8_t*>(r.bytes.data()), n));
                 },
                 [&](const record::Sound& r) {
                   if (!p.u32(r.word)) return;
                   if (r.rate && !p.u32(*r.rate)) return;
                   if (r.gain) p.u32(*r.gain);
                 },
             },
             value);
  return p.result();
}

// `in` starts at the record's first byte and may run on into later records; the returned length
// says where this one ends. The result is empty for an unknown kind or when the bytes do not
// suffice.
std::optional<std::pair<GameRecord, std::size_t>> read_record(std::uint8_t kind, std::span<const std::uint8_t> in) {
  // Neither reader checks bounds, so a needs check has to come before each use.
  const auto u32_at = [&](std::size_t at) { return bytes::load_u32(in.data() + at); };
  const auto u16_at = [&](std::size_t at) { return bytes::load_u16(in.data() + at); };
  const auto needs = [&](std::size_t n) { return in.size() >= n; };
  switch (kind) {
    case 1: {
      if (!needs(20)) return std::nullopt;
      record::Particle r;
      std::copy_n(in.begin(), 20, r.bytes.begin());
      return one(r, 20);
    }
    case 2: {
      if (!needs(12)) return std::nullopt;
      record::Burst r;
      for (std::size_t i = 0; i < 6; ++i) r.words[i] = u16_at(2 * i);
      return one(r, 12);
    }
    case 3: {
      if (!needs(2)) return std::nullopt;
      const std::size_t length = u16_at(0);
      // The length counts its own two bytes, because the copy starts at the beginning of `in`: 10
      // means two length bytes and eight more. Zero is refused, as such a record would occupy
      // nothing.
      if (length == 0 || !needs(length)) return std::nullopt;
      return one(record::Terrain{{in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length)}}, length);
    }
    case 4:
    case 5:
    case 6:
    case 8:
    case 11:
    case 16:
    case 19: {
      if (!needs(4)) return std::nullopt;
      const std::uint32_t w = u32_at(0);
      // The labels above admit seven kinds and six are named here, so the default is kind 19.
      switch (kind) {
        case 4:
          return one(record::Cell{w}, 4);
        case 5:
          return one(record::CellRequest{w}, 4);
        case 6:
          return one(record::StaticDestroyed{w}, 4);
        case 8:
          return one(record::Removed{w}, 4);
        case 11:
          return one(record::Resend{w}, 4);
        case 16:
          return one(record::ScoreWord{w}, 4);
        default:
          return one(record::NameRequest{w}, 4);
      }
    }
    case 7:
      return read_body(in);
    case 9:
      if (!needs(8)) return std::nullopt;
      return one(record::Damage{u32_at(0), u16_at(4), u16_at(6)}, 8);
    case 10: {
      if (!needs(16)) return std::nullopt;
      record::Impact r{u32_at(0), {}};
      for (std::size_t i = 0; i < 6; ++i) r.deltas[i] = u16_at(4 + 2 * i);
      return one(r, 16);
    }
    case 12: {
      if (!needs(4)) return std::nullopt;
      // Compared against what is left, so that no count can overflow the length.
      const std::uint32_t count = u32_at(0);
      // With 20 bytes there is room for (20 - 4) / 4 = 4 handles, so a count of 5 is refused. The
      // subtraction cannot wrap after the check for 4 bytes.
      if (count > (in.size() - 4) / 4) return std::nullopt;
      record::LiveList r;
      bytes::append_u32s(r.handles, in.data() + 4, count);
      return one(std::move(r), 4 + 4 * std::size_t{count});
    }
    case 13:
      if (!needs(12)) return std::nullopt;
      return one(record::Attach{u32_at(0), u32_at(4), u32_at(8)}, 12);
    case 14:
      if (!needs(8)) return std::nullopt;
      return one(record::Release{u32_at(0), u32_at(4)}, 8);
    case 15:
      if (!needs(12)) return std::nullopt;
      return one(record::Dropped{u32_at(0), u32_at(4), u32_at(8)}, 12);
    case 17:
      if (!needs(2)) return std::nullopt;
      return one(record::KillReport{in[0], in[1]}, 2);
    case 18: {
      if (!needs(SCORES_BYTES)) return std::nullopt;
      record::Scores r{u32_at(0), {}};
      for (std::size_t i = 0; i < r.table.size(); ++i) r.table[i] = u16_at(4 + 2 * i);
      return one(r, SCORES_BYTES);
    }
    case 20: {
      if (!needs(NAME_NEEDS)) return std::nullopt;
      record::Name r;
      std::copy_n(in.begin(), NAME_INITIALS_BYTES, r.initials.begin());
      std::copy_n(in.begin() + NAME_INITIALS_BYTES, NAME_TEXT_BYTES, r.name.begin());
      return one(r, NAME_RECORD_BYTES);  // the trailing bytes are skipped unread
    }
    case 21: {
      // The order matters: the length byte may be looked at only once the first check has shown
      // that it exists. A length of 0 gives an empty line occupying 1 byte.
      if (!needs(1) || !needs(1 + std::size_t{in[0]})) return std::nullopt;
      const std::size_t n = in[0];
      return one(record::Line{std::string(reinterpret_cast<const char*>(in.data() + 1), n)}, 1 + n);
    }
    case 22:
    case 23:
    case 24:
    case 25: {
      const bool rate = kind == 23 || kind == 25;
      const bool gain = kind == 24 || kind == 25;
      const std::size_t length = 4 + (rate ? 4 : 0) + (gain ? 4 : 0);
      if (!needs(length)) return std::nullopt;
      record::Sound r{u32_at(0), std::nullopt, std::nullopt};
      if (rate) r.rate = u32_at(4);
      // The rate is packed before the gain, so the gain moves up to offset 4 when there is no
      // rate.
      if (gain) r.gain = u32_at(rate ? 8 : 4);
      return one(r, length);
    }
    default:
      return std::nullopt;
  }
}

std::vector<GameRecord> read_records(std::span<const std::uint8_t> frame) {
  std::vector<GameRecord> out;
  read_records_into(frame, out);
  return out;
}

// Appends to `out` without clearing it, so a caller reusing the vector must empty it first if it
// wants only this frame.
void read_records_into(std::span<const std::uint8_t> frame, std::vector<GameRecord>& out) {
  framing::FrameWalk walk(frame, framing::GAME_HEADER_BYTES);
  while (const auto kind = walk.next_kind()) {
    auto read = read_record(*kind, walk.rest());
    // A record that cannot be read has no known length, so the next one cannot be found. The walk
    // ends here and the records already read are kept.
    if (!read) break;
    out.push_back(std::move(read->first));
    walk.advance(read->second);
  }
}

std::vector<std::uint8_t> fixed_field(std::string_view text, std::size_t width) {
  std::vector<std::uint8_t> out(width, 0);
  // Leaves at least one closing zero: width 5 turns "ABCDE" into "ABCD" and a zero. Width 0 is
  // handled apart, because width - 1 would wrap to a huge value.
  const std::size_t n = width == 0 ? 0 : std::min(text.size(), width - 1);
  std::copy_n(text.begin(), n, out.begin());
  return out;
}

}  // namespace qel_game::network::protocol
