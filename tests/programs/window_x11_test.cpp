// The window as a whole process on a real X server (Xvfb, in the X11 run): a host name whose
// resolver never answers, signals that whoever started it ignored, and FIFOs at each of its
// places. The resolver runs in network and mount namespaces that this program makes for
// itself at its start; without them (no root) that test is skipped, or fails where
// MAGICPACKET_REQUIRE_NETNS=1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "netns_support.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;

const char* const kTitle = "MagicPacket (WOL) テスト";

// How soon the process ends after its window closed. A sanitizer's leak check at the exit
// alone takes about a second on a busy machine; there the bound only tells the look-up,
// whose resolver waits 30 seconds before it asks again, from the exit.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kProcessEnds = std::chrono::seconds(10);
#else
constexpr auto kProcessEnds = std::chrono::seconds(1);
#endif

// Why the namespaces of the resolver could not be made; empty when they were.
std::string namespace_missing = "not tried";  // NOLINT: set once in main
// The nameserver of the namespace: a socket that takes the resolver's questions and never
// answers them.
int silent_nameserver = -1;  // NOLINT: set once in main

// Enters fresh network and mount namespaces whose resolver asks 127.0.0.53, where a socket
// of this process reads nothing and answers nothing.
std::string EnterNamespacesWithASilentResolver() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "unshare(CLONE_NEWNET|CLONE_NEWNS) failed";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return "cannot make the mount namespace private";
  }
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq loopback{};
  std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = control >= 0 && ::ioctl(control, SIOCGIFFLAGS, &loopback) == 0 &&
                  (loopback.ifr_flags |= IFF_UP, ::ioctl(control, SIOCSIFFLAGS, &loopback) == 0);
  if (control >= 0) ::close(control);
  if (!up) return "cannot bring the namespace's loopback up";
  silent_nameserver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = inet_addr("127.0.0.53");
  if (silent_nameserver < 0 ||
      ::bind(silent_nameserver, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    return "cannot bind the silent nameserver";
  }
  // Long enough that the resolver cannot give up while the test runs.
  const testing_support::TempFile conf("nameserver 127.0.0.53\noptions timeout:30 attempts:2\n",
                                       "magicpacket-resolv");
  if (::mount(conf.path().c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    return "cannot put the namespace's resolver configuration over /etc/resolv.conf";
  }
  return {};
}

// A connection of the test's own to the X server, to find the window and act on it as a
// window manager would.
class XServer {
 public:
  XServer() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_) == 0) {
      root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
  }
  ~XServer() { xcb_disconnect(connection_); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool Connected() const { return root_ != 0; }

  // The mapped top-level window of process `pid` with the window's title; 0 when none.
  xcb_window_t FindWindow(pid_t pid) {
    const xcb_atom_t pid_atom = Atom("_NET_WM_PID");
    const xcb_atom_t name_atom = Atom("_NET_WM_NAME");
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (tree == nullptr) return 0;
    xcb_window_t found = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
      const xcb_window_t window = children[i];
      xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
          connection_, xcb_get_window_attributes(connection_, window), nullptr);
      const bool viewable =
          attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      if (viewable && Property(window, pid_atom) == std::to_string(pid) &&
          Property(window, name_atom) == kTitle) {
        found = window;
      }
    }
    std::free(tree);
    return found;
  }

  // Waits until FindWindow finds the window; 0 when it does not come within `limit`.
  xcb_window_t WaitForWindow(pid_t pid, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (const xcb_window_t window = FindWindow(pid)) return window;
      std::this_thread::sleep_for(20ms);
    }
    return 0;
  }

  // Where the window's client area stands on the screen.
  std::pair<int, int> Position(xcb_window_t window) {
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
    const std::pair<int, int> position =
        at != nullptr ? std::pair<int, int>(at->dst_x, at->dst_y) : std::pair<int, int>(-1, -1);
    std::free(at);
    return position;
  }

  void Resize(xcb_window_t window, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t size[] = {width, height};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         size);
    xcb_flush(connection_);
  }

  // Asks the window to close, as a window manager does for the title bar's close button.
  void Close(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom("WM_PROTOCOLS");
    message.data.data32[0] = Atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return atom;
  }

  // A property as text: a CARDINAL as its decimal number, anything else as its bytes.
  std::string Property(xcb_window_t window, xcb_atom_t property) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr);
    std::string text;
    if (reply != nullptr && xcb_get_property_value_length(reply) > 0) {
      const auto* value = static_cast<const char*>(xcb_get_property_value(reply));
      if (reply->type == XCB_ATOM_CARDINAL && reply->format == 32) {
        std::uint32_t number = 0;
        std::memcpy(&number, value, sizeof number);
        text = std::to_string(number);
      } else {
        text.assign(value, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      }
    }
    std::free(reply);
    return text;
  }

  xcb_connection_t* const connection_;
  xcb_window_t root_ = 0;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether process `pid` ignores `signal` now (from /proc/PID/status).
