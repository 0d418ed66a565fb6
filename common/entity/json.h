#pragma once

// JSON form of the shared records. Every record lists its fields once, in declaration order, with
// its field name (used by config.toml) and its JSON key (used everywhere else):
//
//   template <class Self, class V> static void Fields(Self& self, V&& v) {
//     v("TNum", "tNum", self.TNum);
//     ...
//   }
//
// Writing puts every key, in that order. Reading is forgiving, as peers and hand-edited files are:
// a value of the wrong type leaves its field empty and the other fields are still read; a payload that
// is not JSON at all gives an empty record.

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/entity/time.h"

namespace volara::entity {

using Json = nlohmann::ordered_json;

template <class T>
concept Record = requires {
  T::kIsRecord;
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
Json ToJson(const T& value);

template <class T>
void ReadJson(const Json& j, T& out);

namespace detail {

template <class T>
Json ValueToJson(const T& v) {
  if constexpr (Record<T>) {
    Json j = Json::object();
    // Keys are unique by construction, so they are appended without the ordered map's linear lookup.
    auto& obj = j.get_ref<Json::object_t&>();
    T::Fields(v, [&obj](const char*, const char* key, const auto& field) {
      obj.Json::object_t::Container::emplace_back(key, ValueToJson(field));
    });
    return j;
  } else if constexpr (IsVector<T>::value) {
    Json j = Json::array();
    for (const auto& e : v) j.push_back(ValueToJson(e));
    return j;
  } else if constexpr (std::is_same_v<T, Time>) {
    return v.Format();
  } else if constexpr (std::is_same_v<T, bool>) {
    return v;
  } else if constexpr (std::is_integral_v<T>) {
    return v;
  } else {
    static_assert(std::is_same_v<T, std::string>, "unsupported record field type");
    return v;
  }
}

template <class T>
void ValueFromJson(const Json& j, T& out) {
  if constexpr (Record<T>) {
    if (!j.is_object()) return;
    // Peers write the keys in declaration order, so the next key is tried first; any other order
    // still reads correctly through the lookup.
    auto next = j.begin();
    T::Fields(out, [&j, &next](const char*, const char* key, auto& field) {
      auto it = (next != j.end() && next.key() == key) ? next : j.find(key);
      if (it == j.end()) return;
      ValueFromJson(*it, field);
      next = std::next(it);
    });
  } else if constexpr (IsVector<T>::value) {
    out.clear();
    if (!j.is_array()) return;  // null (a list never filled) reads as empty
    out.reserve(j.size());
    for (const auto& e : j) {
      typename T::value_type item{};
      ValueFromJson(e, item);
      out.push_back(std::move(item));
    }
  } else if constexpr (std::is_same_v<T, Time>) {
    if (j.is_string()) {
      if (auto t = Time::Parse(j.get_ref<const std::string&>())) out = *t;
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (j.is_boolean()) out = j.get<bool>();
  } else if constexpr (std::is_unsigned_v<T>) {
    if (j.is_number_unsigned() && j.get<uint64_t>() <= std::numeric_limits<T>::max()) out = j.get<T>();
  } else if constexpr (std::is_integral_v<T>) {
    // A number outside the field's range is a wrong value, not one to wrap around.
    if (j.is_number_unsigned()) {
      if (j.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max()))
        out = static_cast<T>(j.get<uint64_t>());
    } else if (j.is_number_integer()) {
      int64_t v = j.get<int64_t>();
      if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) out = static_cast<T>(v);
    }
  } else {
    if (j.is_string()) out = j.get<std::string>();
  }
}

}  // namespace detail

template <class T>
Json ToJson(const T& value) {
  return detail::ValueToJson(value);
}

template <class T>
void ReadJson(const Json& j, T& out) {
  detail::ValueFromJson(j, out);
}

template <class T>
T FromJson(const Json& j) {
  T out{};
  detail::ValueFromJson(j, out);
  return out;
}

template <class T>
std::string Encode(const T& value) {
  return ToJson(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Parses text into a record. Returns false (and leaves an empty record) when the text is not JSON.
template <class T>
bool Decode(std::string_view text, T& out) {
  out = T{};
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return false;
  detail::ValueFromJson(j, out);
  return true;
}

template <class T>
T Decode(std::string_view text) {
  T out{};
  Decode(text, out);
  return out;
}

// nlohmann hooks, so a record can stand wherever a Json value is expected.
template <Record T>
void to_json(Json& j, const T& value) {
  j = ToJson(value);
}
template <Record T>
void from_json(const Json& j, T& value) {
  ReadJson(j, value);
}

}  // namespace volara::entity
