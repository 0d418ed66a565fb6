#include "platform/bindings.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <set>

#include "common/util/logger.h"

namespace volara::platform {

namespace binding_detail {

std::string ShortTypeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : type.name();
  std::free(demangled);
  // Records are named by their own name; the namespace path means nothing to the page.
  if (auto lt = name.find('<'); lt != std::string::npos) name.resize(lt);
  if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

}  // namespace binding_detail

namespace {

bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!alpha && !(digit && i > 0)) return false;
  }
  return true;
}

// "pkg.Type.Method" split in three identifiers, or empty when the name has another shape.
std::vector<std::string> SplitName(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = name.find('.', start);
    parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return {};
  for (const auto& p : parts)
    if (!IsIdentifier(p)) return {};
  return parts;
}

}  // namespace

namespace {

void CheckName(const std::string& name) {
  if (SplitName(name).empty()) {
    // A misspelt binding is a programming error that no page could ever reach; stop at once.
    std::fprintf(stderr, "bridge: invalid bound method name \"%s\"\n", name.c_str());
    std::abort();
  }
}

}  // namespace

void Bindings::Add(const std::string& name, Invoker invoke, TsSignature signature) {
  CheckName(name);
  util::MutexLock lock(mu_);
  entries_[name] = Entry{std::make_shared<Invoker>(std::move(invoke)), std::move(signature), nullptr};
}

void Bindings::AddLater(const std::string& name, LaterInvoker invoke, TsSignature signature) {
  CheckName(name);
  util::MutexLock lock(mu_);
  entries_[name] = Entry{nullptr, std::move(signature), std::make_shared<LaterInvoker>(std::move(invoke))};
}

void Bindings::AddEvent(std::string name, TsSignature payload) {
  util::MutexLock lock(mu_);
  events_[std::move(name)] = std::move(payload);
}

bool Bindings::Has(const std::string& name) const {
  util::MutexLock lock(mu_);
  return entries_.contains(name);
}

std::vector<std::string> Bindings::Names() const {
  util::MutexLock lock(mu_);
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

CallOutcome Bindings::Invoke(const std::string& name, const Json& args) const {
  std::shared_ptr<Invoker> invoke;
  std::shared_ptr<LaterInvoker> later;
  {
    util::MutexLock lock(mu_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return binding_detail::Error(404, "unknown method");
    invoke = it->second.invoke;
    later = it->second.later;
  }
  if (!args.is_array()) return binding_detail::Error(400, "the arguments must be a JSON array");
  if (later) {
    // A caller that must have the outcome now waits for it here.
    struct Waiting {
      util::Mutex mu;
      util::CondVar cv;
      std::optional<CallOutcome> outcome GUARDED_BY(mu);
    };
    auto waiting = std::make_shared<Waiting>();
    InvokeAsync(name, args, [waiting](CallOutcome o) {
      {
        util::MutexLock lock(waiting->mu);
        waiting->outcome = std::move(o);
      }
      waiting->cv.notify_all();
    });
    util::UniqueMutexLock lock(waiting->mu);
    waiting->cv.wait(lock, [&]() REQUIRES(waiting->mu) { return waiting->outcome.has_value(); });
    return std::move(*waiting->outcome);
  }
  try {
    return (*invoke)(args);
  } catch (const std::exception& e) {
    VLOG_ERROR_E("Bound method failed.", e.what(), {"Method", name});
  } catch (...) {
    VLOG_ERROR("Bound method failed.", {"Method", name});
  }
  return binding_detail::Error(500, "internal error");
}

void Bindings::InvokeAsync(const std::string& name, const Json& args, const Done& done) const {
  std::shared_ptr<LaterInvoker> later;
  {
    util::MutexLock lock(mu_);
    auto it = entries_.find(name);
    if (it != entries_.end()) later = it->second.later;
  }
  if (!later || !args.is_array()) return done(Invoke(name, args));
  // Only the first outcome counts, so a method that throws after answering is not answered twice.
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto answer = [once, done](CallOutcome o) {
    if (!once->exchange(true)) done(std::move(o));
  };
  try {
    (*later)(args, answer);
    return;
  } catch (const std::exception& e) {
    VLOG_ERROR_E("Bound method failed.", e.what(), {"Method", name});
  } catch (...) {
    VLOG_ERROR("Bound method failed.", {"Method", name});
  }
  answer(binding_detail::Error(500, "internal error"));
}

std::string Bindings::TypeScriptDeclarations(const std::string& program) const {
  binding_detail::TsWriter w;
  // pkg -> Type -> Method -> signature, sorted so the file is stable.
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> tree;
  std::map<std::string, std::string> events;
  {
    util::MutexLock lock(mu_);
    for (const auto& [name, entry] : entries_) {
      auto parts = SplitName(name);
      tree[parts[0]][parts[1]][parts[2]] = entry.signature(w);
    }
    for (const auto& [name, payload] : events_) events[name] = payload(w);
  }
  std::string out;
  out += "// Bound methods and events of " + program + " and the records they carry.\n";
  out += "// Generated by the program's --print-bindings-ts option; do not edit by hand.\n\n";
  for (const auto& [name, body] : w.interfaces) out += body + "\n";
  out += "export interface Go {\n";
  for (const auto& [pkg, types] : tree) {
    out += "  " + pkg + ": {\n";
    for (const auto& [type, methods] : types) {
      out += "    " + type + ": {\n";
      for (const auto& [method, sig] : methods) out += "      " + method + sig + ";\n";
      out += "    };\n";
    }
    out += "  };\n";
  }
  out += "}\n";
  if (!events.empty()) {
    out += "\n// The events of the page's event stream, by name, and the payload each carries.\n";
    out += "export interface Events {\n";
    for (const auto& [name, payload] : events) out += "  " + name + ": " + payload + ";\n";
    out += "}\n";
  }
  return out;
}

}  // namespace volara::platform
