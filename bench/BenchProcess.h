#pragma once

// What the benchmarks that drive whole processes share: a private loopback-only network, child
// processes with an environment of their own and their output kept apart, folders and files.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

inline std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

inline bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return bool(out.flush());
}

inline std::string NewFolder(const std::string& parent, const std::string& name) {
  const std::string path = parent + "/" + name;
  return ::mkdir(path.c_str(), 0700) == 0 ? path : std::string();
}

// A network namespace with loopback only, so fixed loopback ports are free whatever runs on this
// machine; with `resolvConf`, that file stands in for /etc/resolv.conf (in this namespace only).
// Must run before any thread exists. Empty on success, else why not.
inline std::string EnterPrivateNetwork(const std::string& resolvConf = {}) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  int flags = CLONE_NEWNS | CLONE_NEWNET;
  if (uid != 0) flags |= CLONE_NEWUSER;
  if (::unshare(flags) != 0) return ErrnoText("unshare");
  if (uid != 0 && !(WriteText("/proc/self/setgroups", "deny") &&
                    WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                    WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
    return "cannot map the user";
  // Nothing mounted here may reach the rest of the system.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return ErrnoText("private mounts");
  if (!resolvConf.empty() &&
      ::mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return ErrnoText("bind resolv.conf");
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq loopback{};
  std::strcpy(loopback.ifr_name, "lo");
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0 &&
                  (loopback.ifr_flags = short(loopback.ifr_flags | IFF_UP),
                   ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0);
  if (fd >= 0) ::close(fd);
  return up ? std::string() : ErrnoText("loopback up");
}

// This process's environment with `set` replacing or adding entries, and without proxies.
inline std::vector<std::string> Environment(
    const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = name == "http_proxy" || name == "HTTP_PROXY";
    for (const auto& [key, value] : set) replaced = replaced || key == name;
    if (!replaced) env.push_back(text);
  }
  for (const auto& [key, value] : set) env.push_back(key + "=" + value);
  return env;
}

// Starts `args` with `env`; its standard output goes to `outFd` (-1: /dev/null) and its standard
// error is appended to `errorLog` (empty: /dev/null), never to the benchmark's own output.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   int outFd = -1, const std::string& errorLog = {}) {
  std::vector<char*> argv, envp;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                   errorLog.empty() ? "/dev/null" : errorLog.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}
