#pragma once

// config.toml in the program's data folder. The caller's record holds the defaults; every nested
// record becomes a TOML table named by its field name and every key is a field name (the JSON keys
// are not used here). Reading is forgiving: a missing file, malformed TOML, a missing table or a value
// of the wrong type leaves the affected defaults in place. Neither call ever throws.
//
//   LaneConfig cfg;                 // defaults
//   LoadCoonfig(kAppLane, cfg);     // file values over the defaults
//   SaveConfig(kAppLane, cfg);      // the file now holds every key

#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/entity/json.h"
#include "common/entity/time.h"

namespace volara::util {

namespace detail {

// The whole file as a table; nullopt (logged) when it is missing or not TOML.
std::optional<toml::table> ReadConfigTable(const std::string& app_name);
// Replaces the file as a whole; failures are logged and otherwise ignored.
void WriteConfigTable(const std::string& app_name, const toml::table& table);

template <class T>
struct IsVec : std::false_type {};
template <class T>
struct IsVec<std::vector<T>> : std::true_type {};

template <class T>
void RecordToTable(const T& record, toml::table& out);

template <class T>
bool ValueToNode(const T& v, auto&& put) {
  if constexpr (entity::Record<T>) {
    toml::table t;
    RecordToTable(v, t);
    put(std::move(t));
  } else if constexpr (IsVec<T>::value) {
    toml::array a;
    for (const auto& e : v)
      ValueToNode(e, [&a](auto&& node) { a.push_back(std::forward<decltype(node)>(node)); });
    put(std::move(a));
  } else if constexpr (std::is_same_v<T, bool>) {
    put(v);
  } else if constexpr (std::is_integral_v<T>) {
    // TOML integers are signed 64-bit; larger unsigned values are written as the largest one.
    if constexpr (std::is_unsigned_v<T>) {
      put(static_cast<int64_t>(
          std::min<uint64_t>(v, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))));
    } else {
      put(static_cast<int64_t>(v));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    put(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, entity::Time>) {
    put(v.Format());
  } else {
    static_assert(std::is_same_v<T, std::string>, "unsupported config field type");
    put(v);
  }
  return true;
}

template <class T>
void RecordToTable(const T& record, toml::table& out) {
  T::Fields(record, [&out](const char* name, const char*, const auto& field) {
    ValueToNode(field, [&](auto&& node) { out.insert_or_assign(name, std::forward<decltype(node)>(node)); });
  });
}

// Reads one value; a node of the wrong type leaves `out` as it was and gives false. A list is taken
// only when every element has the right type.
template <class T>
bool NodeToValue(const toml::node& node, T& out) {
  if constexpr (entity::Record<T>) {
    const toml::table* t = node.as_table();
    if (t == nullptr) return false;
    T::Fields(out, [t](const char* name, const char*, auto& field) {
      if (const toml::node* n = t->get(name)) NodeToValue(*n, field);
    });
    return true;
  } else if constexpr (IsVec<T>::value) {
    const toml::array* a = node.as_array();
    if (a == nullptr) return false;
    T items;
    items.reserve(a->size());
    for (const toml::node& e : *a) {
      typename T::value_type item{};
      if (!NodeToValue(e, item)) return false;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    const auto* b = node.as_boolean();
    if (b == nullptr) return false;
    out = b->get();
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    const auto* i = node.as_integer();
    if (i == nullptr) return false;
    int64_t v = i->get();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<T>::max()) return false;
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
    }
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (const auto* f = node.as_floating_point()) {
      out = static_cast<T>(f->get());
      return true;
    }
    if (const auto* i = node.as_integer()) {
      out = static_cast<T>(i->get());
      return true;
    }
    return false;
  } else if constexpr (std::is_same_v<T, entity::Time>) {
    const auto* s = node.as_string();
    if (s == nullptr) return false;
    auto t = entity::Time::Parse(s->get());
    if (!t) return false;
    out = *t;
    return true;
  } else {
    static_assert(std::is_same_v<T, std::string>, "unsupported config field type");
    const auto* s = node.as_string();
    if (s == nullptr) return false;
    out = s->get();
    return true;
  }
}

}  // namespace detail

template <class T>
void LoadCoonfig(const std::string& app_name, T& record) {
  static_assert(entity::Record<T>, "a configuration is a record with kIsRecord and Fields");
  try {
    auto table = detail::ReadConfigTable(app_name);
    if (!table) return;
    // Read into a copy, so nothing half-read can reach the caller.
    T read = record;
    detail::NodeToValue(*table, read);
    record = std::move(read);
  } catch (...) {
    // Defaults stay; the failure was logged where it could be named.
  }
}

// The same operation under its plain spelling.
template <class T>
void LoadConfig(const std::string& app_name, T& record) {
  LoadCoonfig(app_name, record);
}

template <class T>
void SaveConfig(const std::string& app_name, const T& record) {
  static_assert(entity::Record<T>, "a configuration is a record with kIsRecord and Fields");
  try {
    toml::table table;
    detail::RecordToTable(record, table);
    detail::WriteConfigTable(app_name, table);
  } catch (...) {
    // Writing the configuration must never take a program down.
  }
}

}  // namespace volara::util
