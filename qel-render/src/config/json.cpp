/*
 * Parses JSON text into a Value tree that keeps each member of an object, and writes strings as
 * JSON literals. parse first refuses a byte-order mark and deep nesting, then lets nlohmann's
 * event parser drive TreeBuilder. Containers go on a stack when they open, and each finished value
 * is handed to put, which adds it to the container on top or, with none open, makes it the root.
 * Errors from nlohmann come back as empty results.
 */
#include "qel_render/config/json.hpp"

#include <nlohmann/json.hpp>

#include "qel_core/json_guard.hpp"

namespace qel_render::config::json {

namespace {

// Builds a Value tree from nlohmann's event parser, which reports duplicate
// keys instead of merging them.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // done_ tells a document that is just null from one that did not finish, since both leave root_
  // as Null. The tree is moved out, so this is good for one call.
  std::optional<Value> take() {
    if (!done_) return std::nullopt;
    return std::move(root_);
  }

  bool null() override { return put(Value{}); }
  bool boolean(bool v) override {
    Value value;
    value.type = Value::Type::Bool;
    value.boolean = v;
    return put(std::move(value));
  }
  // Non-negative integers are stored as Unsigned whichever event brings them: -0 arrives here as
  // 0.
  bool number_integer(number_integer_t v) override {
    Value value;
    if (v >= 0) {
      value.type = Value::Type::Unsigned;
      value.unsigned_value = static_cast<std::uint64_t>(v);
    } else {
      value.type = Value::Type::Signed;
      value.signed_value = v;
    }
    return put(std::move(value));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Value value;
    value.type = Value::Type::Unsigned;
    value.unsigned_value = v;
    return put(std::move(value));
  }
  // An integer too large for 64 bits comes through this event too, so it ends up as Float.
  bool number_float(number_float_t v, const string_t&) override {
    Value value;
    value.type = Value::Type::Float;
    value.float_value = v;
    return put(std::move(value));
  }
  bool string(string_t& v) override {
    Value value;
    value.type = Value::Type::String;
    value.string = std::move(v);
    return put(std::move(value));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Value::Type::Object); }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::Type::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool open(Value::Type type) {
    Value value;
    value.type = type;
    // The key is put by with the container, because keys read inside it overwrite pending_key_.
    stack_.push_back(Frame{std::move(pending_key_), std::move(value)});
    return true;
  }
  bool close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    // Restored before put, which files the finished container under pending_key_ when its parent
    // is an object.
    pending_key_ = std::move(frame.key);
    return put(std::move(frame.value));
  }
  bool put(Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      done_ = true;
      return true;
    }
    Value& parent = stack_.back().value;
    if (parent.type == Value::Type::Array)
      parent.items.push_back(std::move(value));
    else
      parent.members.push_back(Member{std::move(pending_key_), std::move(value)});
    return true;
  }

  struct Frame {
    std::string key;  // the key this container is stored under in its parent
    Value value;
  };
  std::vector<Frame> stack_;
  std::string pending_key_;
  Value root_;
  bool done_ = false;
};

}  // namespace

const Value* Value::find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

std::optional<Value> parse(std::string_view text) {
  // nlohmann skips a leading byte-order mark, so it has to be refused before parsing.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The tree built here is freed and copied recursively: nesting is bounded first.
  if (qel_core::json_guard::too_deep(text, qel_core::json_guard::MAX_DEPTH)) return std::nullopt;
  TreeBuilder builder;
  bool ok = false;
  try {
    // The last two arguments refuse text after the value and comments. A syntax error reaches
    // parse_error, whose false ends the parse with ok false.
    ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return builder.take();
}

std::optional<std::string> quote(std::string_view text) {
  try {
    // With its default error handling dump throws on invalid UTF-8.
    return nlohmann::json(std::string(text)).dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace qel_render::config::json
