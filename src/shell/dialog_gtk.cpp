/*
 * Shows native file choosers and message dialogs for the page's "dialog" service and answers each
 * request through its Respond. Each Respond is copied to the heap before the dialog is shown, and
 * the dialog's response handler frees that copy. When scripted dialogs are set, they answer
 * instead of GTK, and the answer is posted to the main loop. Options are read from a JSON object.
 * Missing or mistyped options fall back to defaults.
 */
#include <cctype>
#include <filesystem>

#include "shell/shell_impl_gtk.h"

namespace vermole::shell {

using nlohmann::json;

namespace {

GtkWindow* parent_of(Shell::Impl& shell) {
  return shell.main_window ? shell.main_window->window() : nullptr;
}

// "csv" matches "data.CSV" too: one bracket of both cases per letter.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // Example: "csv" gives "*.[cC][sS][vV]".
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Glob metacharacters are bracketed so that they match only themselves: "a*b" gives
      // "*.[aA][*][bB]".
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const json& args) {
  auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array()) return;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    // A filter without a name gets an empty one. Entries that are not objects, or extensions that
    // are not strings, are skipped.
    gtk_file_filter_set_name(filter, optional_text_arg(f, "name").value_or("").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (!e.is_string()) continue;
        std::string s = e.get<std::string>();
        // A lone "*" stays a plain wildcard, so a filter can accept every file.
        if (s == "*") {
          gtk_file_filter_add_pattern(filter, "*");
        } else {
          gtk_file_filter_add_pattern(filter, any_case_pattern(s).c_str());
        }
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void set_default_path(GtkFileChooser* chooser, const json& args, bool saving) {
  auto path = optional_text_arg(args, "defaultPath");
  // A missing or empty defaultPath leaves GTK's own starting folder.
  if (!path || path->empty()) return;
  std::filesystem::path p(*path);
  std::error_code ec;
  // The error_code form keeps a missing or unreadable path from throwing. Such a path then counts
  // as not a directory.
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
  } else if (saving) {
    // When saving, the folder and the proposed name are set separately, so a path that does not
    // exist yet still fills in the name field.
    if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else {
    // When opening, the file itself is preselected in its folder.
    gtk_file_chooser_set_filename(chooser, p.c_str());
  }
}

// Keeps the response callback alive until the native dialog answers. on_chooser_response deletes
// it.
struct PendingChooser {
  Respond respond;
  bool multiple;
};

// Cancel or close gives null. With multiple, an accepted dialog gives an array. Otherwise it gives
// the one chosen path, or null if GTK returned none. The dialog reference from
// gtk_file_chooser_native_new is dropped here, after the answer.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingChooser*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    if (pending->multiple) {
      result = json::array();
      for (GSList* f = files; f != nullptr; f = f->next)
        result.push_back(static_cast<char*>(f->data));
    } else if (files != nullptr) {
      result = static_cast<char*>(files->data);
    }
    g_slist_free_full(files, g_free);
  }
  pending->respond(Answer::success(result));
  delete pending;
  g_object_unref(dialog);
}

void show_chooser(Shell::Impl& shell, bool saving, const json& args, const Respond& respond) {
  // Folders and multiple selection apply only to opening. A save dialog always picks one file.
  bool directory = !saving && bool_arg(args, "directory", false);
  bool multiple = !saving && bool_arg(args, "multiple", false);
  GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = optional_text_arg(args, "title").value_or("");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent_of(shell), action, saving ? "保存" : "開く", "キャンセル");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // Local files only, so gtk_file_chooser_get_filenames yields real paths.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, args);
  set_default_path(chooser, args, saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new PendingChooser{respond, multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_message(Shell::Impl& shell, const json& args, const Respond& respond) {
  std::string kind = optional_text_arg(args, "kind").value_or("info");
  std::string buttons = optional_text_arg(args, "buttons").value_or("Ok");
  // An "error" or "warning" kind wins. Otherwise a plain Ok box is informational, and any other
  // button set is a question.
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                        : buttons == "Ok"   ? GTK_MESSAGE_INFO
                                            : GTK_MESSAGE_QUESTION;
  std::string message = optional_text_arg(args, "message").value_or("");
  // The message goes through "%s", so percent signs in it are not read as format directives.
  GtkWidget* dialog = gtk_message_dialog_new(parent_of(shell), GTK_DIALOG_MODAL, type,
                                             GTK_BUTTONS_NONE, "%s", message.c_str());
  if (auto title = optional_text_arg(args, "title"))
    gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  // An unknown buttons value falls through to a single OK button.
  if (buttons == "YesNo") {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "いいえ", GTK_RESPONSE_NO, "はい", GTK_RESPONSE_YES,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  } else if (buttons == "OkCancel") {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "キャンセル", GTK_RESPONSE_CANCEL, "OK",
                           GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  }
  // Answers true only for Yes or OK. No, Cancel or closing the window answers false. The handler
  // then frees the heap copy of respond and destroys the dialog.
  g_signal_connect(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* r = static_cast<Respond*>(data);
        (*r)(Answer::success(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
        delete r;
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new Respond(respond));
  gtk_widget_show(dialog);
}

}  // namespace

void dialog_service(Shell::Impl& shell, const std::string& op, const json& args,
                    const Respond& respond) {
  // Other operations are refused before any argument is read.
  if (op != "open" && op != "save" && op != "message") {
    respond(Answer::failure(unsupported_text("dialog", op)));
    return;
  }
  // Arguments that are not an object are treated as an empty one, so the option readers below
  // always see an object.
  const json request = args.is_object() ? args : json::object();
  if (shell.scripted_dialogs) {
    // Answered later, as a real dialog would be, so callers see the same order of events.
    json reply = shell.scripted_dialogs->answer(op, request);
    post_to_main([respond, reply] { respond(Answer::success(reply)); });
    return;
  }
  if (op == "message") {
    show_message(shell, request, respond);
  } else {
    show_chooser(shell, op == "save", request, respond);
  }
}

}  // namespace vermole::shell
