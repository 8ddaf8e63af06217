#include "engine/json_values.h"

#include <cstdint>
#include <vector>

namespace tovr {

using nlohmann::json;

json NameToJson(std::string_view name) {
  try {
    (void)json(name).dump();
    return name;
  } catch (const json::exception&) {
    return json::object({{"bytes", std::vector<std::uint8_t>(name.begin(), name.end())}});
  }
}

bool NameFromJson(const json& value, std::string& out) {
  if (value.is_string()) {
    out = value.get<std::string>();
    return true;
  }
  if (!value.is_object() || !value.contains("bytes") || !value["bytes"].is_array()) return false;
  out.clear();
  for (const json& byte : value["bytes"]) {
    if (!byte.is_number_unsigned() || byte.get<unsigned>() > 255) return false;
    out += static_cast<char>(byte.get<unsigned>());
  }
  return true;
}

bool IsHash(const json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace tovr
