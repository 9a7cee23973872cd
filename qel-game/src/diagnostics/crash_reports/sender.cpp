#include "qel_game/diagnostics/crash_reports/sender.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "qel_core/utf8.hpp"
#include "qel_game/diagnostics/crash_reports/crash_text.hpp"
#include "qel_game/diagnostics/crash_reports/envelope.hpp"
#include "qel_render/platform/atomic_file.hpp"
#include "qel_render/platform/child_process.hpp"
#include "qel_render/platform/thread.hpp"

#ifndef QEL_CRASH_REPORT_DSN
#define QEL_CRASH_REPORT_DSN ""
#endif

namespace qel_game::crash_reports {

namespace fs = std::filesystem;

namespace {

// A build carries the service's public key only: whoever holds the program
// holds whatever is built into it.
constexpr bool holds_secret_key(std::string_view dsn) {
  const auto scheme_end = dsn.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view rest = dsn.substr(scheme_end + 3);
  const auto at = rest.find('@');
  return at != std::string_view::npos && rest.substr(0, at).find(':') != std::string_view::npos;
}

constexpr std::string_view BUILD_DSN = QEL_CRASH_REPORT_DSN;
static_assert(!holds_secret_key(BUILD_DSN), "the crash-report DSN of a build must not hold the secret key");

constexpr std::string_view CRASH_LOG_PREFIX = "qel-crash-log-";
constexpr std::string_view CRASH_LOG_SUFFIX = ".txt";
constexpr std::size_t FINGERPRINT_CHARACTERS = 400;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The host of HOST (which may carry a port and a path prefix) is this machine.
bool loopback_host(std::string_view host) {
  host = host.substr(0, host.find('/'));
  if (host.starts_with('[')) return host.substr(0, host.find(']') + 1) == "[::1]";
  const std::string name = lower(host.substr(0, host.find(':')));
  const bool numeric = std::ranges::all_of(name, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  return name == "localhost" || (name.starts_with("127.") && numeric);
}

bool candidate_name(std::string_view name) {
  return qel_core::is_utf8(name) && name.starts_with(CRASH_LOG_PREFIX) && name.ends_with(CRASH_LOG_SUFFIX) &&
         name.size() >= CRASH_LOG_PREFIX.size() &&
         // The name becomes a field of the sent list.
         name.find_first_of("\t\r\n") == std::string_view::npos;
}

std::optional<std::uint16_t> parse_status(std::string_view text) {
  text = trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint16_t status = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), status);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return status;
}

std::uint64_t modified_seconds(const fs::path& file) {
  std::error_code error;
  const auto time = fs::last_write_time(file, error);
  if (error) return 0;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(time).time_since_epoch());
  return seconds.count() > 0 ? static_cast<std::uint64_t>(seconds.count()) : 0;
}

struct Candidate {
  std::uint64_t modified = 0;
  fs::path path;
  std::string name;
};

std::expected<std::vector<Candidate>, std::string> candidates(const fs::path& folder, std::span<const SentEntry> sent) {
  std::vector<Candidate> found;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::unexpected(error.message());
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::unexpected(error.message());
    const std::string name = it->path().filename().string();
    std::error_code kind_error;
    // A link is not a crash log the game wrote.
    if (!candidate_name(name) || !it->is_regular_file(kind_error) || it->is_symlink(kind_error)) continue;
    if (std::ranges::any_of(sent, [&](const SentEntry& entry) { return entry.name == name; })) continue;
    found.push_back({modified_seconds(it->path()), it->path(), name});
  }
  std::ranges::sort(found, [](const Candidate& a, const Candidate& b) {
    return std::tie(a.modified, a.path) < std::tie(b.modified, b.path);
  });
  return found;
}

bool record(const fs::path& sent_list, const SentEntry& entry) {
  std::ofstream out(sent_list, std::ios::binary | std::ios::app);
  out << entry.name << '\t' << entry.release << '\t' << entry.fingerprint << '\n';
  out.close();
  return !out.fail();
}

}  // namespace

std::optional<std::string> endpoint_from(std::string_view dsn) {
  dsn = trim(dsn);
  const auto scheme_end = dsn.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(dsn.substr(0, scheme_end));
  const std::string_view rest = dsn.substr(scheme_end + 3);
  const auto at = rest.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view key_part = rest.substr(0, at);
  const std::string_view key = key_part.substr(0, key_part.find(':'));
  std::string_view host_and_project = rest.substr(at + 1);
  while (host_and_project.ends_with('/')) host_and_project.remove_suffix(1);
  const auto slash = host_and_project.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = host_and_project.substr(0, slash);
  const std::string_view project = host_and_project.substr(slash + 1);
  if (key.empty() || host.empty() || project.empty()) return std::nullopt;
  if (scheme != "https" && !(scheme == "http" && loopback_host(host))) return std::nullopt;
  return scheme + "://" + std::string(host) + "/api/" + std::string(project) +
         "/envelope/?sentry_key=" + std::string(key) + "&sentry_version=7";
}

