#pragma once

// Events of the project package on the control program's bus (category "Project").

#include <functional>
#include <string>
#include <tuple>

#include "common/bus/bus.h"

namespace volara::control::project {

inline constexpr const char* kProjectCategory = "Project";
inline constexpr bus::Event<std::string> kOpenedProjectEvent{"OpenedProject"};
inline constexpr bus::Event<std::nullptr_t> kClosedProjectEvent{"ClosedProject"};

// Payload: the project file's full path.
void EmitOpenedProject(bus::Context* ctx, const std::string& path);
void EmitClosedProject(bus::Context* ctx);

void HandleOpenedProject(bus::Context* ctx, std::function<void(const std::string& path)> callback);
void HandleClosedProject(bus::Context* ctx, std::function<void()> callback);

inline constexpr std::tuple kEvents{kOpenedProjectEvent, kClosedProjectEvent};

}  // namespace volara::control::project
