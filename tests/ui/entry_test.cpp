// The entry routine end to end: each test runs the whole application life, from the
// socket library's start to its clean-up, with a scripted socket layer.
#include "ui/entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <vector>

#include "case_name.h"
#include "fake_socket_api.h"
#include "modal_box_watcher.h"
#include "platform/exceptions.h"
#include "transmit/udp_socket.h"
#include "ui/application.h"
#include "ui/form1.h"
#include "ui/window_slot.h"

namespace {

using testing_support::ModalBoxWatcher;
using testing_support::SeenBox;
using Lines = std::vector<std::string>;

// Records whether the application object exists when the socket library starts and ends.
class ApplicationAwareFake final : public testing_support::FakeSocketApi {
 public:
  int Startup(std::uint16_t version) override {
    calls.push_back(QCoreApplication::instance() ? "application exists" : "no application");
    return FakeSocketApi::Startup(version);
  }
  int Cleanup() override {
    calls.push_back(QCoreApplication::instance() ? "application exists" : "no application");
    return FakeSocketApi::Cleanup();
  }
};

using testing_support::Call;

class EntryTest : public testing::Test {
 protected:
  // Every run starts the socket library and cleans it up once.
  EntryTest() { api_.script = {{Call::kStartup, {0}}, {Call::kCleanup, {0}}}; }

  int Run(const ui::FormFactory& factory) {
    int argc = 1;
    char name[] = "magicpacket";
    char* argv[] = {name, nullptr};
    return ui::RunApplication(argc, argv, api_, factory);
  }
  // Starts recording error boxes once the application object exists.
  void WatchBoxes() { new ModalBoxWatcher(boxes_, QCoreApplication::instance()); }

