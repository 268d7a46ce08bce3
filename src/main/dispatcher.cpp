#include "main/dispatcher.h"

#include <exception>

namespace vermole {
namespace {

// A command's failures are answered, never fatal: an exception from a body (std::bad_alloc on a
// huge read included) becomes its answer instead of ending the app.
Answer run(const CommandSpec& spec, const nlohmann::json& args, CommandContext& ctx) {
  try {
    auto read = read_args(spec, args);
    if (!read) return Answer::failure(read.error_text());
    return spec.handler(*read, ctx);
  } catch (const std::exception& e) {
    return Answer::failure(e.what());
  } catch (...) {
    return Answer::failure("the command " + std::string(spec.name) + " failed");
  }
}

}  // namespace

void dispatch_command(const CommandTable& table, std::string_view name, nlohmann::json args,
                      CommandContext& ctx, TaskRunner& tasks, Reply reply) {
  const CommandSpec* spec = find_command(table, name);
  if (spec == nullptr) {
    reply(Answer::failure("Command " + std::string(name) + " not found"));
    return;
  }
  if (spec->mode == RunMode::InOrder) {
    // Never destroyed: a worker may still be draining it as the process ends.
    static TaskLane& lane = *new TaskLane;
    lane.post(tasks, [spec, args = std::move(args), &ctx, reply = std::move(reply)] {
      reply(run(*spec, args, ctx));
    });
    return;
  }
  if (spec->mode == RunMode::Task) {
    tasks.spawn([spec, args = std::move(args), &ctx, reply = std::move(reply)] {
      reply(run(*spec, args, ctx));
    });
    return;
  }
  reply(run(*spec, args, ctx));
}

}  // namespace vermole
