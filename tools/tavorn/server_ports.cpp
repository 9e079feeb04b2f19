// The TCP ports a running server listens on, read from /proc: the
// server's process and its descendants, the sockets they hold open, and
// those of them that /proc/net/tcp and tcp6 list as listening.  So the
// port shown is the one in use, whatever the environment asked for.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"

namespace {

// The state of a listening socket in /proc/net/tcp.
constexpr const char* kListenState = "0A";

bool IsNumber(const char* name) {
  if (!*name) return false;
  for (; *name; ++name)
    if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
  return true;
}

// Every process id of /proc with its parent's.
std::map<pid_t, pid_t> Parents() {
  std::map<pid_t, pid_t> parents;
  DIR* proc = opendir("/proc");
  if (!proc) return parents;
  while (const dirent* e = readdir(proc)) {
    if (!IsNumber(e->d_name)) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    if (!std::getline(f, stat)) continue;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid) parents[static_cast<pid_t>(std::atol(e->d_name))] = static_cast<pid_t>(ppid);
  }
  closedir(proc);
  return parents;
}

// The inodes of the sockets the process holds open.
void Sockets(pid_t pid, std::set<std::string>* inodes) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(dir.c_str());
  if (!fds) return;
  while (const dirent* e = readdir(fds)) {
    char target[128];
    const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string link(target, static_cast<std::size_t>(n));
    if (link.rfind("socket:[", 0) == 0 && link.back() == ']') inodes->insert(link.substr(8, link.size() - 9));
  }
  closedir(fds);
}

// The listening ports of a /proc/net/tcp table whose socket is one of `inodes`.
void ListeningPorts(const char* table, const std::set<std::string>& inodes, std::set<unsigned short>* ports) {
  std::ifstream f(table);
  std::string line;
  std::getline(f, line);  // the header
  while (std::getline(f, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    const std::size_t colon = local.rfind(':');
    if (state != kListenState || colon == std::string::npos || !inodes.count(inode)) continue;
    ports->insert(static_cast<unsigned short>(std::strtoul(local.c_str() + colon + 1, nullptr, 16)));
  }
}

}  // namespace

std::vector<unsigned short> TavornListeningPorts(pid_t server) {
  const std::map<pid_t, pid_t> parents = Parents();
  std::set<pid_t> tree = {server};
  // Descendants: every process whose parent is in the tree, until none is added.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parents)
      if (tree.count(ppid) && tree.insert(pid).second) grew = true;
  }
  std::set<std::string> inodes;
  for (pid_t pid : tree) Sockets(pid, &inodes);
  std::set<unsigned short> ports;
  ListeningPorts("/proc/net/tcp", inodes, &ports);
  ListeningPorts("/proc/net/tcp6", inodes, &ports);
  return {ports.begin(), ports.end()};
}
