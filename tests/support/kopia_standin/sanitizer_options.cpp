// A run of the stand-in is a short-lived process; the leak check at its exit took about half of each run's time
// in the sanitizer build. Its own tests pass the test's ASAN_OPTIONS on, which turn the check back on there.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif
