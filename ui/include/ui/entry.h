#pragma once

#include <functional>

namespace platform {
class SocketApi;
}

namespace ui {

class TForm1;

// Builds the main window; tests substitute one that fails or closes itself.
using FormFactory = std::function<TForm1*(platform::SocketApi& sockets)>;

// The process-wide reference to the main window: null until the create-form step stores
// the window, null again when its construction fails and once it is destroyed.
extern TForm1* Form1;

// The default factory: the tool's main window.
TForm1* CreateMainForm(platform::SocketApi& sockets);

// The entry routine: starts the socket library, then creates the application, its main
// window (beside the windows of other instances on the same display) and runs the event loop
// (SIGTERM, SIGINT and SIGHUP close the window as the user would); shows any error that
// leaves them; destroys the window and the application; and cleans the socket library up
// last. Returns 0, or 1 when the socket library cannot be started or cleaned up.
int RunApplication(int& argc, char** argv, platform::SocketApi& sockets,
                   const FormFactory& create_form = CreateMainForm);

}  // namespace ui
