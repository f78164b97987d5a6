/* A host that links nothing the window uses (no cairo, fontconfig or X
 * library): C, so not even the C++ runtime. It loads the window's library as
 * suil-based hosts do, afresh for every window, and has no X connection of
 * its own, so a lost X server can only reach it through the window.
 *
 *   bare_host UI_SO cycles N   N rounds of dlopen, instantiate, idle, cleanup,
 *                              dlclose: the heap and the resident size must
 *                              stay flat
 *   bare_host UI_SO lost killed       the window open, then the X server
 *                                     (XVFB_PID, from with_xvfb.sh) killed
 *   bare_host UI_SO lost half-closed  the window open through a proxy, which
 *                                     then stops reading what it sends
 *
 * Once the server is lost the host must live on, idle must say the window has
 * gone, and cleanup must free everything.
 *
 * Exits 0 when all held, 1 with a line on stderr when not. */
#include "process_usage.h"

#include <lv2/ui/ui.h>

#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static const char* const kPluginUri = "urn:orvelle:thudmore";

struct Window {
    void* library;
    const LV2UI_Descriptor* descriptor;
    LV2UI_Handle handle;
    int (*idle)(LV2UI_Handle);
};

static void writeNothing(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format,
                         const void* buffer) {
    (void)controller, (void)port, (void)size, (void)format, (void)buffer;
}

static int fail(const char* what) {
    fprintf(stderr, "FAIL: %s\n", what);
    return 1;
}

static void pause2ms(void) {
    const struct timespec t = {0, 2000000};
    nanosleep(&t, NULL);
}

/* Loads the library and opens a window on the root window. */
static int openWindow(const char* path, struct Window* w) {
    memset(w, 0, sizeof *w);
    w->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (w->library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 0;
    }
    const LV2UI_Descriptor* (*entry)(uint32_t) = NULL;
    *(void**)&entry = dlsym(w->library, "lv2ui_descriptor");
    w->descriptor = entry != NULL ? entry(0) : NULL;
    if (w->descriptor == NULL) {
        return 0;
    }
    const LV2_Feature idleFeature = {LV2_UI__idleInterface, NULL};
    const LV2_Feature* features[] = {&idleFeature, NULL};
    LV2UI_Widget widget = NULL;
    w->handle = w->descriptor->instantiate(w->descriptor, kPluginUri, "/nonexistent/", writeNothing,
                                           NULL, &widget, features);
    const LV2UI_Idle_Interface* idle = w->descriptor->extension_data(LV2_UI__idleInterface);
    w->idle = idle != NULL ? idle->idle : NULL;
    return w->handle != NULL && widget != NULL && w->idle != NULL;
}

static void closeWindow(struct Window* w) {
    if (w->handle != NULL) {
        w->descriptor->cleanup(w->handle);
    }
    if (w->library != NULL) {
        dlclose(w->library);
    }
    memset(w, 0, sizeof *w);
}

static void portEvent(struct Window* w, uint32_t port, float value) {
    w->descriptor->port_event(w->handle, port, sizeof value, 0, &value);
}

static int cycle(const char* path, int i) {
    struct Window w;
    const int opened = openWindow(path, &w);
    if (opened) {
        portEvent(&w, 4, (float)(i % 11) / 10.0f);
        w.idle(w.handle);
    }
    closeWindow(&w);
    return opened;
}

/* A leak of the size seen (0.7 to 1.2 MB a cycle) passes these bounds within
 * a cycle or two; what stays under them over 100 cycles is the allocator's
 * own slack. */
#define kHeapBound (256u * 1024u)
#define kResidentBound (8u * 1024u * 1024u)

static int cycles(const char* path, int n) {
    /* The first rounds settle what the process keeps once: the library
     * itself, the font cache, the allocator's arenas. */
    for (int i = 0; i < 3; ++i) {
        if (!cycle(path, i)) {
            return fail("the window did not open");
        }
    }
    const size_t heap = heapBytes(), resident = residentBytes();
    for (int i = 0; i < n; ++i) {
        if (!cycle(path, i)) {
            return fail("the window did not open");
        }
    }
    const long heapGrowth = (long)heapBytes() - (long)heap;
    const long residentGrowth = (long)residentBytes() - (long)resident;
    printf("%d cycles: heap %+ld bytes, resident %+ld bytes\n", n, heapGrowth, residentGrowth);
    if (heapGrowth > (long)kHeapBound) {
        return fail("the heap grew over the cycles");
    }
    if (residentGrowth > (long)kResidentBound) {
        return fail("the resident size grew over the cycles");
    }
    return 0;
}

/* Whether the process is gone or a zombie: its socket is closed either way. */
static int dead(pid_t pid) {
    char path[64], text[512];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* f = fopen(path, "r");
    if (f == NULL) {
        return 1;
    }
    const size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    const char* state = strrchr(text, ')');
    return state == NULL || state[1] == '\0' || state[2] == 'Z' || state[2] == 'X';
}

static int killServer(pid_t server) {
    if (kill(server, SIGKILL) != 0) {
        fprintf(stderr, "kill %d: %s\n", (int)server, strerror(errno));
        return 0;
    }
    while (!dead(server)) {
        pause2ms();
    }
    return 1;
}

