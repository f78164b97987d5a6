// The unwinder inside a module linked as the plug-ins are finds the module's
// own frames: without the frame lookup the newer C library gives it (replaced
// there by one that runs on older ones), a throw ends the host.
#include <dlfcn.h>

#include <gtest/gtest.h>

TEST(ModuleUnwind, ExceptionCaughtInsideTheModule) {
    void* module = dlopen(THUDMORE_UNWIND_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto caught = reinterpret_cast<int (*)(int)>(dlsym(module, "unwind_caught"));
    ASSERT_NE(caught, nullptr);
    for (int depth : {0, 1, 5}) {
        EXPECT_EQ(caught(depth), depth);
    }
    dlclose(module);
}