std::optional<std::string> endpoint() { return endpoint_from(BUILD_DSN); }

bool available() { return endpoint().has_value(); }

std::string fingerprint(std::string_view text) {
  const std::string joined = join(failure(text), " ");
  std::string out;
  std::size_t characters = 0;
  for (const char c : joined) {
    if ((c >= '0' && c <= '9') || c == '\t') continue;
    const bool starts_character = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (starts_character && ++characters > FINGERPRINT_CHARACTERS) break;
    out += c;
  }
  return out;
}

std::string scrub(std::string text, std::span<const std::string> home_folders) {
  std::vector<std::string> folders(home_folders.begin(), home_folders.end());
  // A folder inside another is replaced before the other takes its start.
  std::ranges::sort(folders, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  const auto replace_all = [&](const std::string& from) {
    if (from.empty()) return;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
      text.replace(at, from.size(), "~");
  };
  for (const std::string& folder : folders) {
    if (folder.size() < 4) continue;
    std::string doubled;
    for (const char c : folder) {
      doubled += c;
      if (c == '\\') doubled += '\\';
    }
    replace_all(doubled);
    replace_all(folder);
  }
  return text;
}

std::vector<std::string> home_folders() {
  std::vector<std::string> folders;
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    const std::string_view text(value);
    if (text.size() >= 4 && qel_core::is_utf8(text)) folders.emplace_back(text);
  }
  return folders;
}

std::vector<SentEntry> parse_sent_list(std::string_view text) {
  std::vector<SentEntry> entries;
  for (const std::string_view line : lines_of(text)) {
    const auto first = line.find('\t');
    if (first == std::string_view::npos) continue;
    const auto second = line.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view third = line.substr(second + 1);
    entries.push_back({std::string(line.substr(0, first)), std::string(line.substr(first + 1, second - first - 1)),
                       std::string(third.substr(0, third.find('\t')))});
  }
  return entries;
}

std::expected<std::uint16_t, std::string> upload_with_curl(std::string_view url, std::string_view envelope) {
  const auto curl = qel_render::platform::child_process::system_program("curl");
  if (!curl) return std::unexpected("curl is not installed");
  const std::string args[] = {"-sS",
                              "--max-time",
                              "300",
                              "-o",
                              "/dev/null",
                              "-w",
                              "%{http_code}",
                              "-H",
                              "Content-Type: application/x-sentry-envelope",
                              "--data-binary",
                              "@-",
                              std::string(url)};
  auto output = qel_render::platform::child_process::run(*curl, args, envelope);
  if (!output) return std::unexpected(output.error().message());
  const auto status = parse_status(qel_core::utf8_lossy(*output));
  if (!status) return std::unexpected("curl gave no status");
  return *status;
}

bool delivered(std::uint16_t status) {
  if (status == 200) return true;
  if (status < 400 || status > 499) return false;
  return status != 429 && status != 401 && status != 403 && status != 407;
}

std::expected<void, std::string> send_pass(const PassOptions& options) {
  const fs::path sent_list = options.folder / SENT_LIST;
  std::vector<SentEntry> sent;
  if (auto text = qel_render::platform::atomic_file::read_whole(sent_list); text && qel_core::is_utf8(*text)) {
    sent = parse_sent_list(*text);
  }
  auto found = candidates(options.folder, sent);
  if (!found) return std::unexpected(std::move(found.error()));

  for (const Candidate& candidate : *found) {
    auto content = qel_render::platform::atomic_file::read_whole(candidate.path);
    // One crash log that cannot be read must not hold back the others.
    if (!content || !qel_core::is_utf8(*content)) continue;
    const std::string text = scrub(std::move(*content), options.home_folders);
    SentEntry entry{candidate.name, release(text), fingerprint(text)};
    const bool known = std::ranges::any_of(
        sent, [&](const SentEntry& e) { return e.release == entry.release && e.fingerprint == entry.fingerprint; });
    if (!known) {
      const std::string bytes = envelope(candidate.name, text, candidate.modified, entry.fingerprint, options.folder);
      auto status = options.upload(options.url, bytes);
      if (!status) return std::unexpected(std::move(status.error()));
      if (!delivered(*status)) return std::unexpected("the service answered " + std::to_string(*status));
    }
    if (!record(sent_list, entry)) return std::unexpected("the sent list cannot be written");
    sent.push_back(std::move(entry));
  }
  return {};
}

void send_in_background(fs::path folder, std::string url) {
  try {
    std::thread([folder = std::move(folder), url = std::move(url)] {
      qel_render::platform::thread::set_current_name("crash-reports");
      (void)send_pass({folder, url, upload_with_curl, home_folders()});
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no reports this run; the next run tries again.
  }
}

}  // namespace qel_game::crash_reports
