#pragma once
// Downloads the app's page hands to the web view (a file it made itself, offered as a link to
// a blob of its own): each lands in the user's download folder under the name the page gave,
// never over a file already there, and the page stays where it is.
#include <webkit2/webkit2.h>

namespace vermole::shell {

// Gives every download of `context` its place in the download folder.
void watch_downloads(WebKitWebContext* context);

}  // namespace vermole::shell