bool Ignores(pid_t pid, int signal) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1U) != 0;
    }
  }
  return false;
}

class WindowX11Test : public testing::Test {
 protected:
  void SetUp() override {
    if (!x_.Connected()) GTEST_SKIP() << "no X server (the X11 run starts Xvfb)";
  }
  XServer x_;
};

struct CloseCase {
  const char* name;
  bool by_signal;  // SIGTERM; otherwise the close button
};

using testing_support::PrintTo;

class SlowLookUpTest : public WindowX11Test, public testing::WithParamInterface<CloseCase> {};

// A resolver that never answers: the window repaints at a new size meanwhile, and closes
// within a second, the process ending without waiting for the look-up.
TEST_P(SlowLookUpTest, TheWindowRepaintsAndClosesWithinASecond) {
  if (!namespace_missing.empty()) {
    if (testing_support::NamespacesRequired()) FAIL() << "no namespace: " << namespace_missing;
    GTEST_SKIP() << "no namespace (it needs root): " << namespace_missing;
  }
  ChildProcess window({WINDOW_SIGNAL_PROBE_BINARY, "lookup"});
  ASSERT_TRUE(window.WaitForOutput("looking up\n", 20s)) << window.Out() << window.Err();
  const xcb_window_t shown = x_.WaitForWindow(window.Pid());
  ASSERT_NE(shown, 0u) << "the window never showed";
  // The resolver asked the namespace's nameserver, which keeps the question unanswered.
  pollfd question{silent_nameserver, POLLIN, 0};
  ASSERT_EQ(::poll(&question, 1, 20000), 1) << "the resolver asked nothing";

  x_.Resize(shown, 500, 350);
  EXPECT_TRUE(window.WaitForOutput("painted 500x350\n", 20s)) << window.Out();

  ASSERT_EQ(window.Out().find("answered"), std::string::npos) << "the resolver answered";
  const auto asked = std::chrono::steady_clock::now();
  if (GetParam().by_signal) {
    window.Signal(SIGTERM);
  } else {
    x_.Close(shown);
  }
  while (x_.FindWindow(window.Pid()) != 0 && std::chrono::steady_clock::now() - asked < 20s) {
    std::this_thread::sleep_for(10ms);
  }
  const auto closed = std::chrono::steady_clock::now() - asked;
  const int status = window.Wait(20s);
  const auto ended = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(status, 0) << window.Err();
  EXPECT_LT(closed, 1s) << "the window waited for the look-up";
  EXPECT_LT(ended, kProcessEnds) << "the process waited for the look-up";
  EXPECT_NE(window.Out().find("window destroyed\n"), std::string::npos) << window.Out();
  // Drain the question, so that the next row sees its own.
  char datagram[512];
  while (::recv(silent_nameserver, datagram, sizeof datagram, MSG_DONTWAIT) > 0) {
  }
}

