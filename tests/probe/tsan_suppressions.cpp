// Under ThreadSanitizer: FFmpeg's own worker pools (frame and slice threads
// of the decoders, filters and scaler) hand work over through atomics in its
// uninstrumented libraries, so their memory accesses look unordered to the
// sanitizer. Accesses made inside those libraries are not checked; every
// access of ours still is.

extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libavcodec.so\n"
           "called_from_lib:libavfilter.so\n"
           "called_from_lib:libswscale.so\n"
           "called_from_lib:libavutil.so\n";
}
