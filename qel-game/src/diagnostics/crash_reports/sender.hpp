#pragma once

// Sending crash reports. At the start of a run, when the user allows it, one
// background pass goes through the crash-log folder: every crash log not
// reported yet is scrubbed of the user's home folder, turned into an envelope
// and uploaded by the system's curl program; each handled one gets a line in
// the folder's sent list, so that no crash log (and no failure of one
// release) is reported twice. The game never waits for the pass and shows
// nothing of it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_game::crash_reports {

inline constexpr std::string_view SENT_LIST = "crash-reports-sent.txt";

// The envelope store of a DSN "SCHEME://KEY@HOST/PROJECT" (a KEY written
// PUBLIC:SECRET counts with its public part). Only https counts, except for a
// service on this machine, which may be reached over plain http.
std::optional<std::string> endpoint_from(std::string_view dsn);

// The endpoint of this build's crash-report service; none unless the build set one.
std::optional<std::string> endpoint();

// Whether this build can send crash reports at all.
bool available();

// What tells a crash log's failure apart: its what-failed lines joined with
// spaces, without digits and tabs, at most 400 characters.
std::string fingerprint(std::string_view text);

// `text` with every occurrence of each of `home_folders` (also with its
// backslashes doubled, as a JSON text writes it) replaced by "~".
std::string scrub(std::string text, std::span<const std::string> home_folders);

// The user's home folders as the environment names them (USERPROFILE, HOME):
// those set, valid UTF-8 and at least 4 bytes long.
std::vector<std::string> home_folders();

struct SentEntry {
  std::string name;
  std::string release;
  std::string fingerprint;
  friend bool operator==(const SentEntry&, const SentEntry&) = default;
};

// The entries of a sent list; lines with fewer than three fields are left out.
std::vector<SentEntry> parse_sent_list(std::string_view text);

// The upload of one envelope: the service's HTTP status, or why there is none.
using Upload =
    std::function<std::expected<std::uint16_t, std::string>(std::string_view url, std::string_view envelope)>;

// Uploads with the system's curl, which reports the status it received.
std::expected<std::uint16_t, std::string> upload_with_curl(std::string_view url, std::string_view envelope);

// Whether a status means the service has dealt with the report: 200, and
// every refusal of the report itself. Throttling (429), a refused key (401,
// 403, 407) and every other status leave it to be sent again later.
bool delivered(std::uint16_t status);

struct PassOptions {
  std::filesystem::path folder;  // the crash-log folder
  std::string url;
  Upload upload = upload_with_curl;
  std::vector<std::string> home_folders;
};

// One sending pass, oldest crash log first. An error ends it; whatever is
// left goes with the next run's pass.
std::expected<void, std::string> send_pass(const PassOptions& options);

// Starts one pass on a thread of its own ("crash-reports"), which is never
// waited for; a thread that cannot be started sends nothing.
void send_in_background(std::filesystem::path folder, std::string url);

}  // namespace qel_game::crash_reports
