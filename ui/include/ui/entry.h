#pragma once

#include <functional>

namespace platform {
class SocketApi;
}

namespace ui {

class TForm1;

// Builds the main window; tests substitute one that fails or closes itself.
using FormFactory = std::function<TForm1*(platform::SocketApi& sockets)>;

// The default factory: the tool's main window.
TForm1* CreateMainForm(platform::SocketApi& sockets);

// The entry routine: starts the socket library, then creates the application, its main
// window and runs the event loop; shows any error that leaves them; destroys the window
// and the application; and cleans the socket library up last. Returns 0, or 1 when the
// socket library cannot be started or cleaned up.
int RunApplication(int& argc, char** argv, platform::SocketApi& sockets,
                   const FormFactory& create_form = CreateMainForm);

}  // namespace ui
