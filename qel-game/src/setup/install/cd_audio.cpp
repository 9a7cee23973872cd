/*
 * Turns CD audio tracks into WAV files and merges them into an existing installation.
 * `extract_music` settles any interrupted commit, opens a stage, lets `stage_music` fill it and
 * hands the result to `commit_stage`, so the installation's own files stay untouched while tracks
 * are being read. `stage_music` calls `write_track` once per track and turns a failure into a
 * warning, while errors from settling, staging, the manifest or the commit end the whole run. Each
 * written file is hashed twice, once from memory and once read back, and only a match earns a
 * manifest entry.
 */
#include "qel_game/setup/install/cd_audio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>

#include "qel_core/utf8.hpp"
#include "qel_game/setup/install/commit.hpp"
#include "qel_game/setup/install/commit_journal.hpp"
#include "qel_game/setup/install/stage.hpp"
#include "qel_game/setup/setup.hpp"
#include "qel_game/setup/validation/digest.hpp"
#include "qel_render/platform/file_ops.hpp"
#include "qel_render/platform/read_handle.hpp"

namespace qel_game::setup::install {

namespace {

namespace fs = std::filesystem;
namespace file_ops = qel_render::platform::file_ops;
using qel_render::platform::read_handle::ReadHandle;

constexpr std::uint64_t kChunkBytes = 32 * kCdSectorBytes;  // 75,264
constexpr std::uint64_t kWavHeaderBytes = 44;
// The largest sector number or count whose byte value still fits 64 bits. Both the track length
// and its start are compared with this before they are multiplied.
constexpr std::uint64_t kMaxSectors = std::numeric_limits<std::uint64_t>::max() / kCdSectorBytes;
// The RIFF length field holds the data length plus 36, so the data must stop 36 bytes short of the
// 32-bit maximum, at 4,294,967,259.
constexpr std::uint64_t kMaxWavData = std::numeric_limits<std::uint32_t>::max() - 36;

void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Shifts out the lowest byte first, so the result is little-endian whatever the host's byte order:
// 176400 (0x0002B110) becomes 10 B1 02 00.
void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string read_failure(std::uint8_t number, const std::string& error) {
  return fmt::format("Truncated CD track {}: {}", number, error);
}

// Writes one track as a WAV file at `path`; its size and digest text as read
// back, or the reason it could not be written.
std::expected<FileDigest, std::string> write_track(const disc::AudioTrack& track, const Path& path) {
  // `end_sector` is exclusive, so equal bounds give an empty track. An end just below the start
  // wraps to a huge count, which the next check rejects.
  const std::uint64_t sectors = track.end_sector - track.first_sector;
  if (sectors > kMaxSectors) return std::unexpected(std::string("CD audio size overflow"));
  const std::uint64_t data_length = sectors * kCdSectorBytes;
  // This also makes the later narrowing of `data_length` to 32 bits lossless.
  if (data_length > kMaxWavData) return std::unexpected(std::string("CD track exceeds WAV's 32-bit length limit"));

  // The source is opened before the WAV is created, so a missing image produces no output file.
  auto source = ReadHandle::open(track.file);
  if (!source) return std::unexpected(source.error().message());
  if (track.first_sector > kMaxSectors)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument).message());
  const std::uint64_t offset = track.first_sector * kCdSectorBytes;
  source->expect_sequential();

  auto wav = file_ops::WriteHandle::create(path);
  if (!wav) return std::unexpected(wav.error().message());
  const auto header = wav_header(static_cast<std::uint32_t>(data_length));
  if (auto written = wav->write(header); !written) return std::unexpected(written.error().message());
  // The digest starts with the header because it is later compared with a hash of the whole file,
  // not of the samples alone.
  validation::Sha256 hasher;
  hasher.update(header);

  // The buffer is no larger than the track needs, and one byte long for an empty track, whose loop
  // never runs. A track of 40 sectors (94,080 bytes) takes two passes, of 75,264 and 18,816 bytes.
  std::vector<std::uint8_t> chunk(std::min(kChunkBytes, std::max<std::uint64_t>(data_length, 1)));
  for (std::uint64_t done = 0; done < data_length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), data_length - done));
    const std::span<std::uint8_t> piece(chunk.data(), want);
    auto got = source->read_at(offset + done, piece);
    if (!got) return std::unexpected(read_failure(track.number, got.error().message()));
    // A short read counts as a failure, so a track is never padded or cut to what the image still
    // holds.
    if (*got < want) return std::unexpected(read_failure(track.number, "the image ends before the track does"));
    if (auto written = wav->write(piece); !written) return std::unexpected(written.error().message());
    hasher.update(piece);
    done += want;
  }
  // Sync and close come before the read-back, so their errors are reported and the file is
  // complete when it is hashed.
  if (auto synced = wav->sync(); !synced) return std::unexpected(synced.error().message());
  if (auto closed = wav->close(); !closed) return std::unexpected(closed.error().message());

  auto found = hash_file(path);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->bytes != kWavHeaderBytes + data_length || found->sha256 != hasher.finish())
    return std::unexpected(fmt::format("CD track {} source/destination checksum mismatch", track.number));
  return std::move(*found);
}

