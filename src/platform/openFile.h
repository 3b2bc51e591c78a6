#pragma once
// Opening a file or a web page with the desktop's default application for it.
#include <string>

namespace plat {

// Asks GIO to open path (a file-system path) with its default handler.
// False when there is none or it could not be started.
bool OpenWithDefaultApp(const std::string& path);
// The same for an address (a web page's "https://..."): the user's browser.
bool OpenAddress(const std::string& uri);
// OpenAddress over owner (a GtkWindow* or null), whose display it starts on.
bool OpenLink(void* owner, const std::string& uri);

}  // namespace plat
