/* Loading and unloading the shared library as a client does: unloading with
 * a scanner open and a notice registration alive closes the scanner and stops
 * the monitor thread (a thread left running would crash once the code is
 * unmapped); a second load starts from a fresh state. */
#include "tavrin_dll.h"

#include <dlfcn.h>
#include <stdio.h>
#include <time.h>

static void changed(void* context) { ++*(int*)context; }

static int fail(const char* what) {
    fprintf(stderr, "failed: %s (%s)\n", what, dlerror() ? dlerror() : "");
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int notices = 0;
    Tavrin_Device_Notify notify = {changed, &notices};
    for (int round = 0; round < 2; ++round) {
        void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!lib) return fail("dlopen");
        int32_t (*power)(void) = (int32_t(*)(void))dlsym(lib, "Get_Scanner_Power_State");
        int32_t (*init)(void*) = (int32_t(*)(void*))dlsym(lib, "Init_Scanner");
        if (!power || !init) return fail("dlsym");
        if (power() != 1) return fail("power state after load is not 1");
        if (init(&notify) != 1) return fail("Init_Scanner");
        if (dlclose(lib) != 0) return fail("dlclose");
        struct timespec pause = {0, 200 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    return 0;
}
