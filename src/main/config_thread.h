#pragma once
#include <functional>
#include <optional>

#include "config/app_config.h"

namespace vermole {

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it.
// A thread that cannot be started is fatal; one that ends without a configuration
// answers nothing.
std::optional<config::AppConfig> build_config_on_thread(
    const std::function<config::AppConfig()>& build = config::build_app_config);

}  // namespace vermole
