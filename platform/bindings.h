#pragma once

// The methods a program offers its front end, by the name the page calls them with
// ("mqtt.MqttApi.Connect" for window.go.mqtt.MqttApi.Connect). Arguments arrive as a JSON array and are
// converted to the parameter types of the bound function; the result goes back as JSON:
//
//   bindings.Bind("mqtt.MqttApi.Connect", &MqttApi::Connect, &mqtt_api);
//   bindings.Bind("main.App.GetVersion", [] { return std::string("1.6.0/build.x"); });
//
// Parameter types: bool, integers, double, std::string, records of common/entity (read with
// entity::ReadJson), std::vector and std::optional of these, and Json itself. A null or missing
// argument reads as the type's empty value (the page sends null for undefined).
// Result types: the same, void, and the back end's error forms util::Result<T> and util::Status; an
// error answers {"error": message} instead of {"result": value}.
//
// The same registry writes the TypeScript declarations of the bound methods and of the records they
// carry, so the page and the program are checked against one list.

#include <cxxabi.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/json.h"
#include "common/util/mutex.h"
#include "common/util/result.h"

namespace volara::platform {

using Json = nlohmann::ordered_json;

// What a call answers: the HTTP status and the JSON body.
struct CallOutcome {
  int status = 200;
  Json body;
};

namespace binding_detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class>
inline constexpr bool kAlwaysFalse = false;

// Collects the record interfaces a declaration needs, each written once.
struct TsWriter {
  std::map<std::string, std::string> interfaces;
};

std::string ShortTypeName(const std::type_info& type);

template <class T>
std::string TsType(TsWriter& w);

template <class T>
std::string TsRecord(TsWriter& w) {
  std::string name = ShortTypeName(typeid(T));
  if (w.interfaces.contains(name)) return name;
  w.interfaces[name] = "";  // placeholder first, so a record that contains itself stops here
  std::string body = "export interface " + name + " {\n";
  T sample{};
  T::Fields(sample, [&](const char*, const char* key, auto& field) {
    body += "  " + std::string(key) + ": " + TsType<std::decay_t<decltype(field)>>(w) + ";\n";
  });
  body += "}\n";
  w.interfaces[name] = body;
  return name;
}

template <class T>
std::string TsType(TsWriter& w) {
  if constexpr (std::is_same_v<T, Json>) {
    return "any";
  } else if constexpr (std::is_same_v<T, void>) {
    return "void";
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return "null";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, entity::Time>) {
    return "string";
  } else if constexpr (entity::Record<T>) {
    return TsRecord<T>(w);
  } else if constexpr (IsVector<T>::value) {
    return TsType<typename T::value_type>(w) + "[]";
  } else if constexpr (IsOptional<T>::value) {
    return TsType<typename T::value_type>(w) + " | null";
  } else if constexpr (util::IsResult<T>::value) {
    return TsType<typename T::value_type>(w);
  } else {
    static_assert(kAlwaysFalse<T>, "no TypeScript form for this type");
  }
}

// What the page receives with an event: a question shows only its request.
template <class T>
std::string TsEventPayload(TsWriter& w) {
  if constexpr (bus::IsQuestion<T>::value) {
    return TsType<decltype(T::request)>(w);
  } else {
    return TsType<T>(w);
  }
}

// Reads one argument. Returns false with a reason when the JSON value does not fit the type.
template <class T>
bool FromArg(const Json& j, T& out, std::string& why) {
  if constexpr (std::is_same_v<T, Json>) {
    out = j;
    return true;
  } else {
    if (j.is_null()) {
      out = T{};
      return true;
    }
    if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) return why = "expected a boolean", false;
      out = j.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      if (j.is_number_integer()) {
        if constexpr (std::is_unsigned_v<T>) {
          if (!j.is_number_unsigned()) return why = "expected a number of zero or more", false;
          auto v = j.get<uint64_t>();
          if (v > std::numeric_limits<T>::max()) return why = "number out of range", false;
          out = static_cast<T>(v);
        } else {
          if (j.is_number_unsigned()) {
            auto v = j.get<uint64_t>();
            if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
              return why = "number out of range", false;
            out = static_cast<T>(v);
          } else {
            auto v = j.get<int64_t>();
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
              return why = "number out of range", false;
            out = static_cast<T>(v);
          }
        }
      } else if (j.is_number_float()) {
        // JavaScript has one number type; 3.0 is a fine integer, 3.5 is not.
        double d = j.get<double>();
        if (!std::isfinite(d) || d != std::trunc(d)) return why = "expected a whole number", false;
        // The bounds as doubles: the largest 64-bit values round up to 2^63 and 2^64, which no longer fit,
        // so the top bound is the first power of two past the type.
        if (d < static_cast<double>(std::numeric_limits<T>::min()) ||
            d >= std::ldexp(1.0, std::numeric_limits<T>::digits))
          return why = "number out of range", false;
        out = static_cast<T>(d);
      } else {
        return why = "expected a number", false;
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!j.is_number()) return why = "expected a number", false;
      out = j.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!j.is_string()) return why = "expected a text", false;
      out = j.get<std::string>();
    } else if constexpr (entity::Record<T>) {
      if (!j.is_object()) return why = "expected an object", false;
      out = T{};
      entity::ReadJson(j, out);
    } else if constexpr (IsVector<T>::value) {
      if (!j.is_array()) return why = "expected an array", false;
      out.clear();
      out.reserve(j.size());
      for (const auto& e : j) {
        typename T::value_type item{};
        if (!FromArg(e, item, why)) return false;
        out.push_back(std::move(item));
      }
    } else if constexpr (IsOptional<T>::value) {
      typename T::value_type v{};
      if (!FromArg(j, v, why)) return false;
      out = std::move(v);
    } else {
      static_assert(kAlwaysFalse<T>, "unsupported bound parameter type");
    }
    return true;
  }
}

