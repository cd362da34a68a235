// What this process holds as the kernel reports it (/proc), for tests that check an object
// leaves nothing behind: its threads and its open descriptors, each described in words, and
// what a later snapshot holds that an earlier one did not; and which processes run, and whose
// children they are. Linux only. Any thread may call.
#ifndef VEMRA_TESTS_SUPPORT_PROCESSRESOURCES_H
#define VEMRA_TESTS_SUPPORT_PROCESSRESOURCES_H

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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

// The process's state as the kernel gives it ('R', 'S', 'D', 'T', ...; 'Z' for one that has
// ended and is not yet reaped) and then its parent; 0 when there is no such process.
inline char ProcessState(pid_t pid, pid_t* parent = nullptr)
{
    FILE* file = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (file == nullptr) {
        return 0;
    }
    char text[512];
    const size_t got = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    text[got] = '\0';
    // "<pid> (<name>) <state> <parent> ...": the name may hold anything but ends at the last ')'.
    const char* close = strrchr(text, ')');
    char state = 0;
    int of = 0;
    if (close == nullptr || sscanf(close + 1, " %c %d", &state, &of) != 2) {
        return 0;
    }
    if (parent != nullptr) {
        *parent = static_cast<pid_t>(of);
    }
    return state;
}

// Whether the process runs (it exists and is not a zombie), and then its parent.
inline bool ProcessRuns(pid_t pid, pid_t* parent = nullptr)
{
    const char state = ProcessState(pid, parent);
    return state != 0 && state != 'Z';
}

// The processes that run whose parent is parent.
inline std::vector<pid_t> RunningChildrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    for (dirent* entry = proc != nullptr ? readdir(proc) : nullptr; entry != nullptr;
         entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        pid_t of = 0;
        if (pid > 0 && ProcessRuns(pid, &of) && of == parent) {
            children.push_back(pid);
        }
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return children;
}

#endif
