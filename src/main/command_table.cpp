// Every command the page can name, declared once: its name, its arguments in reading order,
// where it runs, whether the page calls it, and the handler that adapts it to its topic's
// plain function.
#include "main/command_table.h"

#include "account/google_auth.h"
#include "account/http_request.h"
#include "account/sign_in_record.h"
#include "account/sync.h"
#include "account/token.h"
#include "ai/call_ai_api.h"
#include "config/paths.h"
#include "core/text.h"
#include "exercises/exercise_files.h"
#include "files/default_data_folder.h"
#include "files/file_commands.h"
#include "files/list_files.h"
#include "files/search_files.h"
#include "files/watch_folder.h"
#include "python/console_command.h"
#include "python/interpreter.h"
#include "python/run.h"
#include "python/venv.h"
#include "windows/plot_windows.h"

namespace vermole {
namespace {

using A = ArgType;
using M = RunMode;

// Passes an unknown executable folder on as its own error text; otherwise the answer is page_text
// of the folder joined with session.json, so the page receives the path in page_text's form rather
// than as a native path.
Result<std::string> session_path(const Result<std::filesystem::path>& dir) {
  if (!dir) return error(dir.error_text());
  return page_text(*dir / "session.json");
}

// Each entry's arguments are positional: index N in a handler reads the Nth declared argument, so
// reordering a declaration without its handler's indices mis-assigns values of the same type.
// read_args in the dispatcher checks a request against the declared types before any handler runs,
// so handlers read without checking. The mode picks the path in dispatch_command: InOrder joins
// one shared lane, Task is spawned, and every other mode, SyncThread included, runs within the
// dispatching call.
CommandTable build_table() {
  return {
      // Files and folders
      // Whole files are read and written off the event-loop thread, in arrival order, so a
      // large one never holds the window and a save is never overtaken by the next one.
      {"read_file",
       {{"path", A::Text}},
       M::InOrder,
       true,
       [](const ArgList& a, CommandContext&) { return answer(files::read_file(a.text(0))); }},
      {"write_file",
       {{"path", A::Text}, {"content", A::Text}},
       M::InOrder,
       true,
       [](const ArgList& a, CommandContext& c) {
         // The sign-in record is written for its owner only, never with the work files' modes.
         if (c.exe_dir && account::is_sign_in_record(a.text(0), *c.exe_dir)) {
           // Only when the executable folder is known: if c.exe_dir holds an error, even the
           // sign-in record's path goes through files::write_file.
           return answer(account::write_sign_in_record(a.text(0), a.text(1)));
         }
         return answer(files::write_file(a.text(0), a.text(1)));
       }},
      // The editor's reads and saves: with the file's stamp, so an unchanged file is not sent
      // again at each check.
      {"read_file_stamped",
       {{"path", A::Text}, {"stamp", A::OptionalText}},
       M::InOrder,
       true,
       [](const ArgList& a, CommandContext&) {
         // optional_text(1) leaves the stamp empty when the page sends none, so the same command
         // serves reads with and without a stamp.
         return answer(files::read_file_stamped(a.text(0), a.optional_text(1)));
       }},
      {"write_file_stamped",
       {{"path", A::Text}, {"content", A::Text}},
       M::InOrder,
       true,
       [](const ArgList& a, CommandContext&) {
         // The save runs on the same in-order lane as read_file_stamped, so a read posted after a
         // save sees the saved text.
         return answer(files::write_file_stamped(a.text(0), a.text(1)));
       }},
      {"read_file_base64",
       {{"path", A::Text}},
       M::InOrder,
       false,
       [](const ArgList& a, CommandContext&) {
         // dispatch_command does not look at the page flag; a command marked false still runs when
         // a request names it.
         return answer(files::read_file_base64(a.text(0)));
       }},
      {"rename_file",
       {{"oldPath", A::Text}, {"newName", A::Text}},
       M::Sync,
       true,
       [](const ArgList& a, CommandContext&) {
         // Renames, copies, moves and deletes run within the dispatching call, not on the in-order
         // lane, so they are not ordered against reads and saves still queued there.
         return answer(files::rename_file(a.text(0), a.text(1)));
       }},
      {"copy_file",
       {{"sourcePath", A::Text}, {"destPath", A::Text}},
       M::Sync,
       true,
       [](const ArgList& a, CommandContext&) {
         return answer(files::copy_file(a.text(0), a.text(1)));
       }},
      {"move_file",
       {{"sourcePath", A::Text}, {"destFolder", A::Text}},
       M::Sync,
       true,
       [](const ArgList& a, CommandContext&) {
         // The second argument is declared destFolder here but destPath for copy_file; each
         // handler passes it through unchanged.
         return answer(files::move_file(a.text(0), a.text(1)));
       }},
      {"delete_file",
       {{"path", A::Text}, {"isFolder", A::Boolean}},
       M::Sync,
       true,
       [](const ArgList& a, CommandContext&) {
         // isFolder is declared Boolean, so a request that sends it in another form fails in
         // read_args before delete_file runs.
         return answer(files::delete_file(a.text(0), a.boolean(1)));
       }},
      {"file_exists",
       {{"path", A::Text}},
       M::Sync,
       true,
       [](const ArgList& a, CommandContext&) {
         // file_exists answers a plain value, not a Result, so it is wrapped with Answer::success;
         // its only failure path is an exception, which run in the dispatcher turns into a failure
         // answer.
         return Answer::success(files::file_exists(a.text(0)));
       }},
      {"create_folder",
       {{"path", A::Text}},
       M::Sync,
       true,
       [](const ArgList& a, CommandContext&) { return answer(files::create_folder(a.text(0))); }},
      {"ensure_dir_exists",
       {{"path", A::Text}},
       M::Sync,
       false,
       [](const ArgList& a, CommandContext&) {
         return answer(files::ensure_dir_exists(a.text(0)));
       }},
      {"duplicate_file",
       {{"path", A::Text}},
       M::Sync,
       false,
       [](const ArgList& a, CommandContext&) { return answer(files::duplicate_file(a.text(0))); }},
      {"show_in_explorer",
       {{"path", A::Text}},
       M::Task,
       true,
       [](const ArgList& a, CommandContext&) {
         // A Task: spawned on the task runner, so it answers when it ends, in any order relative
         // to other tasks.
         return answer(files::show_in_explorer(a.text(0)));
       }},
      {"list_files",
       {{"path", A::Text}},
       M::Sync,
       true,
       [](const ArgList& a, CommandContext&) { return answer(files::list_files(a.text(0))); }},
      // The explorer's whole tree in one call, off the main thread.
      {"list_tree",
       {{"path", A::Text}},
       M::Task,
       true,
       [](const ArgList& a, CommandContext&) { return answer(files::list_tree(a.text(0))); }},
      // A search reads thousands of files: off the main thread, so the page stays responsive.
      {"search_files",
       {{"path", A::Text}, {"query", A::Text}},
       M::Task,
       true,
       [](const ArgList& a, CommandContext&) {
         return answer(files::search_files(a.text(0), a.text(1)));
       }},
      {"get_default_data_folder",
       {},
       M::Sync,
       true,
       [](const ArgList&, CommandContext& c) {
         return answer(files::get_default_data_folder(c.exe_dir, c.exe_dir));
       }},
      {"watch_folder",
       {{"path", A::Text}},
       M::Sync,
       true,
       [](const ArgList& a, CommandContext& c) {
         // No context is passed, so the watch announces on the default main context. As a Sync
         // entry, the old watch's thread is joined inside this call on the dispatching thread, and
         // the slot in c.state is the one every later watch_folder replaces.
         return answer(files::watch_folder(a.text(0), c.state.folder_watcher, c.events));
       }},
      // Python
      {"get_bundled_python_path",
       {},
       M::Sync,
       false,
       [](const ArgList&, CommandContext& c) {
         // Each Python entry builds a fresh probe with for_this_call; no probe is shared between
         // calls.
         return answer(
             python::get_bundled_python_path(c.state, c.exe_dir, python::Probe::for_this_call()));
       }},
      {"set_python_source",
       {{"source", A::Text}},
       M::Sync,
       true,
       [](const ArgList& a, CommandContext& c) {
         return answer(python::set_python_source(c.state, a.text(0)));
       }},
      {"get_python_version",
       {{"source", A::OptionalText}},
       M::Sync,
       true,
       [](const ArgList& a, CommandContext& c) {
         // An absent source reaches get_python_version as an empty optional.
         return answer(python::get_python_version(a.optional_text(0), c.state, c.exe_dir,
                                                  python::Probe::for_this_call()));
       }},
      {"setup_venv",
       {},
       M::SyncThread,
       true,
       [](const ArgList&, CommandContext& c) {
         // c.events is handed in, so the set-up can emit events to the page before its answer
         // arrives.
         return answer(
             python::setup_venv(c.state, c.exe_dir, c.events, python::Probe::for_this_call()));
       }},
      {"delete_venv",
       {},
       M::Sync,
       true,
       [](const ArgList&, CommandContext& c) { return answer(python::delete_venv(c.exe_dir)); }},
      {"get_venv_path",
       {},
       M::Sync,
       false,
       [](const ArgList&, CommandContext& c) { return answer(python::get_venv_path(c.exe_dir)); }},
      {"get_venv_info",
       {},
       M::Sync,
       true,
       [](const ArgList&, CommandContext& c) {
         return answer(python::get_venv_info(c.state, c.exe_dir, python::Probe::for_this_call()));
       }},
      {"run_python",
       {{"filePath", A::Text}, {"workingDir", A::Text}},
       M::SyncThread,
       false,
       [](const ArgList& a, CommandContext& c) {
         // run_python and run_python_venv take the same arguments in the same order; only the
         // second argument's declared name differs.
         return answer(python::run_python(c.state, c.exe_dir, c.events, a.text(0), a.text(1),
                                          python::Probe::for_this_call()));
       }},
      {"run_python_venv",
       {{"filePath", A::Text}, {"workFolder", A::Text}},
       M::SyncThread,
       true,
       [](const ArgList& a, CommandContext& c) {
         return answer(python::run_python_venv(c.state, c.exe_dir, c.events, a.text(0), a.text(1),
                                               python::Probe::for_this_call()));
       }},
      {"send_stdin",
       {{"input", A::Text}},
       M::Sync,
       true,
       [](const ArgList& a, CommandContext& c) {
         // send_stdin and kill_process answer plain values, wrapped with Answer::success in the
         // same way as file_exists.
         return Answer::success(python::send_stdin(c.state, a.text(0)));
       }},
      {"kill_process",
       {},
       M::Sync,
       true,
       [](const ArgList&, CommandContext& c) {
         return Answer::success(python::kill_process(c.state));
       }},
      {"run_command",
       {{"command", A::Text}, {"workingDir", A::Text}},
       M::SyncThread,
       true,
       [](const ArgList& a, CommandContext& c) {
         return answer(python::run_command(c.state, c.exe_dir, c.events, a.text(0), a.text(1)));
       }},
      // Windows
      {"open_plot_window",
       {{"filePath", A::Text}, {"windowId", A::Text}, {"theme", A::Text}, {"title", A::Text}},
       M::Task,
       true,
       [](const ArgList& a, CommandContext& c) {
         // Each window command builds its factory from c.window_factory with windows::factory_of
         // at the time of the call.
         return answer(windows::open_plot_window(a.text(0), a.text(1), a.text(2), a.text(3),
                                                 windows::factory_of(c.window_factory)));
       }},
      {"open_plotly_window",
       {{"filePath", A::Text}, {"windowId", A::Text}, {"theme", A::Text}, {"title", A::Text}},
       M::Task,
       true,
       [](const ArgList& a, CommandContext& c) {
         return answer(windows::open_plotly_window(a.text(0), a.text(1), a.text(2), a.text(3),
                                                   windows::factory_of(c.window_factory)));
       }},
      {"close_plot_windows",
       {},
       M::Task,
       true,
       [](const ArgList&, CommandContext& c) {
         return answer(windows::close_plot_windows(windows::factory_of(c.window_factory)));
       }},
      // Account and backend
      {"http_request",
       {{"url", A::Text},
        {"method", A::Text},
        {"headers", A::OptionalTextMap},
        {"body", A::OptionalText}},
       M::Task,
       true,
       [](const ArgList& a, CommandContext&) {
         // Headers and body may be absent; each absent one reaches http_request as an empty
         // optional.
         return answer(account::http_request(a.text(0), a.text(1), a.optional_text_map(2),
                                             a.optional_text(3)));
       }},
      {"start_google_auth",
       {{"serverUrl", A::Text}},
       M::Task,
       true,
       [](const ArgList& a, CommandContext&) {
         return answer(account::start_google_auth(a.text(0)));
       }},
      {"sync_to_server",
       {{"serverUrl", A::Text}, {"userId", A::Text}, {"filename", A::Text}, {"content", A::Text}},
       M::Task,
       false,
       [](const ArgList& a, CommandContext&) {
         return answer(account::sync_to_server(a.text(0), a.text(1), a.text(2), a.text(3)));
       }},
      {"sync_from_server",
       {{"serverUrl", A::Text}, {"userId", A::Text}},
       M::Task,
       false,
       [](const ArgList& a, CommandContext&) {
         return answer(account::sync_from_server(a.text(0), a.text(1)));
       }},
      {"protect_token",
       {{"token", A::Text}},
       M::Sync,
       true,
       [](const ArgList& a, CommandContext&) { return answer(account::protect_token(a.text(0))); }},
      {"unprotect_token",
       {{"token", A::Text}},
       M::Sync,
       true,
       [](const ArgList& a, CommandContext&) {
         return answer(account::unprotect_token(a.text(0)));
       }},
      // AI
      {"call_ai_api",
       {{"serverUrl", A::Text}, {"authToken", A::Text}, {"request", A::AiRequest}},
       M::Task,
       true,
       [](const ArgList& a, CommandContext&) {
         // The third argument is read as a whole AI request by a.ai_request(2), after read_args
         // has accepted it as A::AiRequest.
         return answer(ai::call_ai_api(a.text(0), a.text(1), a.ai_request(2)));
       }},
      // Exercises
      {"get_temp_exercise_path",
       {{"filename", A::Text}},
       M::Sync,
       false,
       [](const ArgList& a, CommandContext& c) {
         return answer(exercises::get_temp_exercise_path(c.exe_dir, a.text(0)));
       }},
      // Configuration and session
      {"get_settings_path",
       {},
       M::Sync,
       true,
       [](const ArgList&, CommandContext& c) {
         return answer(config::get_settings_path(c.exe_dir));
       }},
      {"is_portable",
       {},
       M::Sync,
       true,
       [](const ArgList&, CommandContext& c) {
         // Decided from the executable's own path, c.exe_path, not from its folder as the other
         // configuration entries are.
         return Answer::success(config::is_portable(c.exe_path));
       }},
      {"get_session_path",
       {},
       M::Sync,
       true,
       [](const ArgList&, CommandContext& c) { return answer(session_path(c.exe_dir)); }},
  };
}

}  // namespace

// Built once on first use; a C++ function-local static is initialised once even under concurrent
// first calls, so every caller gets the same table. dispatch_command captures pointers into it for
// queued work, and these stay valid because the table is never rebuilt.
const CommandTable& command_table() {
  static const CommandTable table = build_table();
  return table;
}

// Answers a failure whose text is a fixed prefix followed by the command's name, distinct from
// dispatch_command's "Command … not found" answer for names absent from the table.
Answer not_implemented(std::string_view name) {
  return Answer::failure("未実装: " + std::string(name));
}

}  // namespace vermole
