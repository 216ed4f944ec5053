// The fake service runs on Debian's prebuilt cpp-httplib, which ThreadSanitizer cannot see into: its worker
// threads share buffers under locks taken inside that library, and the reports are about that library alone.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:libcpp-httplib.so\n";
}
#endif
