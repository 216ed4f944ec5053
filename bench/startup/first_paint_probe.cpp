// Starts a program under the X server of $DISPLAY and watches the screen until its window shows and then
// paints a page: a frame with several colours beside the screen's own and the window's background. Prints one
// JSON line: {"window_ms","paint_ms","marks":{step: ms}}, all from the moment of the exec, the marks read from
// the program's "startup: STEP T" lines (HOARDLINE_STARTUP_TRACE). Ends the program's process group afterwards.
//
//     first_paint_probe [--background RRGGBB] [--timeout-ms N] -- PROGRAM ARGS...

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

double now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Frame {
    long differing = 0; // pixels other than the screen's own
    long content = 0;   // pixels other than the screen's and the window background
    std::size_t colours = 0;
};

Frame look(Display* display, Window root, int width, int height, unsigned long screen, unsigned long background) {
    Frame frame;
    XImage* image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return frame;
    }
    std::set<unsigned long> colours;
    for (int y = 0; y < height; y += 2) {
        for (int x = 0; x < width; x += 2) {
            const unsigned long pixel = XGetPixel(image, x, y) & 0xFFFFFF;
            if (pixel == screen) {
                continue;
            }
            ++frame.differing;
            if (pixel != background) {
                ++frame.content;
                if (colours.size() < 64) {
                    colours.insert(pixel);
                }
            }
        }
    }
    frame.colours = colours.size();
    XDestroyImage(image);
    return frame;
}

// The program's own peak resident memory so far (VmHWM), its web processes not included.
long peak_resident_kib(pid_t pid) {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
        }
    }
    std::fclose(status);
    return kib;
}

// "startup: STEP T" lines; the first time of each step is kept.
void take_marks(std::string& pending, std::map<std::string, double>& marks, double started) {
    std::size_t end = 0;
    while ((end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.rfind("startup: ", 0) != 0) {
            continue;
        }
        const std::size_t space = line.rfind(' ');
        const std::string step = line.substr(9, space - 9);
        if (!marks.contains(step)) {
            marks[step] = std::strtod(line.c_str() + space + 1, nullptr) - started;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    unsigned long background = 0x0a0e17;
    double timeout_ms = 60000;
    int first = 1;
    for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
        if (std::strcmp(argv[first], "--background") == 0 && first + 1 < argc) {
            background = std::strtoul(argv[++first], nullptr, 16);
        } else if (std::strcmp(argv[first], "--timeout-ms") == 0 && first + 1 < argc) {
            timeout_ms = std::strtod(argv[++first], nullptr);
        }
    }
    if (first + 1 >= argc) {
        std::fprintf(stderr, "usage: first_paint_probe [--background RRGGBB] [--timeout-ms N] -- PROGRAM ARGS...\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "first_paint_probe: no X display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    XImage* corner = XGetImage(display, root, 0, 0, 1, 1, AllPlanes, ZPixmap);
    const unsigned long screen = XGetPixel(corner, 0, 0) & 0xFFFFFF;
    XDestroyImage(corner);

    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t child = 0;
    const double started = now_ms();
    if (posix_spawn(&child, argv[first + 1], &actions, &attr, argv + first + 1, environ) != 0) {
        std::fprintf(stderr, "first_paint_probe: cannot start %s\n", argv[first + 1]);
        return 2;
    }
    close(err[1]);
    fcntl(err[0], F_SETFL, O_NONBLOCK);

    std::map<std::string, double> marks;
    std::string pending;
    std::string output;
    long peak_kib = -1;
    double window_ms = -1;
    double paint_ms = -1;
    double stop_at = started + timeout_ms;
    for (;;) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(err[0], buffer, sizeof buffer)) > 0) {
            pending.append(buffer, static_cast<std::size_t>(got));
            output.append(buffer, static_cast<std::size_t>(got));
        }
        take_marks(pending, marks, started);
        const double now = now_ms();
        if (now > stop_at) {
            break;
        }
        if (paint_ms < 0) {
            const Frame frame = look(display, root, width, height, screen, background);
            if (window_ms < 0 && frame.differing > 1000) {
                window_ms = now - started;
            }
            // Text and borders bring many colours; a window filled with one colour is not a page yet.
            if (frame.content > 500 && frame.colours >= 8) {
                paint_ms = now - started;
                peak_kib = peak_resident_kib(child);
                // The marks that follow the paint (the load's end) still come in for a moment.
                stop_at = now + 500;
            }
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "first_paint_probe: the program ended early\n%s", output.c_str());
            return 1;
        }
        usleep(2000);
    }
    kill(-child, SIGTERM);
    for (int i = 0; i < 300 && waitpid(child, nullptr, WNOHANG) == 0; ++i) {
        usleep(10000);
    }
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);

    std::printf("{\"window_ms\":%.1f,\"paint_ms\":%.1f,\"peak_rss_kib\":%ld,\"marks\":{", window_ms, paint_ms,
                peak_kib);
    bool comma = false;
    for (const auto& [step, ms] : marks) {
        std::printf("%s\"%s\":%.1f", comma ? "," : "", step.c_str(), ms);
        comma = true;
    }
    std::printf("}}\n");
    if (paint_ms < 0) {
        std::fprintf(stderr, "first_paint_probe: no paint within the time limit\n%s", output.c_str());
        return 1;
    }
    return 0;
}
