// The settings file's text form, read into a record and written from one: apart from the file's
// loading and saving so that it builds with the support library alone (the fuzz target needs no
// more).
#include <array>
#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "support/utf8.h"

namespace core {
namespace {

using json = nlohmann::json;

// Reads the settings value event by event, so that a known key given twice is seen.
class ConfigReader : public nlohmann::json_sax<json> {
 public:
  enum class Top { None, Object, Array, Other };

  bool null() override { return field(Kind::Null); }
  bool boolean(bool v) override {
    bool_value_ = v;
    return field(Kind::Bool);
  }
  bool number_integer(number_integer_t) override { return field(Kind::Other); }
  bool number_unsigned(number_unsigned_t) override { return field(Kind::Other); }
  bool number_float(number_float_t, const string_t&) override { return field(Kind::Other); }
  bool string(string_t& v) override {
    string_value_ = v;
    return field(Kind::String);
  }
  bool binary(binary_t&) override { return field(Kind::Other); }
  bool start_object(std::size_t) override { return open(Top::Object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Top::Array); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    target_ = -1;
    for (int i = 0; i < 5; ++i)
      if (k == kKeys[i]) target_ = i;
    if (target_ >= 0 && seen_[target_]) return fail();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

  bool bad() const { return bad_; }
  Top top() const { return top_; }
  AgentConfig config() const { return config_; }

 private:
  enum class Kind { Null, Bool, String, Other };
  static constexpr std::array<const char*, 5> kKeys = {"server_url", "device_key", "agent_enabled", "device_name",
                                                       "autostart"};
  static constexpr std::array<Kind, 5> kKinds = {Kind::String, Kind::String, Kind::Bool, Kind::String, Kind::Bool};

  bool fail() {
    bad_ = true;
    return false;
  }

  // The field that a value at depth 1 belongs to: the key before it, or the array position.
  int take_target() {
    if (top_ == Top::Array) {
      const int index = static_cast<int>(next_index_++);
      return index;
    }
    return target_;
  }

  bool field(Kind kind) {
    if (depth_ == 0) {
      top_ = Top::Other;
      return true;
    }
    if (depth_ != 1) return true;  // inside a value of an unknown key
    const int target = take_target();
    if (top_ == Top::Array && target >= 5) return fail();
    if (target < 0) return true;
    if (kind != kKinds[target]) return fail();
    seen_[target] = true;
    switch (target) {
      case 0: config_.server_url = string_value_; break;
      case 1: config_.device_key = string_value_; break;
      case 2: config_.agent_enabled = bool_value_; break;
      case 3: config_.device_name = string_value_; break;
      case 4: config_.autostart = bool_value_; break;
    }
    return true;
  }

  bool open(Top kind) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (depth_ == 1) {
      const int target = take_target();
      if (top_ == Top::Array) return fail();  // every field is a text or a boolean
      if (target >= 0) return fail();
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  Top top_ = Top::None;
  int target_ = -1;
  std::size_t next_index_ = 0;
  std::array<bool, 5> seen_{};
  bool bad_ = false;
  bool bool_value_ = false;
  std::string string_value_;
  AgentConfig config_;
};

std::string json_text(const std::string& s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

AgentConfig parse_config(std::string_view text) {
  // A byte-order mark is not JSON white space.
  if (!support::is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return {};
  ConfigReader reader;
  const bool ok = json::sax_parse(text, &reader, json::input_format_t::json, true);
  if (!ok || reader.bad()) return {};
  if (reader.top() != ConfigReader::Top::Object && reader.top() != ConfigReader::Top::Array) return {};
  return reader.config();
}

std::string format_config(const AgentConfig& c, const std::string& stored_key) {
  return "{\n  \"server_url\": " + json_text(c.server_url) + ",\n  \"device_key\": " + json_text(stored_key) +
         ",\n  \"agent_enabled\": " + (c.agent_enabled ? "true" : "false") +
         ",\n  \"device_name\": " + json_text(c.device_name) +
         ",\n  \"autostart\": " + (c.autostart ? "true" : "false") + "\n}";
}

}  // namespace core
