// Linked into the modules of a portable wheel only (KESTO_PORTABLE), so that they load on
// glibc 2.28 although they are built on a newer glibc. The linker sends each symbol that
// glibc versioned anew after 2.28 (listed in CMakeLists.txt) to the wrapper here, which
// calls the version that glibc 2.28 already has. The newer math versions only dropped the
// old error-reporting wrapper around the same functions: the values are the same.
#include <sys/random.h>
#include <sys/stat.h>

#include <cstdint>
#include <pthread.h>

// __wrap_NAME calls NAME@VERSION.
#define KESTO_OLD_VERSION(result, name, version, params, args)                         \
    extern "C" result kesto_old_##name params;                                          \
    __asm__(".symver kesto_old_" #name ", " #name "@" version);                         \
    extern "C" __attribute__((visibility("hidden"))) result __wrap_##name params {      \
        return kesto_old_##name args;                                                   \
    }

KESTO_OLD_VERSION(double, exp, "GLIBC_2.2.5", (double x), (x))
KESTO_OLD_VERSION(double, exp2, "GLIBC_2.2.5", (double x), (x))
KESTO_OLD_VERSION(double, log, "GLIBC_2.2.5", (double x), (x))
KESTO_OLD_VERSION(double, log2, "GLIBC_2.2.5", (double x), (x))
KESTO_OLD_VERSION(double, pow, "GLIBC_2.2.5", (double x, double y), (x, y))
KESTO_OLD_VERSION(double, hypot, "GLIBC_2.2.5", (double x, double y), (x, y))
// glibc 2.34 moved the thread functions from libpthread into libc under a new version.
KESTO_OLD_VERSION(int, pthread_once, "GLIBC_2.2.5", (pthread_once_t * once, void (*init)()), (once, init))
KESTO_OLD_VERSION(int, pthread_key_create, "GLIBC_2.2.5", (pthread_key_t * key, void (*destroy)(void*)),
                  (key, destroy))
KESTO_OLD_VERSION(int, __pthread_key_create, "GLIBC_2.2.5", (pthread_key_t * key, void (*destroy)(void*)),
                  (key, destroy))
KESTO_OLD_VERSION(int, pthread_key_delete, "GLIBC_2.2.5", (pthread_key_t key), (key))
KESTO_OLD_VERSION(void*, pthread_getspecific, "GLIBC_2.2.5", (pthread_key_t key), (key))
KESTO_OLD_VERSION(int, pthread_setspecific, "GLIBC_2.2.5", (pthread_key_t key, const void* value), (key, value))
KESTO_OLD_VERSION(int, pthread_mutex_trylock, "GLIBC_2.2.5", (pthread_mutex_t * mutex), (mutex))

// Before 2.33, fstat64 was an inline call of __fxstat64 with the structure's version (1 on x86-64).
KESTO_OLD_VERSION(int, __fxstat64, "GLIBC_2.2.5", (int layout, int fd, struct stat64* status), (layout, fd, status))
extern "C" __attribute__((visibility("hidden"))) int __wrap_fstat64(int fd, struct stat64* status) {
    return __wrap___fxstat64(1, fd, status);
}

// arc4random (2.36) seeds std::random_device: the kernel's generator gives the same.
extern "C" __attribute__((visibility("hidden"))) std::uint32_t __wrap_arc4random() {
    std::uint32_t value = 0;
    while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    }
    return value;
}

// The C++ runtime skips atomic reference counts when glibc (2.32 on) says the process has
// one thread; without that flag it always counts atomically, which is always correct.
extern "C" {
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;
}