template <class T>
Json ToValue(const T& v) {
  if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    return Json(v);
  } else if constexpr (std::is_same_v<T, entity::Time> || entity::Record<T>) {
    return entity::ToJson(v);
  } else if constexpr (IsVector<T>::value) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(ToValue(e));
    return a;
  } else if constexpr (IsOptional<T>::value) {
    return v ? ToValue(*v) : Json(nullptr);
  } else {
    static_assert(kAlwaysFalse<T>, "unsupported bound result type");
  }
}

inline CallOutcome Result(Json v) {
  Json body = Json::object();
  body["result"] = std::move(v);
  return {200, std::move(body)};
}
inline CallOutcome Error(int status, std::string text) {
  Json body = Json::object();
  body["error"] = std::move(text);
  return {status, std::move(body)};
}

template <class R>
CallOutcome Answer(R&& r) {
  using T = std::decay_t<R>;
  if constexpr (util::IsResult<T>::value) {
    if (!r.has_value()) return Error(200, r.error().message());
    if constexpr (std::is_void_v<typename T::value_type>) {
      return Result(nullptr);
    } else {
      return Result(ToValue(*r));
    }
  } else {
    return Result(ToValue(r));
  }
}

template <class... A, std::size_t... I>
bool ReadArgs(const Json& args, std::tuple<A...>& out, std::string& why, std::index_sequence<I...>) {
  static const Json kNull;
  bool ok = true;
  (
      [&] {
        if (!ok) return;
        const Json& j = I < args.size() ? args[I] : kNull;
        std::string reason;
        if (!FromArg(j, std::get<I>(out), reason)) {
          ok = false;
          why = "argument " + std::to_string(I + 1) + ": " + reason;
        }
      }(),
      ...);
  return ok;
}

// Turns any callable with a fixed signature into the uniform form the registry stores.
template <class R, class... A, class F>
std::function<CallOutcome(const Json&)> MakeInvoker(F fn) {
  return [fn = std::move(fn)](const Json& args) mutable -> CallOutcome {
    constexpr std::size_t kArity = sizeof...(A);
    if (args.size() > kArity)
      return Error(400,
                   "expected " + std::to_string(kArity) + " argument(s), got " + std::to_string(args.size()));
    std::tuple<std::decay_t<A>...> values;
    std::string why;
    if (!ReadArgs(args, values, why, std::index_sequence_for<A...>{})) return Error(400, why);
    if constexpr (std::is_void_v<R>) {
      std::apply(fn, std::move(values));
      return Result(nullptr);
    } else {
      return Answer(std::apply(fn, std::move(values)));
    }
  };
}

// The same for a method that answers later: it gets a callback as its first parameter and calls it once,
// from any thread, with the result.
template <class R, class... A, class F>
std::function<void(const Json&, std::function<void(CallOutcome)>)> MakeLaterInvoker(F fn) {
  return [fn = std::move(fn)](const Json& args, const std::function<void(CallOutcome)>& done) mutable {
    constexpr std::size_t kArity = sizeof...(A);
    if (args.size() > kArity)
      return done(Error(
          400, "expected " + std::to_string(kArity) + " argument(s), got " + std::to_string(args.size())));
    std::tuple<std::decay_t<A>...> values;
    std::string why;
    if (!ReadArgs(args, values, why, std::index_sequence_for<A...>{})) return done(Error(400, why));
    std::function<void(R)> answer = [done](R r) { done(Answer(std::move(r))); };
    std::apply([&](auto&&... a) { fn(std::move(answer), std::move(a)...); }, std::move(values));
  };
}

