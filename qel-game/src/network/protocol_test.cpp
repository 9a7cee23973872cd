/*
 * Checks that every game record kind packs to an exact byte layout and reads back equal, and that
 * the frame reader stops where a record cannot be read. The table from every_record holds one case
 * for each kind from 1 to 25, with expected bytes built apart from pack, so a mistake shared by
 * pack and read_record still shows. The first two tests run over that table, one record at a time
 * and then as a single frame. The others cover partial bodies, size limits and malformed frames.
 */
#include "qel_game/network/protocol.hpp"

#include <gtest/gtest.h>

#include "testkit/network_packet_writer.hpp"

namespace qel_game::network::protocol::protocol_test {
namespace {

namespace net = testkit::net;
namespace sync_flag = entity::network_body::sync_flag;
namespace sync_extra = entity::network_body::sync_extra;
using Bytes = std::vector<std::uint8_t>;
using net::FrameWriter;

// The buffer starts as 0xCC, so a byte that pack counts but does not write shows up as a mismatch.
// An empty result stands for a refusal, but a record of zero bytes would look the same, so the
// empty terrain check calls pack directly.
Bytes packed(const GameRecord& r, std::size_t room = 1004) {
  Bytes out(room, 0xCC);
  const auto [ok, n] = r.pack(out);
  if (!ok) return {};
  out.resize(n);
  return out;
}

record::Name name_of(std::string_view initials, std::string_view name) {
  record::Name r;
  const auto i = fixed_field(initials, NAME_INITIALS_BYTES);
  const auto n = fixed_field(name, NAME_TEXT_BYTES);
  std::copy(i.begin(), i.end(), r.initials.begin());
  std::copy(n.begin(), n.end(), r.name.begin());
  return r;
}

BodySync full_sync() {
  BodySync s;
  s.handle = 0x04FF0001;
  s.resend = 3;
  // Bits 0 to 5, 7 to 10 and 12. Bits 0 and 1 are ENTITY_TYPE and EXTRAS, which the type and the
  // extras word below depend on.
  s.flags = 0x17BF;  // every field
  s.extras = sync_extra::OWNER | sync_extra::WORDS | sync_extra::SEQUENCE;
  s.position = {-256, 512, 1024};
  s.entity_type = 46;
  s.velocity = {1, -2, 3};
  s.heading = 0x4000;
  // Two 16-bit words in one, low half first: 0x00020001 is expected in the bytes as 1 then 2,
  // after the heading.
  s.pitch_roll = 0x00020001;
  s.basis = {{{1, 2, 3}, {4, 5, 6}}};
  s.capability = 0xCAFE;
  s.owner = 0x11;
  s.words = {7, 8, 9, 10};
  s.sequence = 12;
  s.shield = 99;
  s.payload = 0x0301;
  s.model_variables = {0xA, 0xB};
  s.parent = 0x08FE0002;
  return s;
}

// `bytes` is the layout before any padding; `name` labels a failure, since the tests loop over the
// cases.
struct RecordCase {
  const char* name;
  GameRecord record;
  std::uint8_t kind;
  Bytes bytes;
};

// Kinds run upwards without gaps; sound fills four of them, because its rate and its gain are each
// optional.
std::vector<RecordCase> every_record() {
  const std::array<std::uint16_t, 6> six = {1, 2, 3, 4, 5, 6};
  std::array<std::uint16_t, 24> table{};
  // The values 100 to 123 all differ, so two swapped table entries cannot compare equal.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(100 + i);
  record::Particle particle;
  for (std::size_t i = 0; i < 20; ++i) particle.bytes[i] = static_cast<std::uint8_t>(i);
  // The record holds its own length word, so the same bytes serve as its content and as its
  // expected packing.
  const Bytes terrain = net::terrain_runs_record(-5, 1, 2, {{3, 1}});
  const std::vector<std::uint32_t> three = {0x04010001, 0x04020001, 0x04030001};
  testkit::ByteWriter scores;
  // The limit is the low half and the winner's slot the high half: 0x00030064 is a limit of 100
  // and winner 3.
  scores.u32(0x00030064);
  for (const auto v : table) scores.u16(v);
  return {
      {"particle", particle, 1, Bytes(particle.bytes.begin(), particle.bytes.end())},
      {"burst", record::Burst{six}, 2, net::words_record(six)},
      {"terrain", record::Terrain{terrain}, 3, terrain},
      {"cell", record::Cell{0x01020304}, 4, net::u32_record(0x01020304)},
      {"cell request", record::CellRequest{5}, 5, net::u32_record(5)},
      {"static destroyed", record::StaticDestroyed{6}, 6, net::u32_record(6)},
      {"body", record::Body{full_sync()}, 7,
       net::body_record({.handle = 0x04FF0001,
                         .resend = 3,
                         .flags = 0x17BF,
                         .extras = 7,
                         .position = std::array<std::int16_t, 3>{-256, 512, 1024},
                         .entity_type = 46,
                         .velocity = std::array<std::int16_t, 3>{1, -2, 3},
                         .euler = std::array<std::uint16_t, 3>{0x4000, 1, 2},
                         .basis = std::array<std::uint16_t, 6>{1, 2, 3, 4, 5, 6},
                         .capability = 0xCAFE,
                         .owner = 0x11,
                         .words = std::array<std::uint16_t, 4>{7, 8, 9, 10},
                         .sequence = 12,
                         .shield = 99,
                         .payload = 0x0301,
                         .model_variables = std::vector<std::uint16_t>{0xA, 0xB},
                         .parent = 0x08FE0002})},
      {"removed", record::Removed{8}, 8, net::u32_record(8)},
      {"damage", record::Damage{0x04010001, 500, 0x0134}, 9, [] {
         return std::move(testkit::ByteWriter().u32(0x04010001).u16(500).u16(0x0134)).bytes();
       }()},
      {"impact", record::Impact{0x04010001, six}, 10, net::handle_words_record(0x04010001, six)},
      {"resend", record::Resend{11}, 11, net::u32_record(11)},
      {"live list", record::LiveList{three}, 12, net::live_list_record(three)},
      {"attach", record::Attach{1, 2, 3}, 13, net::u32s_record(std::vector<std::uint32_t>{1, 2, 3})},
      {"release", record::Release{4, 5}, 14, net::u32s_record(std::vector<std::uint32_t>{4, 5})},
      {"dropped", record::Dropped{6, 7, 0x00200010}, 15, net::u32s_record(std::vector<std::uint32_t>{6, 7, 0x00200010})},
      {"score word", record::ScoreWord{0x00020005}, 16, net::u32_record(0x00020005)},
      {"kill report", record::KillReport{3, 4}, 17, net::kill_report_record(3, 4)},
      {"scores", record::Scores{0x00030064, table}, 18, std::move(scores).bytes()},
      {"name request", record::NameRequest{2}, 19, net::u32_record(2)},
      {"name", name_of("ABC", "Pilot"), 20, net::name_record("ABC", "Pilot")},
      {"line", record::Line{"Pilot wins"}, 21, net::line_record("Pilot wins")},
      {"sound", record::Sound{0x11223344, std::nullopt, std::nullopt}, 22, net::u32_record(0x11223344)},
      {"sound with rate", record::Sound{1, 0x8000, std::nullopt}, 23, net::u32s_record(std::vector<std::uint32_t>{1, 0x8000})},
      {"sound with gain", record::Sound{1, std::nullopt, 0x18000}, 24,
       net::u32s_record(std::vector<std::uint32_t>{1, 0x18000})},
      {"sound with both", record::Sound{1, 0x8000, 0x18000}, 25,
       net::u32s_record(std::vector<std::uint32_t>{1, 0x8000, 0x18000})},
  };
}

TEST(GameRecord, EveryKindPacksItsLayoutAndReadsBack) {
  // Indexed by kind - 1. This is the room asked for before packing, not the packed length: a kill
  // report asks for 4 and packs 2, scores ask for 40 and pack 52.
  const std::size_t size_words[] = {20, 12, 16, 4, 4, 4, 64, 4, 8, 16, 4, 64, 12, 8, 12, 4, 4, 40, 4, 32, 64, 4, 8, 12, 16};
  for (const RecordCase& c : every_record()) {
    EXPECT_EQ(c.record.kind(), c.kind) << c.name;
    EXPECT_EQ(c.record.size_word(), size_words[c.kind - 1]) << c.name;
    EXPECT_EQ(packed(c.record), c.bytes) << c.name;
    const auto read = read_record(c.kind, c.bytes);
    ASSERT_TRUE(read) << c.name;
    // A name occupies its whole 32 bytes, though it needs only 22 of them.
    EXPECT_EQ(read->second, c.bytes.size()) << c.name;
    EXPECT_EQ(read->first, c.record) << c.name;
    // A byte short is not enough, except for a name's unread tail.
    if (c.kind != 20) {
      EXPECT_FALSE(read_record(c.kind, std::span(c.bytes).first(c.bytes.size() - 1))) << c.name;
    }
  }
  EXPECT_EQ(size_word_of(0), 0u);
  EXPECT_EQ(size_word_of(26), 0u);
}

TEST(GameRecord, AFrameOfRecordsReadsBackInOrder) {
  FrameWriter frame = FrameWriter::game_channel(2, 0x77);
  std::vector<GameRecord> expected;
  for (const RecordCase& c : every_record()) {
    // Lengths vary, such as 2 bytes for the kill report and 11 for the line, so a wrong step over
    // the padding would leave the reader on a wrong kind byte.
    frame.record(c.kind, c.bytes);
    expected.push_back(c.record);
  }
  EXPECT_EQ(read_records(frame.bytes()), expected);
}

TEST(GameRecord, BodiesCarryOnlyTheFieldsTheirFlagsName) {
  BodySync s = full_sync();
  // The owner, words and sequence stay set in `s` but no flag names them now, so they must neither
  // be packed nor come back.
  s.flags = sync_flag::POSITION;  // no extras word
  const Bytes bytes = packed(record::Body{s});
  net::BodyBytes only_position;
  only_position.handle = s.handle;
  only_position.resend = 3;
  only_position.flags = sync_flag::POSITION;
  only_position.position = std::array<std::int16_t, 3>{-256, 512, 1024};
  EXPECT_EQ(bytes, net::body_record(only_position));
  const auto read = read_record(7, bytes);
  ASSERT_TRUE(read);
  const BodySync& back = std::get<record::Body>(read->first.value).sync;
  EXPECT_EQ(back.extras, 0);
  EXPECT_EQ(back.owner, 0u);
  EXPECT_EQ(back.words, (std::array<std::uint16_t, 4>{}));
  EXPECT_EQ(back.position, s.position);
  // Each field checks its room: every shorter slice fails.
  const Bytes whole = packed(record::Body{full_sync()});
  for (std::size_t room = 0; room < whole.size(); ++room) {
    EXPECT_TRUE(packed(record::Body{full_sync()}, room).empty()) << room;
    EXPECT_FALSE(read_record(7, std::span(whole).first(room))) << room;
  }
}

TEST(GameRecord, WriterRulesThatShapeTheLayouts) {
  // A line is cut to 250 bytes; a live list of 300 handles fits no frame.
  const Bytes line = packed(record::Line{std::string(300, 'x')});
  EXPECT_EQ(line.size(), 251u);
  EXPECT_EQ(line[0], 250);
  // 300 handles take 4 + 4 * 300 = 1204 bytes, more than the 1004 that `packed` offers.
  EXPECT_TRUE(packed(record::LiveList{std::vector<std::uint32_t>(300, 1)}).empty());
  // Scores pack 52 bytes behind a size word of 40.
  EXPECT_TRUE(packed(record::Scores{}, 51).empty());
  // One 32-bit word and 24 16-bit words: 4 + 48 = 52, so a room of 51 is refused.
  EXPECT_EQ(packed(record::Scores{}, 52).size(), 52u);
  // A name keeps at least one zero byte in each field.
  const record::Name long_name = name_of("ABCDEFGH", std::string(20, 'n'));
  // Eight letters for a 6-byte field: the first five are kept and the sixth byte is zero.
  EXPECT_EQ(long_name.initials, (std::array<std::uint8_t, 6>{'A', 'B', 'C', 'D', 'E', 0}));
  EXPECT_EQ(long_name.name.back(), 0);
  EXPECT_EQ(fixed_field("ABCDEFGH", 6), (Bytes{'A', 'B', 'C', 'D', 'E', 0}));
  EXPECT_EQ(fixed_field("", 16), Bytes(16, 0));
  // An empty terrain record has nothing to send.
  EXPECT_EQ(GameRecord(record::Terrain{}).pack(std::span<std::uint8_t>()), (std::pair<bool, std::size_t>{true, 0}));
}

TEST(GameRecord, TheReaderStopsAtWhatDoesNotRead) {
  const Bytes kill = net::kill_report_record(1, 2);
  const Bytes name = net::name_record("AB", "Pilot");
  // `records` is how many are read before the stop. A good record behind the stop, as in the case
  // of kind byte 0, must not be counted.
  const struct {
    const char* name;
    Bytes frame;
    std::size_t records;
  } cases[] = {
      // A kill report takes 2 bytes and the reader goes on 4 further.
      {"kill report then cell",
       FrameWriter::game_channel(1, 1).record(17, kill).record(4, net::u32_record(9)).bytes(), 2},
      {"third kind byte 0",
       FrameWriter::game_channel(1, 1)
           .record(4, net::u32_record(1))
           .record(4, net::u32_record(2))
           .record(0, net::u32_record(3))
           .record(4, net::u32_record(4))
           .bytes(),
       2},
      {"kind 26", FrameWriter::game_channel(1, 1).record(4, net::u32_record(1)).record(26, Bytes(4)).bytes(), 1},
      {"terrain of length 0",
       FrameWriter::game_channel(1, 1).record(3, Bytes{0, 0, 0, 0}).record(4, net::u32_record(1)).bytes(), 0},
      {"terrain longer than the frame",
       FrameWriter::game_channel(1, 1).record(4, net::u32_record(1)).record(3, Bytes{200, 0, 0, 0}).bytes(), 1},
      // A name in the frame's last 22 bytes is read; the walk then ends.
      {"name at the end", [&] {
         Bytes f = FrameWriter::game_channel(1, 1).record(4, net::u32_record(1)).record(20, name).bytes();
         // Cutting 10 of the name's 32 bytes leaves 22, which is the 6 of the initials and the 16
         // of the name text. The first byte is then set to the shortened size.
         f.resize(f.size() - 10);
         f[0] = static_cast<std::uint8_t>(f.size());
         return f;
       }(), 2},
      {"header only", FrameWriter::game_channel(1, 1).bytes(), 0},
      {"15 bytes", Bytes(15, 1), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(read_records(c.frame).size(), c.records) << c.name;
}

TEST(GameRecord, ALiveListCountIsCheckedAgainstTheBytesLeft) {
  // 0x40000001 handles would make 4 + 4n overflow 32 bits to 8.
  for (const std::uint32_t count : {0x40000001u, 0xFFFFFFFFu, 2u}) {
    EXPECT_FALSE(read_record(12, net::u32s_record(std::vector<std::uint32_t>{count, 5}))) << count;
  }
  // One handle needs 4 + 4 = 8 bytes, exactly what is there, so an exact fit must still read.
  EXPECT_TRUE(read_record(12, net::u32s_record(std::vector<std::uint32_t>{1, 5})));
}

}  // namespace
}  // namespace qel_game::network::protocol::protocol_test
