#pragma once

// A crash report: one crash log turned into a Sentry envelope. The event
// carries the failure, the release and a few tags; the crash log rides along
// as an attachment, and so does the recorded run it names (its replay, the
// settings and saves it started from, its start state), so that the crash can
// be played again. Also the small readers that take values back out of a
// crash log's text.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_game::crash_reports {

// The release when the crash log names none that reads as a version.
inline constexpr std::string_view DEFAULT_RELEASE = "0.9.0";

// The rest of the first line that begins with `label` once its leading white
// space is removed.
std::optional<std::string_view> field(std::string_view text, std::string_view label);

// The version at the end of the "Executable: " line.
std::string release(std::string_view text);

// The lines of the "What failed" section, trimmed.
std::vector<std::string_view> failure(std::string_view text);

// The level of the noted game state, or "none".
std::string world(std::string_view text);

// The run's replay as the "Replay: " line of the "The run:" section names it.
std::optional<std::filesystem::path> replay_path(std::string_view text);

// 32 lower-case hexadecimal digits that depend only on the name and the text.
std::string event_id(std::string_view name, std::string_view text);

// The header of an attachment item, without its length.
nlohmann::json attachment(std::string_view file_name, std::string_view content_type);

// One gzip member made at the highest compression level, without a name or a time.
std::string gzip(std::string_view bytes);

// The envelope of one crash log: `name` its file name, `text` its scrubbed
// content, `timestamp` its modification time in seconds since 1970 and
// `fingerprint` what tells its failure apart. The recorded run is attached
// only when its replay lies in `crash_log_folder` or in that folder's
// "replays", and only the files that lie within `crash_log_folder`.
std::string envelope(std::string_view name, std::string_view text, std::uint64_t timestamp,
                     std::string_view fingerprint, const std::filesystem::path& crash_log_folder);

}  // namespace qel_game::crash_reports
