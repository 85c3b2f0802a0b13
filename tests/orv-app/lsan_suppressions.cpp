// Under LeakSanitizer: the system's D-Bus library, which SDL's audio set-up
// loads, keeps an allocation for the life of the process on purpose, and the
// MediaInfo library (with its ZenLib), loaded for each report, leaves some of
// what it read of an MXF file allocated after it is unloaded. Leaks of ours
// are still reported.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libmediainfo.so\nleak:libzen.so\n";
}
