/*
 * Reads a JSON text into the list of its top-level members by listening to parser events instead
 * of building a document, which would merge repeated keys. top_level_members runs the parser over
 * a MemberCollector, which tracks the nesting depth and records values only at depth 1. The first
 * fault stops the parse and leaves its description in `error`.
 */
#include "qel_game/launcher/top_level_json.hpp"

#include "qel_game/setup/validation/json_text.hpp"

namespace qel_game::launcher {

namespace {

using nlohmann::json;

// For {"a":1,"a":[2]} it collects a=1 and then a=[], since the 2 arrives at depth 2 and is passed
// over.
class MemberCollector final : public nlohmann::json_sax<json> {
 public:
  std::vector<TopLevelMember> members;
  std::string error;

  bool null() override { return value(json(nullptr)); }
  bool boolean(bool v) override { return value(json(v)); }
  bool number_integer(number_integer_t v) override { return value(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(json(v)); }
  bool string(string_t& v) override { return value(json(std::move(v))); }
  bool binary(binary_t&) override { return value(json()); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = setup::validation::json_error_text(e.what());
    return false;
  }

 private:
  bool value(json v) {
    // A scalar at depth 0 is the whole text, so 5 or null is refused here.
    if (depth_ == 0) return not_an_object(v);
    if (depth_ == 1) members.push_back({std::move(key_), std::move(v)});
    return true;
  }
  bool open(json container) {
    if (depth_ == 0 && !container.is_object()) return not_an_object(container);
    if (depth_ == 1) members.push_back({std::move(key_), std::move(container)});
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool not_an_object(const json& v) {
    error = std::string("invalid type: ") + v.type_name() + ", expected an object";
    return false;
  }

  std::size_t depth_ = 0;
  std::string key_;
};

}  // namespace

std::expected<std::vector<TopLevelMember>, std::string> top_level_members(std::string_view text) {
  // Checked by hand because the parser itself skips a leading mark.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("a byte-order mark precedes the value"));
  MemberCollector collector;
  bool ok = false;
  try {
    // The last two arguments refuse trailing text and comments.
    ok = json::sax_parse(text, &collector, json::input_format_t::json, true, false);
  } catch (const json::exception& e) {
    return std::unexpected(setup::validation::json_error_text(e.what()));
  }
  if (!ok) return std::unexpected(collector.error.empty() ? std::string("invalid JSON") : collector.error);
  return std::move(collector.members);
}

}  // namespace qel_game::launcher
