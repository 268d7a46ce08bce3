#include "main/dispatcher.h"

namespace vermole {
namespace {

Answer run(const CommandSpec& spec, const nlohmann::json& args, CommandContext& ctx) {
  auto read = read_args(spec, args);
  if (!read) return Answer::failure(read.error_text());
  return spec.handler(*read, ctx);
}

}  // namespace

void dispatch_command(const CommandTable& table, std::string_view name, nlohmann::json args,
                      CommandContext& ctx, TaskRunner& tasks, Reply reply) {
  const CommandSpec* spec = find_command(table, name);
  if (spec == nullptr) {
    reply(Answer::failure("Command " + std::string(name) + " not found"));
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