/* A display of ours in front of the real one, which copies both ways until it
 * is cut: then it stops taking the client's bytes, as a server or a tunnel
 * that has half gone does. The client's next write fails with EPIPE, and
 * nothing it reads first tells it so. */
struct Proxy {
    int listener, client, server;
    atomic_int cut;
    pthread_t thread;
};

static void abstractAddress(struct sockaddr_un* a, socklen_t* length, long display) {
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    const int n = snprintf(a->sun_path + 1, sizeof a->sun_path - 1, "/tmp/.X11-unix/X%ld", display);
    *length = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + (size_t)n);
}

static int copy(int from, int to) {
    char buffer[65536];
    const ssize_t n = read(from, buffer, sizeof buffer);
    return n > 0 && send(to, buffer, (size_t)n, MSG_NOSIGNAL) == n;
}

static void* relay(void* data) {
    struct Proxy* p = data;
    p->client = accept(p->listener, NULL, NULL);
    while (p->client >= 0 && !atomic_load(&p->cut)) {
        struct pollfd fds[2] = {{p->client, POLLIN, 0}, {p->server, POLLIN, 0}};
        if (poll(fds, 2, 5) < 0 || ((fds[0].revents & POLLIN) && !copy(p->client, p->server)) ||
            ((fds[1].revents & POLLIN) && !copy(p->server, p->client))) {
            break;
        }
    }
    if (p->client >= 0) {
        shutdown(p->client, SHUT_RD);
    }
    return NULL;
}

/* Listens on a display number far above those Xvfb picks, in the abstract
 * namespace, which leaves no file behind; points DISPLAY at it. */
static int startProxy(struct Proxy* p) {
    memset(p, 0, sizeof *p);
    p->client = -1;
    const char* display = getenv("DISPLAY");
    struct sockaddr_un a;
    socklen_t length;
    abstractAddress(&a, &length, display != NULL && display[0] == ':' ? atol(display + 1) : -1);
    p->server = socket(AF_UNIX, SOCK_STREAM, 0);
    p->listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(p->server, (struct sockaddr*)&a, length) != 0) {
        return 0;
    }
    for (long n = 40000 + getpid() % 20000, tries = 0; tries < 100; ++n, ++tries) {
        abstractAddress(&a, &length, n);
        if (bind(p->listener, (struct sockaddr*)&a, length) == 0) {
            char name[32];
            snprintf(name, sizeof name, ":%ld", n);
            setenv("DISPLAY", name, 1);
            return listen(p->listener, 1) == 0 && pthread_create(&p->thread, NULL, relay, p) == 0;
        }
    }
    return 0;
}

static void cutProxy(struct Proxy* p) {
    atomic_store(&p->cut, 1);
    pthread_join(p->thread, NULL);
}

static void stopProxy(struct Proxy* p) {
    close(p->client);
    close(p->server);
    close(p->listener);
}

/* The window open, then its server lost by `how`: "killed" or "half-closed". */
static int lost(const char* path, const char* how) {
    /* SIGPIPE as most hosts leave it, whatever started this program. */
    signal(SIGPIPE, SIG_DFL);
    const char* server = getenv("XVFB_PID");
    const int killed = strcmp(how, "killed") == 0;
    struct Proxy proxy;
    if (killed ? server == NULL : !startProxy(&proxy)) {
        return fail("no server to lose");
    }
    struct Window w;
    int result = 0;
    if (!openWindow(path, &w)) {
        result = fail("the window did not open");
        goto done;
    }
    for (int i = 0; i < 10; ++i) {
        if (w.idle(w.handle) != 0) {
            result = fail("idle said the window had gone while the server was there");
            goto done;
        }
        pause2ms();
    }
    if (killed) {
        if (!killServer((pid_t)atoi(server))) {
            result = 1;
            goto done;
        }
    } else {
        cutProxy(&proxy);
    }
    /* Changes to draw, written into the broken connection. */
    int gone = 0;
    for (int i = 0; i < 1000 && !gone; ++i) {
        portEvent(&w, 4, (float)(i % 10) / 10.0f);
        gone = w.idle(w.handle) != 0;
        pause2ms();
    }
    if (!gone) {
        result = fail("idle never said the window had gone");
    } else {
        portEvent(&w, 5, 0.0f);
        if (w.idle(w.handle) == 0) {
            result = fail("idle took the window back");
        }
    }
done:
    closeWindow(&w);
    if (!killed) {
        stopProxy(&proxy);
    }
    if (result == 0) {
        printf("the host lives on\n");
    }
    return result;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[2], "cycles") == 0) {
        return cycles(argv[1], atoi(argv[3]));
    }
    if (argc == 4 && strcmp(argv[2], "lost") == 0 &&
        (strcmp(argv[3], "killed") == 0 || strcmp(argv[3], "half-closed") == 0)) {
        return lost(argv[1], argv[3]);
    }
    fputs("usage: bare_host UI_SO cycles N | bare_host UI_SO lost killed|half-closed\n", stderr);
    return 2;
}
