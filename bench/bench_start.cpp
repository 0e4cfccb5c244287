// Time from start to the first frame. The bench starts itself again as a new
// process (exec, the same shared libraries as the program), and the child runs
// the program's own app_init and app_loop in a fresh working directory; a
// wrapper around SDL_Flip notes the first flip and the first flip that shows
// the main menu's list, then asks the loop to quit. The video driver is the
// dummy one unless SDL_VIDEODRIVER names another (x11: the flip waits for the
// X server). Prints "figure:" lines. Usage: bench_start [runs, default 15]
#include "mini_app.h"

#include <SDL.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>
#include "../tests/test_support.h"
#include "mini_uty.h"

#define BENCH_RUNS_DEFAULT 15
#define BENCH_CHILD_ARG    "--child"
#define BENCH_REPORT_MAX   128
#define BENCH_DRIVER_DEFAULT "dummy"

// Milliseconds from the exec to each step, as the child measured them.
struct start_times {
    double main_ms;    // main() entered: loading and linking done
    double init_ms;    // app_init returned
    double first_ms;   // the first flip (status bar, the menu not yet open)
    double menu_ms;    // the first flip with the main menu's list on the screen
};

static double s_exec_ms;
static start_times s_child;

// Every flip of the program comes here first (the library's gui_flip stays
// out of the link).
int gui_flip(SDL_Surface *screen)
{
    int rc = SDL_Flip(screen);
    double t = ts_now_ms() - s_exec_ms;
    if (s_child.first_ms == 0)
        s_child.first_ms = t;
    if (s_child.menu_ms == 0 && sys_get_id() == SYS_ID_LIST) {
        s_child.menu_ms = t;
        sys_quit();
    }
    return rc;
}

// The child: the program's main() with clocks around it; the times go to fd.
static int run_child(const char *exec_ms, const char *fd)
{
    s_exec_ms = atof(exec_ms);
    s_child.main_ms = ts_now_ms() - s_exec_ms;
    if (app_init() != 0) {
        app_free();
        return 1;
    }
    s_child.init_ms = ts_now_ms() - s_exec_ms;
    app_loop("");
    app_free();
    char line[BENCH_REPORT_MAX];
    int n = snprintf(line, sizeof line, "%.3f %.3f %.3f %.3f\n", s_child.main_ms, s_child.init_ms,
                     s_child.first_ms, s_child.menu_ms);
    return write(atoi(fd), line, (size_t)n) == n ? 0 : 1;
}

// One start of the child in dir; 0 with its times filled in.
static int run_once(const std::string &dir, start_times *out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        char exec_ms[64], fd[16];
        if (chdir(dir.c_str()) != 0)
            _exit(1);
        snprintf(fd, sizeof fd, "%d", fds[1]);
        snprintf(exec_ms, sizeof exec_ms, "%.6f", ts_now_ms());
        execl("/proc/self/exe", "bench_start", BENCH_CHILD_ARG, exec_ms, fd, (char *)nullptr);
        _exit(1);
    }
    close(fds[1]);
    char line[BENCH_REPORT_MAX] = {0};
    ssize_t got = pid > 0 ? read(fds[0], line, sizeof line - 1) : -1;
    close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return sscanf(line, "%lf %lf %lf %lf", &out->main_ms, &out->init_ms, &out->first_ms, &out->menu_ms) == 4
               ? 0 : -1;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Figures on the dummy driver go by their plain names, others get the driver's name appended.
static void print_figure(const char *name, const std::vector<double> &v, const char *what)
{
    const char *driver = getenv("SDL_VIDEODRIVER");
    int plain = strcmp(driver, BENCH_DRIVER_DEFAULT) == 0;
    printf("figure: %s%s%s = %.1f ms (median of %zu starts, %.1f-%.1f; %s, %s video)\n", name,
           plain ? "" : "_", plain ? "" : driver, median(v), v.size(), *std::min_element(v.begin(), v.end()),
           *std::max_element(v.begin(), v.end()), what, driver);
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], BENCH_CHILD_ARG) == 0)
        return run_child(argv[2], argv[3]);
    int runs = argc > 1 ? atoi(argv[1]) : BENCH_RUNS_DEFAULT;
    if (runs <= 0)
        runs = BENCH_RUNS_DEFAULT;
    TempDir work;
    char res[PATH_MAX];
    if (!realpath(ts_res_dir().c_str(), res) || symlink(res, (work / "res").c_str()) != 0) {
        fprintf(stderr, "no resource directory %s\n", ts_res_dir().c_str());
        return 1;
    }
    setenv("SDL_VIDEODRIVER", BENCH_DRIVER_DEFAULT, 0);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    std::vector<double> to_main, to_init, first, menu;
    for (int i = 0; i < runs; i++) {
        start_times t;
        if (run_once(work.path, &t) != 0 || t.menu_ms <= 0) {
            fprintf(stderr, "start %d did not reach the main menu\n", i + 1);
            return 1;
        }
        printf("start %2d: main %.1f ms, app_init done %.1f ms, first flip %.1f ms, menu shown %.1f ms\n", i + 1,
               t.main_ms, t.init_ms, t.first_ms, t.menu_ms);
        to_main.push_back(t.main_ms);
        to_init.push_back(t.init_ms);
        first.push_back(t.first_ms);
        menu.push_back(t.menu_ms);
    }
    print_figure("start_to_main", to_main, "exec, loading and linking");
    print_figure("start_app_init", to_init, "exec to the end of app_init");
    print_figure("start_first_frame", first, "exec to the first flip");
    print_figure("start_menu_frame", menu, "exec to the flip showing the main menu");
    return 0;
}
