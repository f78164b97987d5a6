/* What this process holds, as the bare hosts and the window tests count it:
 * bytes in use on the heap, the resident size, the descriptors open. C as
 * well as C++, for the LV2 window's bare host. */
#pragma once

#include <dirent.h>
#include <malloc.h>
#include <stddef.h>
#include <stdio.h>
#include <unistd.h>

static inline size_t heapBytes(void) {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

static inline size_t residentBytes(void) {
    size_t pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f != NULL) {
        if (fscanf(f, "%zu %zu", &pages, &resident) != 2) {
            resident = 0;
        }
        fclose(f);
    }
    return resident * (size_t)sysconf(_SC_PAGESIZE);
}

static inline int openFiles(void) {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d != NULL) {
        while (readdir(d) != NULL) {
            ++n;
        }
        closedir(d);
    }
    return n;
}
