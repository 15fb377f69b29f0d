#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

// A program started by a test, with its standard output and error captured.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, -1) {}

  // The same with standard output on `stdout_fd` (a file or pipe that the test holds),
  // when it is not -1; Out() then stays empty.
  ChildProcess(const std::vector<std::string>& argv, int stdout_fd) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdout_fd == -1 ? out[1] : stdout_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_fd_);
    ::close(err_fd_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads until standard error holds `text` or the program ends; bounded by `limit`.
  bool WaitForError(const std::string& text,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (err_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !Pump(50)) {
        return err_.find(text) != std::string::npos;
      }
    }
    return true;
  }

  // Reads until standard output holds `text` or the program ends; bounded by `limit`.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !Pump(50)) {
        return out_.find(text) != std::string::npos;
      }
    }
    return true;
  }

  // Reads until neither stream has grown for `quiet`; bounded by `limit`.
  void WaitForQuiet(std::chrono::milliseconds quiet,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto last_change = std::chrono::steady_clock::now();
    std::size_t sizes = out_.size() + err_.size();
    while (std::chrono::steady_clock::now() < end &&
           std::chrono::steady_clock::now() - last_change < quiet && Pump(50)) {
      if (out_.size() + err_.size() != sizes) {
        sizes = out_.size() + err_.size();
        last_change = std::chrono::steady_clock::now();
      }
    }
  }

  // Sends `signal` to the program.
  void Signal(int signal) { ::kill(pid_, signal); }
  // The program's process id; 0 once it has been waited for.
  pid_t Pid() const { return pid_; }

  // Waits for the program to end, reading everything it wrote; its exit status, or -1
  // when it was killed or did not end within `limit`.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Pump(50)) {
      if (std::chrono::steady_clock::now() > end) return -1;
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  // Reads what is available; false once both streams are closed.
  bool Pump(int wait_ms) {
    if (out_closed_ && err_closed_) return false;
    pollfd fds[2] = {{out_closed_ ? -1 : out_fd_, POLLIN, 0},
                     {err_closed_ ? -1 : err_fd_, POLLIN, 0}};
    if (::poll(fds, 2, wait_ms) <= 0) return true;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        (i == 0 ? out_ : err_).append(chunk, static_cast<std::size_t>(n));
      } else {
        (i == 0 ? out_closed_ : err_closed_) = true;
      }
    }
    return !(out_closed_ && err_closed_);
  }

  pid_t pid_ = 0;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool out_closed_ = false;
  bool err_closed_ = false;
  std::string out_;
  std::string err_;
};

}  // namespace testing_support
