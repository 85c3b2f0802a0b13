// The output callback runs on the platform's audio thread and must never
// touch the heap. This program replaces every form of the global
// allocation functions with ones that count, per thread, while a test has
// armed them; every other thread and every unarmed moment is left alone.
// It is a program of its own: the replacements would take the sanitizers'
// own heap checks away from any other test linked with it.

#include <algorithm>
#include <cstdlib>
#include <new>
#include <thread>
#ifdef _WIN32
#include <malloc.h> // _aligned_malloc
#endif

#include <gtest/gtest.h>

#include "orv-audio/lib/output.h"
#include "player_support.h"

namespace {

thread_local bool g_counting = false;
thread_local uint64_t g_heap_calls = 0;

void* try_allocate(std::size_t size, std::size_t alignment) noexcept
{
    if (g_counting)
        ++g_heap_calls;
    size = size == 0 ? 1 : size;
#ifdef _WIN32
    // The Windows C library has no aligned_alloc; its aligned blocks need
    // their own free, so every block here is one.
    return _aligned_malloc(size, std::max(alignment, alignof(std::max_align_t)));
#else
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
}

void* allocate(std::size_t size, std::size_t alignment)
{
    void* p = try_allocate(size, alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept
{
    if (g_counting && p != nullptr)
        ++g_heap_calls;
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

} // namespace

// clang-format off
void* operator new(std::size_t n) { return allocate(n, kPlain); }
void* operator new[](std::size_t n) { return allocate(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return try_allocate(n, kPlain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return try_allocate(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return try_allocate(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return try_allocate(n, std::size_t(a)); }

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
// clang-format on

namespace orv::audio {
namespace {

using namespace std::chrono_literals;

/// Counts the heap calls this thread makes inside `body`.
template <typename F>
uint64_t heap_calls(F&& body)
{
    g_heap_calls = 0;
    g_counting = true;
    body();
    g_counting = false;
    return g_heap_calls;
}

bool any_sound(std::span<const float> buffer)
{
    return std::ranges::any_of(buffer, [](float s) { return s != 0.0f; });
}

TEST(PlayerAllocation, TheCounterSeesAllocations)
{
    EXPECT_EQ(heap_calls([] { delete new int(3); }), 2u);
    EXPECT_EQ(heap_calls([] { delete[] new int[3]; }), 2u);
    EXPECT_EQ(heap_calls([] { delete new (std::nothrow) int(3); }), 2u);
    EXPECT_EQ(heap_calls([] { std::vector<float> v(100); }), 2u);
}

/// Pulls `buffers` device buffers into `buffer`, counting heap calls of the
/// pulls alone, and counts the buffers that carried sound.
struct Pulls {
    uint64_t heap = 0;
    int sounding = 0;
};

/// When `until_sound`, goes on past `buffers` until one buffer carried sound.
Pulls pull_counted(const test::ManualOutput& output, std::vector<float>& buffer, int buffers,
                   bool until_sound = false)
{
    Pulls pulls;
    const auto deadline = SteadyClock::now() + 10s;
    for (int i = 0; i < buffers || (until_sound && pulls.sounding == 0 && SteadyClock::now() < deadline);
         ++i) {
        pulls.heap += heap_calls([&] { output.pull(buffer); });
        pulls.sounding += any_sound(buffer) ? 1 : 0;
        if (i % 4 == 0)
            std::this_thread::sleep_for(1ms); // let the decoder keep up
    }
    return pulls;
}

TEST(PlayerAllocation, TheCallbackNeverAllocatesInAnyMode)
{
    // A 44.1 kHz file on a 48 kHz device: every frame is interpolated.
    test::PlayerRig rig({.sample_rate = 44100, .width = 2, .total_frames = 44100 * 6}, test::mono_channels(2),
                        test::mono_channels(2), OutputConfig{48000, 2});
    ASSERT_TRUE(rig.player) << rig.error;
    AudioPlayer& player = *rig.player;
    std::vector<float> buffer(512 * 2);

    player.set_playing(true);
    ASSERT_TRUE(test::pull_first_sound(rig.output, 512));
    // More than two seconds without taking the played frames: the record fills up.
    Pulls playing = pull_counted(rig.output, buffer, 240);
    EXPECT_EQ(playing.heap, 0u);
    EXPECT_GT(playing.sounding, 0);

    player.set_rate(2.5);
    Pulls fast = pull_counted(rig.output, buffer, 60);
    EXPECT_EQ(fast.heap, 0u);
    EXPECT_GT(fast.sounding, 0);
    player.set_rate(0.1);
    EXPECT_EQ(pull_counted(rig.output, buffer, 20).heap, 0u);

    player.set_playing(false);
    for (int i = 0; i < 5; ++i) {
        player.scrub(1.0 + i * 0.3, 0.04);
        Pulls scrub = pull_counted(rig.output, buffer, 20, true);
        EXPECT_EQ(scrub.heap, 0u);
        EXPECT_GE(scrub.sounding, 1);
    }

    player.set_rate(1.0);
    player.set_playing(true);
    player.set_muted(true);
    EXPECT_EQ(pull_counted(rig.output, buffer, 20).heap, 0u);
    player.set_muted(false);
    player.set_channel_solo(1, true);

    // Near the end: the ring runs dry and the read head runs on.
    player.seek(6.0 - 0.02);
    Pulls end = pull_counted(rig.output, buffer, 20, true);
    EXPECT_GE(end.sounding, 1);
    const auto deadline = SteadyClock::now() + 10s;
    while (!player.is_finished() && SteadyClock::now() < deadline)
        end.heap += pull_counted(rig.output, buffer, 1).heap;
    EXPECT_EQ(end.heap, 0u);
    EXPECT_TRUE(player.is_finished());
}

TEST(PlayerAllocation, ResumingAfterAnUnderrunDoesNotAllocate)
{
    auto shared = std::make_shared<SharedAudio>();
    shared->state = make_state(test::mono_channels(3), test::mono_channels(3));
    shared->state.playing = true;
    const OutputContext context = make_output_context(shared, 44100, 48000, 2);
    const auto feed = [&](uint64_t frames) {
        for (uint64_t k = 0; k < frames; ++k)
            shared->state.ring.push_back(AudioFrame{0.1f, 0.2f, 0.3f});
    };
    std::vector<float> buffer(1024 * 2);
    feed(50);
    EXPECT_EQ(heap_calls([&] { output_callback(context, buffer, SteadyClock::now()); }), 0u);
    EXPECT_GT(shared->state.frac, 100.0);
    feed(5000);
    EXPECT_EQ(heap_calls([&] { output_callback(context, buffer, SteadyClock::now()); }), 0u);
    EXPECT_TRUE(any_sound(buffer));
    EXPECT_LT(shared->state.frac, 1.0);
}

} // namespace
} // namespace orv::audio
