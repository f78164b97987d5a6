/* The C library calls whose default version is newer than the oldest glibc the
 * Linux files support (2.31), bound to their older versions. The link wraps
 * each name (--wrap, see CMakeLists.txt), so the calls made inside the static
 * C++ runtime land here too. A newer glibc keeps every older version. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <sys/random.h>
#include <sys/stat.h>

#define OLD(name, version) __asm__(".symver old_" #name ", " #name "@" version)

/* Moved from libpthread in 2.32 (the link names libpthread.so.0 for older
 * systems, where it still lives there). */
int old_pthread_sigmask(int how, const sigset_t* set, sigset_t* previous);
OLD(pthread_sigmask, "GLIBC_2.2.5");
int __wrap_pthread_sigmask(int how, const sigset_t* set, sigset_t* previous) {
    return old_pthread_sigmask(how, set, previous);
}

/* Moved from libpthread in 2.34: the threads and locks of the static C++
 * runtime (std::thread among them). */
int old_pthread_once(pthread_once_t* once, void (*run)(void));
int old___pthread_key_create(pthread_key_t* key, void (*destroy)(void*));
int old_pthread_key_create(pthread_key_t* key, void (*destroy)(void*));
int old_pthread_key_delete(pthread_key_t key);
void* old_pthread_getspecific(pthread_key_t key);
int old_pthread_setspecific(pthread_key_t key, const void* value);
int old_pthread_rwlock_rdlock(pthread_rwlock_t* lock);
int old_pthread_rwlock_wrlock(pthread_rwlock_t* lock);
int old_pthread_rwlock_unlock(pthread_rwlock_t* lock);
int old_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*run)(void*),
                       void* arg);
int old_pthread_join(pthread_t thread, void** result);
int old_pthread_detach(pthread_t thread);
OLD(pthread_once, "GLIBC_2.2.5");
OLD(__pthread_key_create, "GLIBC_2.2.5");
OLD(pthread_key_create, "GLIBC_2.2.5");
OLD(pthread_key_delete, "GLIBC_2.2.5");
OLD(pthread_getspecific, "GLIBC_2.2.5");
OLD(pthread_setspecific, "GLIBC_2.2.5");
OLD(pthread_rwlock_rdlock, "GLIBC_2.2.5");
OLD(pthread_rwlock_wrlock, "GLIBC_2.2.5");
OLD(pthread_rwlock_unlock, "GLIBC_2.2.5");
OLD(pthread_create, "GLIBC_2.2.5");
OLD(pthread_join, "GLIBC_2.2.5");
OLD(pthread_detach, "GLIBC_2.2.5");
int __wrap_pthread_once(pthread_once_t* once, void (*run)(void)) {
    return old_pthread_once(once, run);
}
int __wrap___pthread_key_create(pthread_key_t* key, void (*destroy)(void*)) {
    return old___pthread_key_create(key, destroy);
}
int __wrap_pthread_key_create(pthread_key_t* key, void (*destroy)(void*)) {
    return old_pthread_key_create(key, destroy);
}
int __wrap_pthread_key_delete(pthread_key_t key) {
    return old_pthread_key_delete(key);
}
void* __wrap_pthread_getspecific(pthread_key_t key) {
    return old_pthread_getspecific(key);
}
int __wrap_pthread_setspecific(pthread_key_t key, const void* value) {
    return old_pthread_setspecific(key, value);
}
int __wrap_pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    return old_pthread_rwlock_rdlock(lock);
}
int __wrap_pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    return old_pthread_rwlock_wrlock(lock);
}
int __wrap_pthread_rwlock_unlock(pthread_rwlock_t* lock) {
    return old_pthread_rwlock_unlock(lock);
}
int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*run)(void*),
                          void* arg) {
    return old_pthread_create(thread, attr, run, arg);
}
int __wrap_pthread_join(pthread_t thread, void** result) {
    return old_pthread_join(thread, result);
}
int __wrap_pthread_detach(pthread_t thread) {
    return old_pthread_detach(thread);
}

/* Since 2.32 the C++ runtime skips atomic reference counts while the process
 * has one thread. Always counting atomically is right everywhere. */
char __wrap___libc_single_threaded = 0;

/* 2.36's; std::random_device comes with the C++ runtime's objects, and our
 * code never draws from it. getrandom is 2.25's. */
uint32_t __wrap_arc4random(void) {
    uint32_t value = 0;
    while (getrandom(&value, sizeof value, 0) != (ssize_t)sizeof value) {
    }
    return value;
}

/* 2.35's; libgcc's unwinder asks it for the frame table of the code a C++
 * exception passes through, and without it would find none. The same answer
 * from dl_iterate_phdr: the object holding the address, its frame table's
 * header (only what the unwinder reads on x86-64). */
struct object_search {
    uintptr_t pc;
    struct dl_find_object* result;
};

static int search_object(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct object_search* search = data;
    uintptr_t start = UINTPTR_MAX, end = 0;
    uintptr_t frames = 0;
    int holds = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
        const uintptr_t from = info->dlpi_addr + segment->p_vaddr;
        if (segment->p_type == PT_LOAD) {
            holds |= search->pc >= from && search->pc < from + segment->p_memsz;
            start = from < start ? from : start;
            end = from + segment->p_memsz > end ? from + segment->p_memsz : end;
        } else if (segment->p_type == PT_GNU_EH_FRAME) {
            frames = from;
        }
    }
    if (!holds) {
        return 0;
    }
    search->result->dlfo_flags = 0;
    search->result->dlfo_map_start = (void*)start;
    search->result->dlfo_map_end = (void*)end;
    search->result->dlfo_link_map = NULL;
    search->result->dlfo_eh_frame = (void*)frames;
    return 1;
}

int __wrap__dl_find_object(void* pc, struct dl_find_object* result) {
    struct object_search search = {(uintptr_t)pc, result};
    return dl_iterate_phdr(search_object, &search) ? 0 : -1;
}

/* Moved from libdl in 2.34 (the link names libdl.so.2). */
void* old_dlopen(const char* file, int mode);
void* old_dlsym(void* handle, const char* name);
int old_dlclose(void* handle);
char* old_dlerror(void);
OLD(dlopen, "GLIBC_2.2.5");
OLD(dlsym, "GLIBC_2.2.5");
OLD(dlclose, "GLIBC_2.2.5");
OLD(dlerror, "GLIBC_2.2.5");
void* __wrap_dlopen(const char* file, int mode) {
    return old_dlopen(file, mode);
}
void* __wrap_dlsym(void* handle, const char* name) {
    return old_dlsym(handle, name);
}
int __wrap_dlclose(void* handle) {
    return old_dlclose(handle);
}
char* __wrap_dlerror(void) {
    return old_dlerror();
}

/* stat and its kin are functions of their own since 2.33; before, the headers
 * made them calls of __xstat and its kin with the layout's version, 1. */
int __xstat(int layout, const char* path, struct stat* st);
int __lxstat(int layout, const char* path, struct stat* st);
int __fxstat(int layout, int fd, struct stat* st);
int __wrap_stat(const char* path, struct stat* st) {
    return __xstat(1, path, st);
}
int __wrap_lstat(const char* path, struct stat* st) {
    return __lxstat(1, path, st);
}
int __wrap_fstat(int fd, struct stat* st) {
    return __fxstat(1, fd, st);
}