// The installation as it stands, when music extraction ends without a commit.
SetupOutcome unchanged(const Path& root, std::vector<std::string> notes) {
  return SetupOutcome{root, validation::validate_installation(root), std::move(notes), std::nullopt, 0};
}

}  // namespace

std::array<std::uint8_t, 44> wav_header(std::uint32_t data_length) {
  std::array<std::uint8_t, 44> h{};
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF length leaves out its own tag and length field, 8 bytes, so the other 36 header bytes
  // are added. The sum wraps if `data_length` exceeds `kMaxWavData`; `write_track` checks that
  // first.
  put_u32(h.data() + 4, data_length + 36);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, 1);  // PCM
  put_u16(h.data() + 22, 2);  // channels
  put_u32(h.data() + 24, 44100);
  put_u32(h.data() + 28, 176400);  // bytes per second
  put_u16(h.data() + 32, 4);       // bytes per sample frame
  put_u16(h.data() + 34, 16);      // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, data_length);
  return h;
}

std::string staged_track_name(std::uint8_t number) { return fmt::format("cdaudio/track{:02}.wav", number); }

std::vector<std::string> stage_music(const std::vector<disc::AudioTrack>& tracks, const Path& stage,
                                     std::vector<validation::ManifestFile>& entries, std::uint64_t& step,
                                     std::uint64_t total, const ProgressSink& sink) {
  // `entries` may already hold other files, so success is judged by growth, not by whether the
  // list is empty.
  const std::size_t entries_before = entries.size();
  std::vector<std::string> warnings;
  std::error_code ec;
  fs::create_directories(stage / "cdaudio", ec);
  if (ec) return {"Music disabled: cannot prepare audio directory: " + ec.message()};

  for (const disc::AudioTrack& track : tracks) {
    const std::string name = staged_track_name(track.number);
    const Path path = staged_path(stage, name);
    progress(sink, "Extracting CD audio", fmt::format("CD track {:02}", track.number), step, total);
    auto written = write_track(track, path);
    if (written) {
      entries.push_back({name, written->bytes, std::move(written->sha256)});
    } else {
      // A failed track may have left a partial file. Removing it keeps it out of the stage; a file
      // that was never created is no error here, and `ec` is deliberately not examined.
      fs::remove(path, ec);
      warnings.push_back(fmt::format("CD track {:02} unavailable: {}", track.number, written.error()));
    }
    ++step;
  }
  if (entries.size() == entries_before) warnings.emplace_back("Music disabled: no CD audio tracks could be extracted");
  return warnings;
}

std::expected<SetupOutcome, std::string> extract_music(const disc::DiscImage& image, const Path& folder,
                                                       const ProgressSink& sink) {
  // Settling comes first, so that the manifest and validation below see the installation after any
  // earlier commit has been dealt with.
  auto settled = settle_interrupted_commit(folder);
  if (!settled) return std::unexpected(std::move(settled.error()));
  auto staged = stage_at(folder);
  if (!staged) return std::unexpected(std::move(staged.error()));
  // A reference into `staged`, which therefore has to live until the function returns.
  const Path& root = staged->root;

  std::vector<std::string> notes;
  if (*settled) notes.push_back(std::move(**settled));
  notes.insert(notes.end(), image.notes.begin(), image.notes.end());
  if (image.audio_tracks.empty()) {
    notes.emplace_back("Music disabled: no usable audio tracks are available in this image");
    return unchanged(root, std::move(notes));
  }

  std::vector<validation::ManifestFile> entries;
  std::uint64_t step = 0;
  const std::uint64_t total = image.audio_tracks.size();
  auto warnings = stage_music(image.audio_tracks, staged->stage.path(), entries, step, total, sink);
  notes.insert(notes.end(), std::make_move_iterator(warnings.begin()), std::make_move_iterator(warnings.end()));
  // With no track written the manifest is not touched either; the warnings still reach the caller
  // as notes of a successful outcome.
  if (entries.empty()) return unchanged(root, std::move(notes));

  const std::string source = qel_core::utf8_lossy(image.image_path.native());
  auto manifest = validation::manifest_to_update(root, source);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  validation::update_manifest(*manifest, std::move(entries), source);

  auto committed = commit_stage(root, staged->stage.path(), staged->id, std::move(*manifest), sink);
  if (!committed) return std::unexpected(std::move(committed.error()));
  // The commit reports its own totals, so this last report goes back to the number of tracks.
  progress(sink, "Complete", "CD audio extracted and verified", total, total);
  return setup_outcome(root, std::move(*committed), std::move(notes));
}

}  // namespace qel_game::setup::install
