/*
 * Checks a command's JSON arguments against its CommandSpec and keeps them in an ArgList, with
 * error texts in the JSON reader's wording. read_args walks spec.args in order, stops at the first
 * fault, stores null for an absent or null optional argument and rejects path values holding a
 * NUL. The ArgList accessors read by position and rely on read_args having checked each type.
 * find_command looks a name up in a command table.
 */
#include <errno.h>

#include <algorithm>
#include <string>

#include "core/commands.h"
#include "platform/system_error.h"

namespace vermole {
namespace {

using nlohmann::json;

// What the JSON reader says it found, in the form "integer `5`", "string \"x\"", "map".
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      // dump gives the number's own text: integer `5`.
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      // dump adds the quotes and escapes: string "x".
      return "string " + v.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string mismatch(const json& v, const char* expected) {
  return json_type_mismatch(v, expected);
}

// The reader's description of why `v` is not a value of `type`, or empty when it is.
std::string check(const json& v, ArgType type) {
  // Text and OptionalText share one check; a null optional never reaches it.
  switch (type) {
    case ArgType::Text:
    case ArgType::OptionalText:
      return v.is_string() ? "" : mismatch(v, "a string");
    case ArgType::Boolean:
      return v.is_boolean() ? "" : mismatch(v, "a boolean");
    case ArgType::OptionalTextMap:
      if (!v.is_object()) return mismatch(v, "a map");
      // Any value that is not a string, null included, is refused.
      for (const auto& [k, item] : v.items()) {
        if (!item.is_string()) return mismatch(item, "a string");
      }
      return "";
    case ArgType::AiRequest: {
      if (!v.is_object()) return mismatch(v, "struct AiRequest");
      // action is checked before code; the first fault is reported, and message may be absent,
      // null or a string.
      for (const char* field : {"action", "code"}) {
        auto it = v.find(field);
        if (it == v.end()) return std::string("missing field `") + field + "`";
        if (!it->is_string()) return mismatch(*it, "a string");
      }
      auto m = v.find("message");
      if (m != v.end() && !m->is_null() && !m->is_string()) return mismatch(*m, "a string");
      return "";
    }
  }
  // Reached only for an ArgType value outside the cases above.
  return "unknown argument type";
}

bool is_optional(ArgType t) { return t == ArgType::OptionalText || t == ArgType::OptionalTextMap; }

}  // namespace

std::string json_value_text(const json& v) { return describe(v); }

std::string json_type_mismatch(const json& v, const char* expected) {
  return "invalid type: " + describe(v) + ", expected " + expected;
}

// Exact, case-sensitive match of the keys whose string values name files or folders.
bool is_path_key(std::string_view key) {
  static constexpr std::string_view kPathKeys[] = {
      "path",     "filePath",   "workFolder", "workingDir",  "sourcePath",
      "destPath", "destFolder", "oldPath",    "defaultPath",
  };
  return std::find(std::begin(kPathKeys), std::end(kPathKeys), key) != std::end(kPathKeys);
}

Status check_path_text(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return error(platform::system_error_text(EINVAL));
  return ok();
}

Result<ArgList> read_args(const CommandSpec& spec, const json& args) {
  std::vector<json> values;
  values.reserve(spec.args.size());
  const std::string cmd = spec.name;
  for (const ArgSpec& a : spec.args) {
    // Every fault of this argument is prefixed with the key and the command.
    const std::string head =
        "invalid args `" + std::string(a.key) + "` for command `" + cmd + "`: ";
    const json* v = nullptr;
    // An arguments value that is not an object has no keys at all.
    if (args.is_object()) {
      auto it = args.find(a.key);
      if (it != args.end()) v = &*it;
    }
    if (is_optional(a.type) && (v == nullptr || v->is_null())) {
      values.emplace_back(nullptr);
      continue;
    }
    // For a missing "path" of command "read": "invalid args `path` for command `read`: command
    // read missing required key path".
    if (v == nullptr) return error(head + "command " + cmd + " missing required key " + a.key);
    if (std::string why = check(*v, a.type); !why.empty()) return error(head + why);
    // The system would take such a path cut at the NUL, and act on another file.
    if (v->is_string() && is_path_key(a.key)) {
      if (Status s = check_path_text(v->get_ref<const std::string&>()); !s)
        return error(s.error_text());
    }
    values.push_back(*v);
  }
  // Values stay in spec order, so index i matches spec.args[i].
  return ArgList(std::move(values));
}

std::optional<std::string> ArgList::optional_text(size_t i) const {
  // at throws std::out_of_range for an index beyond the spec's arguments.
  const auto& v = values_.at(i);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<TextMap> ArgList::optional_text_map(size_t i) const {
  const auto& v = values_.at(i);
  if (v.is_null()) return std::nullopt;
  TextMap m;
  for (const auto& [k, item] : v.items()) m.emplace(k, item.get<std::string>());
  return m;
}

ai::AiRequest ArgList::ai_request(size_t i) const {
  const auto& v = values_.at(i);
  // message stays unset unless it is a string.
  ai::AiRequest r{v.at("action").get<std::string>(), v.at("code").get<std::string>(), {}};
  auto m = v.find("message");
  if (m != v.end() && m->is_string()) r.message = m->get<std::string>();
  return r;
}

// The first entry with an equal name wins; null when none matches.
const CommandSpec* find_command(const CommandTable& table, std::string_view name) {
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const CommandSpec& c) { return name == c.name; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace vermole
