#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/commands.h"
#include "core/task_runtime.h"

namespace vermole {

// Runs the command named in a page request. Synchronous commands answer before this returns;
// tasks answer when they end, in whatever order they finish; in-order commands answer when they
// end, one after another in arrival order.
void dispatch_command(const CommandTable& table, std::string_view name, nlohmann::json args,
                      CommandContext& ctx, TaskRunner& tasks, Reply reply);

}  // namespace vermole
