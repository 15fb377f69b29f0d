#include "cli/relay/reload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/machines/password_file.h"

namespace cli {
namespace {

int g_reload_fd = -1;

void OnReloadSignal(int /*signal*/) {
  const int saved = errno;
  const char byte = 1;
  // The pipe is non-blocking: when it is full, a reload is asked already.
  [[maybe_unused]] const ssize_t ignored = ::write(g_reload_fd, &byte, 1);
  errno = saved;
}

// Whether the group or others may read the file at `path`.
bool Shared(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

// Whether the text of the file at `path` holds a password (a comment's too).
bool HoldsPassword(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return text.find("password=") != std::string::npos;
}

}  // namespace

platform::Result<RelayFiles> ReadRelayFiles(const RelayOptions& options, AllowNames& book) {
  RelayFiles files;
  files.secret = options.secret;
  if (options.secret_file && *options.secret_file != "-") {
    auto read = ReadPasswordFile(*options.secret_file, nullptr);
    if (const auto* why = std::get_if<std::string>(&read)) {
      // The sender's reading names its own option.
      constexpr std::string_view kSendersOption = "--password-file: ";
      std::string_view reason = *why;
      if (reason.starts_with(kSendersOption)) reason.remove_prefix(kSendersOption.size());
      return platform::Fail("--secret-file: " + std::string(reason));
    }
    files.secret = std::get<packet::SecureOnPassword>(read);
    if (!options.secret_is_credential && Shared(*options.secret_file)) {
      files.warnings.push_back("the secret file '" + *options.secret_file +
                               "' can be read by its group or others (chmod go-rw '" +
                               *options.secret_file + "')");
    }
  }
  if (options.allow_file) {
    book.Forget();
    auto read = ReadAllowFile(*options.allow_file, book);
    if (!read) return read.error();
    files.allow = std::move(read).value();
    if (!options.allow_is_credential && Shared(*options.allow_file) &&
        HoldsPassword(*options.allow_file)) {
      files.warnings.push_back("the allow list '" + *options.allow_file +
                               "' holds a SecureOn password but its group or others can read "
                               "it (chmod go-rw '" +
                               *options.allow_file + "')");
    }
  }
  return files;
}

ReloadSignal::ReloadSignal() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_end_.Reset(ends[0]);
  write_end_.Reset(ends[1]);
  g_reload_fd = write_end_.Get();
  struct sigaction action {};
  action.sa_handler = OnReloadSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the signal interrupts poll at once.
  action.sa_flags = 0;
  installed_ = ::sigaction(SIGHUP, &action, &old_) == 0;
}

ReloadSignal::~ReloadSignal() {
  if (installed_) static_cast<void>(::sigaction(SIGHUP, &old_, nullptr));
  g_reload_fd = -1;
}

bool ReloadSignal::Take() {
  bool came = false;
  char bytes[16];
  while (read_end_.IsOpen() && ::read(read_end_.Get(), bytes, sizeof bytes) > 0) came = true;
  return came;
}

platform::Result<void> TakeCredentials(const char* directory, RelayOptions& options) {
  if (directory == nullptr || *directory == '\0') return platform::Ok();
  const std::string folder = directory;
  const auto present = [&folder](const char* name) {
    return ::access((folder + "/" + name).c_str(), F_OK) == 0;
  };
  if (present(kAllowCredential)) {
    if (options.allow_file || options.allow_any) {
      return platform::Fail(std::string("--allow") + (options.allow_any ? "-any" : "") +
                            " cannot go with the credential " + kAllowCredential +
                            ": list every machine in one file");
    }
    options.allow_file = folder + "/" + kAllowCredential;
    options.allow_is_credential = true;
  }
  if (present(kSecretCredential)) {
    if (options.secret_file || options.secret.size > 0) {
      return platform::Fail(std::string(options.secret_file ? "--secret-file" : "--secret") +
                            " cannot go with the credential " + kSecretCredential);
    }
    options.secret_file = folder + "/" + kSecretCredential;
    options.secret_is_credential = true;
  }
  return platform::Ok();
}

}  // namespace cli