  ApplicationAwareFake api_;
  std::vector<SeenBox> boxes_;
};

TEST_F(EntryTest, SocketLibraryWrapsTheWholeApplicationLife) {
  for (const Call call : {Call::kSocket, Call::kConnect, Call::kShutdown, Call::kClose}) {
    api_.script[call] = {0};
  }
  const int status = Run([this](platform::SocketApi& sockets) {
    api_.calls.push_back("window built");
    auto* form = new ui::TForm1(sockets);
    // An open socket when the window goes: destroying it must close it.
    form->UdpSocket1->SetRemoteHost("127.0.0.1");
    form->UdpSocket1->Connect();
    QTimer::singleShot(0, form, [form] {
      EXPECT_EQ(ui::Form1, form) << "the reference holds the main window while it runs";
      form->close();
    });
    return form;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(api_.calls, (Lines{"no application", "startup(0x0101)", "window built",
                               "socket(AF_INET,SOCK_DGRAM,17)", "connect(3,127.0.0.1:0)",
                               "shutdown(3,2)", "close(3)", "no application", "cleanup()"}));
}

TEST_F(EntryTest, NoBoxAfterTheWindowHasClosed) {
  const int status = Run([this](platform::SocketApi& sockets) {
    WatchBoxes();
    auto* form = new ui::TForm1(sockets);
    QTimer::singleShot(0, form, [form] {
      form->close();
      ui::TApplication::Instance()->ShowException(platform::Exception("late"));
    });
    return form;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(boxes_.empty());
}

struct FailureCase {
  const char* name;
  std::function<void()> raise;
  QString box_text;
};

using testing_support::PrintTo;

class ConstructionFailureTest : public EntryTest,
                                public testing::WithParamInterface<FailureCase> {};

TEST_P(ConstructionFailureTest, ShowsOneBoxAndExitsWithZero) {
  const FailureCase& c = GetParam();
  const int status = Run([&](platform::SocketApi&) -> ui::TForm1* {
    WatchBoxes();
    c.raise();
    return nullptr;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ui::Form1, nullptr);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, c.box_text);
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
  EXPECT_EQ(api_.calls.back(), "cleanup()");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ConstructionFailureTest,
    testing::Values(FailureCase{"ToolException", [] { throw platform::EConvertError("broken"); },
                                "broken."},
                    FailureCase{"ForeignError", [] { throw 42; }, ""}),
    testing_support::CaseName());

TEST_F(EntryTest, AbortIsDroppedSilently) {
  const int status = Run([this](platform::SocketApi& sockets) {
    WatchBoxes();
    auto* form = new ui::TForm1(sockets);
    QTimer::singleShot(0, form, [form] {
      ui::Dispatch([] { throw platform::EAbort("quiet"); });
      form->close();
    });
    return form;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(EntryTest, SocketLibraryFailuresAreReported) {
  api_.script = {{Call::kStartup, {1}}};
  bool built = false;
  EXPECT_EQ(Run([&](platform::SocketApi& sockets) {
              built = true;
              return new ui::TForm1(sockets);
            }),
            1);
  EXPECT_FALSE(built) << "no window after a failed start";

  api_.calls.clear();
  api_.script = {{Call::kStartup, {0}}, {Call::kCleanup, {1}}};
  EXPECT_EQ(Run([](platform::SocketApi& sockets) {
              auto* form = new ui::TForm1(sockets);
              QTimer::singleShot(0, form, [form] { form->close(); });
              return form;
            }),
            1);
}

// Each run on a display of this process's own, which no other test or instance uses.
// A runtime folder of the test's own, as a desktop session gives its programs one; the
// variable as it was comes back at the end.
class RuntimeFolder {
 public:
  RuntimeFolder() : saved_(qgetenv("XDG_RUNTIME_DIR")) {
    qputenv("XDG_RUNTIME_DIR", folder_.path().toLocal8Bit());
  }
  ~RuntimeFolder() {
    if (saved_.isNull()) {
      qunsetenv("XDG_RUNTIME_DIR");
    } else {
      qputenv("XDG_RUNTIME_DIR", saved_);
    }
  }
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

 private:
  QTemporaryDir folder_;
  QByteArray saved_;
};

class WindowPlaceTest : public EntryTest {
 protected:
  void SetUp() override {
    saved_ = qgetenv("DISPLAY");
    qputenv("DISPLAY", "window-place-test-" + QByteArray::number(::getpid()));
  }
  void TearDown() override { qputenv("DISPLAY", saved_); }

  QByteArray saved_;
  RuntimeFolder runtime_;
};

TEST(WindowSlotTest, WithoutARuntimeFolderEveryWindowKeepsItsOwnPlace) {
  RuntimeFolder runtime;
  qunsetenv("XDG_RUNTIME_DIR");
  const QString display = "no-runtime-" + QString::number(::getpid());
  const ui::WindowSlot first(display);
  const ui::WindowSlot second(display);
  EXPECT_EQ(first.Index(), 0);
  EXPECT_EQ(second.Index(), 0);
}

TEST(WindowSlotTest, PlacesAreTakenInTurnAndFreedWithTheirOwner) {
  RuntimeFolder runtime;
  const QString display = "places-" + QString::number(::getpid());
  auto first = std::make_unique<ui::WindowSlot>(display);
  const ui::WindowSlot second(display);
  auto third = std::make_unique<ui::WindowSlot>(display);
  EXPECT_EQ(first->Index(), 0);
  EXPECT_EQ(second.Index(), 1);
  EXPECT_EQ(third->Index(), 2);
  EXPECT_EQ(third->Offset(), QPoint(64, 64));
  first.reset();
  EXPECT_EQ(ui::WindowSlot(display).Index(), 0) << "a freed place is taken again";
  EXPECT_EQ(ui::WindowSlot(display + "/other:1").Index(), 0) << "another display";
  std::vector<std::unique_ptr<ui::WindowSlot>> all;
  for (int i = 0; i < ui::WindowSlot::kCount; ++i)
    all.push_back(std::make_unique<ui::WindowSlot>(display));
  EXPECT_EQ(ui::WindowSlot(display).Index(), 0) << "all places taken: the window's own";
}

// The lock file that a window of `display` takes first, found by taking it once.
QString FirstPlacePath(const QString& display) {
  const QDir folder(qEnvironmentVariable("XDG_RUNTIME_DIR"));
  const ui::WindowSlot probe(display);
  const QStringList made = folder.entryList(QDir::Files);
  return made.size() == 1 ? folder.filePath(made.front()) : QString();
}

TEST(WindowSlotTest, AFifoAtEveryPlaceIsSkippedAndTheWindowKeepsItsOwnPlace) {
  RuntimeFolder runtime;
  const QString display = "fifos-" + QString::number(::getpid());
  const QString first = FirstPlacePath(display);
  ASSERT_TRUE(first.endsWith("-0.lock")) << first.toStdString();
  QStringList places;
  for (int index = 0; index < ui::WindowSlot::kCount; ++index) {
    places << first.chopped(7) + QString("-%1.lock").arg(index);
    ASSERT_EQ(::mkfifo(QFile::encodeName(places.back()).constData(), 0600), 0);
  }
  // A FIFO that was opened would hold this until a writer came.
  const ui::WindowSlot slot(display);
  EXPECT_EQ(slot.Index(), 0);
  for (const QString& place : places) {
    struct stat seen {};
    EXPECT_EQ(::lstat(QFile::encodeName(place).constData(), &seen), 0) << place.toStdString();
    EXPECT_TRUE(S_ISFIFO(seen.st_mode)) << place.toStdString();
  }
}

TEST(WindowSlotTest, APlaceHeldByAFifoIsSkippedForTheNext) {
  RuntimeFolder runtime;
  const QString display = "one-fifo-" + QString::number(::getpid());
  const QString first = FirstPlacePath(display);
  ASSERT_EQ(::mkfifo(QFile::encodeName(first).constData(), 0600), 0);
  EXPECT_EQ(ui::WindowSlot(display).Index(), 1);
}

struct DisplayKeyCase {
  const char* name;
  const char* display;
  const char* key;
};

using testing_support::PrintTo;

class DisplayKeyTest : public testing::TestWithParam<DisplayKeyCase> {};

TEST_P(DisplayKeyTest, OneSpellingPerDisplay) {
  EXPECT_EQ(ui::X11DisplayKey(QString::fromUtf8(GetParam().display)).toStdString(), GetParam().key);
}

const DisplayKeyCase kDisplayKeyCases[] = {
    {"NumberAlone", ":71", ":71"},
    {"ScreenZeroIsTheDefault", ":71.0", ":71"},
    {"UnixHostIsTheLocalSocket", "unix:71", ":71"},
    {"UnixHostWithScreenZero", "unix:71.0", ":71"},
    {"UnixProtocolIsTheLocalSocket", "unix/:71", ":71"},
    {"LeadingZerosOfTheNumber", ":071", ":71"},
    {"OtherScreenKept", ":71.1", ":71.1"},
    {"OtherNumberKept", ":72", ":72"},
    {"HostKept", "example.org:71.0", "example.org:71"},
    {"TcpToLocalhostIsAnotherWay", "localhost:10.0", "localhost:10"},
    {"SocketPathKept", "/tmp/launch-x/org.x:0", "/tmp/launch-x/org.x:0"},
    {"NotADisplayKept", "window-place-test", "window-place-test"},
    {"NoNumberKept", "unix:", "unix:"},
    {"Empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Names, DisplayKeyTest, testing::ValuesIn(kDisplayKeyCases),
                         testing_support::CaseName());

TEST(WindowSlotTest, ThreeSpellingsOfOneDisplayShareThePlaces) {
  RuntimeFolder runtime;
  const QByteArray saved = qgetenv("DISPLAY");
  const QByteArray number = QByteArray::number(1000 + ::getpid() % 50000);
  std::vector<std::unique_ptr<ui::WindowSlot>> places;
  for (const QByteArray& spelling : {":" + number, ":" + number + ".0", "unix:" + number}) {
    qputenv("DISPLAY", spelling);
    places.push_back(std::make_unique<ui::WindowSlot>(ui::CurrentDisplay()));
  }
  EXPECT_EQ(places[0]->Index(), 0);
  EXPECT_EQ(places[1]->Index(), 1) << ":N.0 is :N";
  EXPECT_EQ(places[2]->Index(), 2) << "unix:N is :N";
  qputenv("DISPLAY", ":" + number + ".1");
  EXPECT_EQ(ui::WindowSlot(ui::CurrentDisplay()).Index(), 0) << "another screen";
  if (saved.isNull()) {
    qunsetenv("DISPLAY");
  } else {
    qputenv("DISPLAY", saved);
  }
}

TEST_F(WindowPlaceTest, ASecondInstanceOpensBesideTheFirst) {
  for (const bool another_instance : {false, true}) {
    api_.calls.clear();
    api_.script = {{Call::kStartup, {0}}, {Call::kCleanup, {0}}};
    std::unique_ptr<ui::WindowSlot> other;
    QPoint shown_at;
    const int status = Run([&](platform::SocketApi& sockets) {
      if (another_instance) other = std::make_unique<ui::WindowSlot>(ui::CurrentDisplay());
      auto* form = new ui::TForm1(sockets);
      QTimer::singleShot(0, form, [form, &shown_at] {
        shown_at = form->geometry().topLeft();
        form->close();
      });
      return form;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shown_at, another_instance ? QPoint(192 + 32, 107 + 32) : QPoint(192, 107))
        << (another_instance ? "beside another instance" : "alone");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
