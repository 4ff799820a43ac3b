// A system that cannot start another thread: pthread_create fails with
// EAGAIN (as at a process limit), preloaded into the program by the signal
// tests.
#include <pthread.h>

#include <cerrno>

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }
