#pragma once

// Events of the project package on the control program's bus (category "Project").

#include <functional>
#include <string>

#include "common/bus/bus.h"

namespace volara::control::project {

inline constexpr const char* kProjectCategory = "Project";
inline constexpr const char* kOpenedProjectEvent = "OpenedProject";
inline constexpr const char* kClosedProjectEvent = "ClosedProject";

// Payload: the project file's full path.
void EmitOpenedProject(bus::Context* ctx, const std::string& path);
void EmitClosedProject(bus::Context* ctx);

void HandleOpenedProject(bus::Context* ctx, std::function<void(const std::string& path)> callback);
void HandleClosedProject(bus::Context* ctx, std::function<void()> callback);

}  // namespace volara::control::project
