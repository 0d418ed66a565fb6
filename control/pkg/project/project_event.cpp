/*
 * Thin typed wrappers that send and receive the project package's opened and closed events, so
 * callers need not name the category or event themselves.
 */
#include "control/pkg/project/project_event.h"

namespace volara::control::project {

void EmitOpenedProject(bus::Context* ctx, const std::string& path) {
  bus::EmitChecked(ctx, kProjectCategory, kOpenedProjectEvent, path);
}

void EmitClosedProject(bus::Context* ctx) {
  bus::EmitChecked(ctx, kProjectCategory, kClosedProjectEvent, nullptr);
}

void HandleOpenedProject(bus::Context* ctx, std::function<void(const std::string& path)> callback) {
  bus::HandleChecked(ctx, kProjectCategory, kOpenedProjectEvent, std::move(callback));
}

// The bus passes a null payload for this event; the lambda drops it so that the callback needs no
// parameter.
void HandleClosedProject(bus::Context* ctx, std::function<void()> callback) {
  bus::HandleChecked(ctx, kProjectCategory, kClosedProjectEvent,
                     [callback = std::move(callback)](const std::nullptr_t&) { callback(); });
}

}  // namespace volara::control::project
