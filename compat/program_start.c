/* A program's start on any glibc since 2.2.5. The start code of glibc 2.34 and
 * later calls __libc_start_main@GLIBC_2.34, which leaves the program's
 * constructors to the C library; the older entry runs those the start code
 * hands it, so this hands it a function that runs them. A newer glibc given
 * that function runs it in place of its own. */
#include <stddef.h>

typedef int Main(int, char**, char**);
typedef void Init(int, char**, char**);

int old___libc_start_main(Main* main, int argc, char** argv, Init* init, void (*fini)(void),
                          void (*rtld_fini)(void), void* stack_end);
__asm__(".symver old___libc_start_main, __libc_start_main@GLIBC_2.2.5");

/* Bounds the linker gives every executable; _init is the start files'. */
extern Init* const __init_array_start[] __attribute__((visibility("hidden")));
extern Init* const __init_array_end[] __attribute__((visibility("hidden")));
void _init(void);

static void run_constructors(int argc, char** argv, char** env) {
    _init();
    const size_t count = (size_t)(__init_array_end - __init_array_start);
    for (size_t i = 0; i < count; ++i) {
        __init_array_start[i](argc, argv, env);
    }
}

int __wrap___libc_start_main(Main* main, int argc, char** argv, Init* init, void (*fini)(void),
                             void (*rtld_fini)(void), void* stack_end) {
    (void)init;
    (void)fini;
    /* The program's destructors are the dynamic loader's (rtld_fini). */
    return old___libc_start_main(main, argc, argv, run_constructors, NULL, rtld_fini, stack_end);
}