template <class R, class... A>
std::string MakeTsSignature(TsWriter& w) {
  std::string sig = "(";
  std::size_t i = 0;
  ((sig += (i ? ", " : "") + std::string("arg") + std::to_string(i + 1) + ": " + TsType<std::decay_t<A>>(w),
    ++i),
   ...);
  sig += "): Promise<" + TsType<R>(w) + ">";
  return sig;
}

template <class F>
struct CallableTraits : CallableTraits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...) const> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct CallableTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};

}  // namespace binding_detail

class Bindings {
 public:
  using Invoker = std::function<CallOutcome(const Json& args)>;

  // A member function of an object that outlives the bridge.
  template <class C, class R, class... A>
  void Bind(const std::string& name, R (C::*method)(A...), C* object) {
    Add(name, binding_detail::MakeInvoker<R, A...>([object, method](A... a) -> R {
          return (object->*method)(std::forward<A>(a)...);
        }),
        [](binding_detail::TsWriter& w) { return binding_detail::MakeTsSignature<R, A...>(w); });
  }
  template <class C, class R, class... A>
  void Bind(const std::string& name, R (C::*method)(A...) const, const C* object) {
    Add(name, binding_detail::MakeInvoker<R, A...>([object, method](A... a) -> R {
          return (object->*method)(std::forward<A>(a)...);
        }),
        [](binding_detail::TsWriter& w) { return binding_detail::MakeTsSignature<R, A...>(w); });
  }

  // A lambda or function pointer.
  template <class F>
  void Bind(const std::string& name, F fn) {
    using Traits = binding_detail::CallableTraits<std::decay_t<F>>;
    BindTuple<typename Traits::Result>(name, std::move(fn), static_cast<typename Traits::Args*>(nullptr));
  }

  // A method that answers later: it takes a callback first and calls it once, from any thread, with what
  // the page gets back. The call holds no thread while it waits (a question to a lane, up to 5 s). The
  // page sees it as any other method.
  template <class C, class R, class... A>
  void BindLater(const std::string& name, void (C::*method)(std::function<void(R)>, A...), C* object) {
    AddLater(name,
             binding_detail::MakeLaterInvoker<R, A...>([object, method](std::function<void(R)> done, A... a) {
               (object->*method)(std::move(done), std::forward<A>(a)...);
             }),
             [](binding_detail::TsWriter& w) { return binding_detail::MakeTsSignature<R, A...>(w); });
  }

  // An event the page receives (or sends, for "Notify"), so the declarations carry its payload type.
  template <class T>
  void DeclareEvent(const bus::Event<T>& event) {
    AddEvent(std::string(event.name),
             [](binding_detail::TsWriter& w) { return binding_detail::TsEventPayload<T>(w); });
  }
  // A package's events at once (its `*_event.h` lists them in a tuple).
  template <class... T>
  void DeclareEvents(const std::tuple<bus::Event<T>...>& events) {
    std::apply([this](const auto&... e) { (this->DeclareEvent(e), ...); }, events);
  }

  bool Has(const std::string& name) const;
  std::vector<std::string> Names() const;

  // Runs the method; unknown names answer 404, arguments that do not convert 400. A method that throws
  // is a fault of the program: it is logged and answered 500 rather than taking the bridge down.
  CallOutcome Invoke(const std::string& name, const Json& args) const;
  // The same for any method, with the outcome handed to `done` (at once, or later for a method bound with
  // BindLater).
  using Done = std::function<void(CallOutcome)>;
  void InvokeAsync(const std::string& name, const Json& args, const Done& done) const;

  // A .d.ts module: the record interfaces, an interface `Go` shaped like window.go and an interface
  // `Events` from each declared event's name to its payload.
  std::string TypeScriptDeclarations(const std::string& program) const;

 private:
  using TsSignature = std::function<std::string(binding_detail::TsWriter&)>;
  using LaterInvoker = std::function<void(const Json& args, Done done)>;
  struct Entry {
    std::shared_ptr<Invoker> invoke;  // null for a method bound with BindLater
    TsSignature signature;
    std::shared_ptr<LaterInvoker> later;
  };

  template <class R, class F, class... A>
  void BindTuple(const std::string& name, F fn, std::tuple<A...>*) {
    Add(name, binding_detail::MakeInvoker<R, A...>(std::move(fn)),
        [](binding_detail::TsWriter& w) { return binding_detail::MakeTsSignature<R, A...>(w); });
  }

  void Add(const std::string& name, Invoker invoke, TsSignature signature);
  void AddLater(const std::string& name, LaterInvoker invoke, TsSignature signature);
  void AddEvent(std::string name, TsSignature payload);

  // Binding happens before serving; calls come from many threads.
  mutable util::Mutex mu_;
  std::map<std::string, Entry> entries_ GUARDED_BY(mu_);
  std::map<std::string, TsSignature> events_ GUARDED_BY(mu_);
};

}  // namespace volara::platform
