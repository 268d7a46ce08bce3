#pragma once
// The program's commands, declared once in command_table.cpp.
#include <string_view>

#include "core/commands.h"

namespace vermole {

// The program's 41 commands.
const CommandTable& command_table();

// The answer of a command whose topic is not built yet.
Answer not_implemented(std::string_view name);

}  // namespace vermole
