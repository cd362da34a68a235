// What this process holds as the kernel reports it (/proc), for tests that check an object
// leaves nothing behind: its threads and its open descriptors, each described in words, and
// what a later snapshot holds that an earlier one did not. Linux only. Any thread may call.
#ifndef VEMRA_TESTS_SUPPORT_PROCESSRESOURCES_H
#define VEMRA_TESTS_SUPPORT_PROCESSRESOURCES_H

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

// Thread id -> the thread's name.
inline std::map<std::string, std::string> ProcessThreads()
{
    std::map<std::string, std::string> threads;
    DIR* dir = opendir("/proc/self/task");
    for (dirent* entry = dir != nullptr ? readdir(dir) : nullptr; entry != nullptr;
         entry = readdir(dir)) {
        const std::string id = entry->d_name;
        if (id[0] != '.') {
            std::ifstream comm("/proc/self/task/" + id + "/comm");
            std::getline(comm, threads[id]);
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return threads;
}

// Descriptor number -> what it is open on; the descriptor that reads the list is left out.
inline std::map<std::string, std::string> ProcessDescriptors()
{
    std::map<std::string, std::string> descriptors;
    DIR* dir = opendir("/proc/self/fd");
    for (dirent* entry = dir != nullptr ? readdir(dir) : nullptr; entry != nullptr;
         entry = readdir(dir)) {
        const std::string fd = entry->d_name;
        if (fd[0] != '.' && atoi(fd.c_str()) != dirfd(dir)) {
            char target[PATH_MAX];
            const ssize_t length =
                readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof(target) - 1);
            descriptors[fd] = length < 0 ? "?" : std::string(target, static_cast<size_t>(length));
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return descriptors;
}

// The entries of after that before does not hold as they are, as "key (value)" joined by
// ", "; "" when none.
inline std::string NewEntries(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after)
{
    std::string text;
    for (const auto& entry : after) {
        auto found = before.find(entry.first);
        if (found == before.end() || found->second != entry.second) {
            text += (text.empty() ? "" : ", ") + entry.first + " (" + entry.second + ")";
        }
    }
    return text;
}

#endif
