// Under LeakSanitizer: the system's D-Bus library, which SDL's audio set-up
// loads, keeps an allocation for the life of the process on purpose. Leaks
// of ours are still reported.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}
