#include "engine/json_values.h"

#include <cstdint>
#include <vector>

#include "engine/file_system.h"

namespace tovr {

using nlohmann::json;

json NameToJson(std::string_view name) {
#ifdef _WIN32
  // Names and texts are in the code page: JSON holds them as the characters they are there.
  std::string utf8;
  if (Utf8FromNarrow(name, utf8)) return utf8;
#else
  try {
    (void)json(name).dump();
    return name;
  } catch (const json::exception&) {
  }
#endif
  return json::object({{"bytes", std::vector<std::uint8_t>(name.begin(), name.end())}});
}

bool NameFromJson(const json& value, std::string& out) {
  if (value.is_string()) {
#ifdef _WIN32
    // A character the code page lacks becomes its stand-in, as in a listed name: shown as every
    // such name is, and never taken for the look-alike its UTF-8 bytes would be in the code page.
    // Only a string that is no UTF-8 at all (none that was parsed) holds no name.
    return NarrowFromUtf8(value.get_ref<const std::string&>(), out) || !out.empty();
#else
    out = value.get<std::string>();
    return true;
#endif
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