INSTANTIATE_TEST_SUITE_P(Closes, SlowLookUpTest,
                         testing::Values(CloseCase{"ByTheCloseButton", false},
                                         CloseCase{"BySigterm", true}),
                         testing_support::CaseName());

struct IgnoredCase {
  const char* name;
  std::vector<std::string> argv;
  int ignored;
};

class IgnoredSignalTest : public WindowX11Test, public testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredSignalTest, LeavesTheWindowOpen) {
  ChildProcess window(GetParam().argv);
  const xcb_window_t shown = x_.WaitForWindow(window.Pid());
  ASSERT_NE(shown, 0u) << "the window never showed: " << window.Err();
  EXPECT_TRUE(Ignores(window.Pid(), GetParam().ignored));
  window.Signal(GetParam().ignored);
  // An ignored signal is dropped as it is sent; the window is still there to find.
  EXPECT_EQ(x_.FindWindow(window.Pid()), shown);
  window.Signal(SIGTERM);
  EXPECT_EQ(window.Wait(), 0) << window.Err();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, IgnoredSignalTest,
    testing::Values(IgnoredCase{"HangUpUnderNohup", {"nohup", MAGICPACKET_WINDOW_BINARY}, SIGHUP},
                    IgnoredCase{"InterruptInAScriptsBackgroundJob",
                                {"sh", "-c", "trap '' INT; exec \"$0\"", MAGICPACKET_WINDOW_BINARY},
                                SIGINT}),
    testing_support::CaseName());

// A runtime folder of the test's own in XDG_RUNTIME_DIR for the windows it starts.
class RuntimeFolder {
 public:
  RuntimeFolder() {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    if (saved != nullptr) saved_ = saved;
    ::setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
  }
  ~RuntimeFolder() {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;
  const std::string& Path() const { return folder_.path(); }

 private:
  // mkdtemp's mode, 0700, is the one a runtime folder must have.
  testing_support::TempFolder folder_{"magicpacket-runtime"};
  std::optional<std::string> saved_;
};

struct FifoCase {
  const char* name;
  bool through_a_link;  // each place a symbolic link to a FIFO, or the FIFO itself
};

class FifoPlacesTest : public WindowX11Test, public testing::WithParamInterface<FifoCase> {};

TEST_P(FifoPlacesTest, TheWindowOpensAtItsOwnPlace) {
  const RuntimeFolder runtime;
  // The first place's name, as a window on this display takes it.
  std::string first;
  {
    ChildProcess window({MAGICPACKET_WINDOW_BINARY});
    ASSERT_NE(x_.WaitForWindow(window.Pid()), 0u) << window.Err();
    for (const auto& entry : fs::directory_iterator(runtime.Path())) first = entry.path();
    window.Signal(SIGTERM);
    ASSERT_EQ(window.Wait(), 0) << window.Err();
  }
  ASSERT_TRUE(first.size() > 7 && first.substr(first.size() - 7) == "-0.lock") << first;
  const std::string fifo = runtime.Path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (int index = 0; index < 10; ++index) {
    const std::string place =
        first.substr(0, first.size() - 7) + "-" + std::to_string(index) + ".lock";
    if (GetParam().through_a_link) {
      fs::create_symlink(fifo, place);
    } else {
      ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
    }
  }

  ChildProcess window({MAGICPACKET_WINDOW_BINARY});
  const xcb_window_t shown = x_.WaitForWindow(window.Pid());
  ASSERT_NE(shown, 0u) << "the window never showed: " << window.Err();
  EXPECT_EQ(x_.Position(shown), (std::pair<int, int>(192, 107)));
  window.Signal(SIGTERM);
  EXPECT_EQ(window.Wait(), 0) << window.Err();
}

INSTANTIATE_TEST_SUITE_P(Places, FifoPlacesTest,
                         testing::Values(FifoCase{"Fifo", false},
                                         FifoCase{"SymbolicLinkToAFifo", true}),
                         testing_support::CaseName());

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  namespace_missing = EnterNamespacesWithASilentResolver();
  return RUN_ALL_TESTS();
}
