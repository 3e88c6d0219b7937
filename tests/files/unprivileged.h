// Runs a piece of a test as a user without root's rights, where permissions decide what a
// save may do. As a normal user it runs in this process; as root it runs in a child process
// that has become "nobody". The piece returns an exit code (0 for success) and must not use
// gtest assertions.
#pragma once

#include <functional>
#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veldrin::testing {

struct Unprivileged {
  uid_t uid;
  gid_t gid;
};

// The user the piece runs as: this one, or nobody when this is root (nullopt if there is none).
inline std::optional<Unprivileged> UnprivilegedUser() {
  if (::geteuid() != 0) return Unprivileged{::geteuid(), ::getegid()};
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody || nobody->pw_uid == 0) return std::nullopt;
  return Unprivileged{nobody->pw_uid, nobody->pw_gid};
}

// The piece's exit code, or nullopt when it could not be run as an unprivileged user.
inline std::optional<int> RunUnprivileged(const std::function<int()>& piece) {
  if (::geteuid() != 0) return piece();
  const auto user = UnprivilegedUser();
  if (!user) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user->gid, user->gid, user->gid) != 0 ||
        ::setresuid(user->uid, user->uid, user->uid) != 0 || ::geteuid() == 0)
      ::_exit(125);
    ::_exit(piece());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 125)
    return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace veldrin::testing
