#pragma once
#include <string>
#include <vector>

struct inotify_event;

namespace netinfod {

// Tells when one file may have changed, without polling it: inotify on the directory that
// holds the file, so that a write in place, a rename over it (as editors save), a delete and a
// re-create all show, while events for the other names in that directory are dropped. A write
// shows when the writer closes the file. While that directory is missing, the nearest existing
// directory above it is watched for the next part of the path to appear; a directory above the
// watched one that is renamed away goes unseen.
// When symbolic links lead elsewhere (the file, or a directory on its path, is a link), the file
// they lead to is watched too, in its own directory: a write to the target shows, and so does a
// replaced link, after which the new target is the one watched.
// Used from one thread.
class FileWatch {
public:
    // Re-checks, in ms, while no watch can be set (no inotify, or no directory can be watched).
    static constexpr int kRetryMs = 5000;

    FileWatch() = default;
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Begins watching `path` (made absolute against the current directory). False, with `*why`
    // set, when no watch could be set: then RetryMs says how often to check instead.
    bool Start(const std::string& path, std::string* why);

    // The descriptor to poll for POLLIN; -1 when inotify could not be had.
    int Fd() const { return m_fd; }

    // The poll time-out: -1 while a watch is set, else kRetryMs.
    int RetryMs() const { return m_path.wd >= 0 ? -1 : kRetryMs; }

    // Takes what has arrived without blocking, or tries again to set a watch when none is set:
    // true when the file may have changed since the last call, and always when the kernel's
    // queue overflowed, the watch had to move, or no watch is set (nothing tells otherwise).
    bool Changed();

private:
    // A path, followed down from the nearest existing directory.
    struct Place {
        std::vector<std::string> parts;  // the path's components; the last is the file's name
        size_t watched = 0;              // parts[watched] is the name looked for in the watched directory
        int wd = -1;                     // -1 when none
        bool bLost = false;              // in one Changed: the watch went, or events were lost
        bool bAppeared = false;          // in one Changed: the next part of the path appeared
    };
    // Watches the deepest existing directory on `place`'s path, leaving alone a watch shared
    // with `other` (inotify gives one number for one directory). False when none could be set.
    bool Arm(Place& place, const Place& other, std::string* why);
    // True when `event` tells of a change of `place`'s file; notes a lost watch or a new part.
    static bool Take(Place& place, const ::inotify_event& event);
    // Watches where the path leads now, when links are on the way.
    void FollowLinks();

    int m_fd = -1;    // the inotify instance
    Place m_path;     // the path as named
    Place m_target;   // where its links lead; no parts when there are none
};

}  // namespace netinfod
