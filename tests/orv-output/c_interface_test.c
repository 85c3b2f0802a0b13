/* Calls every function of both output libraries from C, and checks the record
 * layouts that other builds rely on.
 *
 * Run without arguments against the shipped libraries (no card driver: no
 * devices), or with the argument "simulated" when the loader finds the test
 * builds first (LD_LIBRARY_PATH), which proves that a program linked against
 * the shipped libraries runs unchanged on the simulated cards. Exits 0 when
 * every check passes. */
#include "orv_aja/orv_aja.h"
#include "orv_decklink/orv_decklink.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Counts failed checks over the whole run. CHECK only ever raises it, and main turns a nonzero
   total into the exit status. */
static int failures = 0;

/* A failed check prints its place and source text, then lets the run go on, so one run reports
   every mismatch. Code that needs a checked result must therefore test it again itself, as the
   NULL tests after the open calls do. The condition is evaluated exactly once, which matters
   because many checks make the library call inside it. The do/while wrapper makes the macro a
   single statement that takes a semicolon. */
#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                         \
            ++failures;                                                                                      \
        }                                                                                                    \
    } while (0)

/* Because CHECK stringizes its argument, a failure names the record and field, for example
   "offsetof(AncItem, did) == (0)". */
#define LAYOUT(type, field, offset) CHECK(offsetof(type, field) == (offset))

/* Compares size, alignment and field offsets with literal numbers, so a reordered, resized or
   inserted field shows up here even though this program itself would still compile. The numbers
   assume eight-byte pointers: in AncItem the payload pointer starts at 8 and the next field at 16.
   A deliberate layout change has to be made here and in each build that relies on the old numbers. */
static void check_layouts(void)
{
    /* Size and alignment are checked besides the offsets because tail padding decides the stride
       of an array of records, and no field offset reveals it. */
    CHECK(sizeof(AncItem) == 24 && _Alignof(AncItem) == 8);
    LAYOUT(AncItem, did, 0);
    LAYOUT(AncItem, sdid, 1);
    LAYOUT(AncItem, line, 4);
    LAYOUT(AncItem, payload, 8);
    LAYOUT(AncItem, payload_len, 16);

    CHECK(sizeof(TimecodeArg) == 8 && _Alignof(TimecodeArg) == 4);
    LAYOUT(TimecodeArg, hours, 0);
    LAYOUT(TimecodeArg, minutes, 1);
    LAYOUT(TimecodeArg, seconds, 2);
    LAYOUT(TimecodeArg, frames, 3);
    LAYOUT(TimecodeArg, flags, 4);

    /* The text fields are told apart by offset alone: display_name spans 16 to 80, so 64 bytes,
       while serial_text spans 208 to 240, so 32. Changing one text length moves every field after
       it. */
    CHECK(sizeof(AjaDeviceInfo) == 328 && _Alignof(AjaDeviceInfo) == 8);
    LAYOUT(AjaDeviceInfo, index, 0);
    LAYOUT(AjaDeviceInfo, device_id, 4);
    LAYOUT(AjaDeviceInfo, serial_number, 8);
    LAYOUT(AjaDeviceInfo, display_name, 16);
    LAYOUT(AjaDeviceInfo, model_name, 80);
    LAYOUT(AjaDeviceInfo, device_id_name, 144);
    LAYOUT(AjaDeviceInfo, serial_text, 208);
    LAYOUT(AjaDeviceInfo, driver_version, 240);
    LAYOUT(AjaDeviceInfo, has_custom_anc_inserter, 304);
    LAYOUT(AjaDeviceInfo, bool_capability_46, 305);
    LAYOUT(AjaDeviceInfo, has_yuv10_frame_buffers, 306);
    LAYOUT(AjaDeviceInfo, bool_capability_109, 307);
    LAYOUT(AjaDeviceInfo, audio_systems, 308);
    LAYOUT(AjaDeviceInfo, max_audio_channels, 310);
    LAYOUT(AjaDeviceInfo, video_outputs, 312);
    LAYOUT(AjaDeviceInfo, video_inputs, 314);
    LAYOUT(AjaDeviceInfo, hdmi_outputs, 316);
    LAYOUT(AjaDeviceInfo, frame_stores, 318);
    LAYOUT(AjaDeviceInfo, video_format_count, 320);

    CHECK(sizeof(AjaFormatInfo) == 72 && _Alignof(AjaFormatInfo) == 4);
    LAYOUT(AjaFormatInfo, format_id, 0);
    LAYOUT(AjaFormatInfo, width, 4);
    LAYOUT(AjaFormatInfo, height, 8);
    LAYOUT(AjaFormatInfo, rate_numerator, 12);
    LAYOUT(AjaFormatInfo, rate_denominator, 16);
    LAYOUT(AjaFormatInfo, progressive_picture, 20);
    LAYOUT(AjaFormatInfo, progressive_transport, 21);
    LAYOUT(AjaFormatInfo, psf, 22);
    /* The name follows the one-byte flags directly at the odd offset 23, with no padding. Another
       flag placed before it would shift it. */
    LAYOUT(AjaFormatInfo, name, 23);

    CHECK(sizeof(DlDeviceInfo) == 312 && _Alignof(DlDeviceInfo) == 8);
    LAYOUT(DlDeviceInfo, display_name, 0);
    LAYOUT(DlDeviceInfo, model_name, 128);
    LAYOUT(DlDeviceInfo, persistent_id, 256);
    LAYOUT(DlDeviceInfo, topological_id, 264);
    LAYOUT(DlDeviceInfo, supports_playback, 272);
    LAYOUT(DlDeviceInfo, supports_capture, 276);
    LAYOUT(DlDeviceInfo, max_audio_channels, 280);
    LAYOUT(DlDeviceInfo, vanc_requires_10bit_yuv, 288);
    LAYOUT(DlDeviceInfo, supports_input_format_detection, 292);
    LAYOUT(DlDeviceInfo, output_connections, 296);
    LAYOUT(DlDeviceInfo, input_connections, 304);

    CHECK(sizeof(DlModeInfo) == 112 && _Alignof(DlModeInfo) == 8);
    LAYOUT(DlModeInfo, code, 0);
    LAYOUT(DlModeInfo, name, 4);
    LAYOUT(DlModeInfo, width, 68);
    LAYOUT(DlModeInfo, height, 72);
    /* Offset 80 is a multiple of eight, although height begins at 72. The gap keeps the record's
       eight-byte alignment for this field. */
    LAYOUT(DlModeInfo, frame_duration, 80);
    LAYOUT(DlModeInfo, time_scale, 88);
    LAYOUT(DlModeInfo, field_dominance, 96);
    LAYOUT(DlModeInfo, flags, 100);
    LAYOUT(DlModeInfo, v210_supported, 104);
    LAYOUT(DlModeInfo, yuv8_supported, 108);

    CHECK(sizeof(DlInputFrame) == 104 && _Alignof(DlInputFrame) == 8);
    LAYOUT(DlInputFrame, mode, 0);
    LAYOUT(DlInputFrame, no_signal, 4);
    LAYOUT(DlInputFrame, stream_time, 8);
    LAYOUT(DlInputFrame, duration, 16);
    LAYOUT(DlInputFrame, time_scale, 24);
    LAYOUT(DlInputFrame, width, 32);
    LAYOUT(DlInputFrame, height, 36);
    LAYOUT(DlInputFrame, row_bytes, 40);
    LAYOUT(DlInputFrame, video, 48);
    LAYOUT(DlInputFrame, audio, 56);
    LAYOUT(DlInputFrame, audio_frames, 64);
    LAYOUT(DlInputFrame, audio_channels, 68);
    LAYOUT(DlInputFrame, has_timecode, 72);
    /* The four time fields and the flags keep the same relative spacing as in TimecodeArg: 76 to
       79 and then 80 here, 0 to 3 and then 4 there. */
    LAYOUT(DlInputFrame, hours, 76);
    LAYOUT(DlInputFrame, minutes, 77);
    LAYOUT(DlInputFrame, seconds, 78);
    LAYOUT(DlInputFrame, frames, 79);
    LAYOUT(DlInputFrame, timecode_flags, 80);
    LAYOUT(DlInputFrame, anc, 88);
    LAYOUT(DlInputFrame, anc_count, 96);
}

/* Every function given a null handle does nothing and says so. */
static void check_null_handles(void)
{
    /* These start values are ones a wrong result would disturb or leave behind: position must
       still be -1.0 after the failed call, while the two sevens must be overwritten with zero. */
    double position = -1.0;
    uint32_t frames = 7, samples = 7;
    CHECK(orv_aja_output_row_bytes(NULL) == 0);
    CHECK(orv_aja_output_stage(NULL, NULL, 0, 0, NULL, 0, NULL) == -1);
    CHECK(orv_aja_output_audio(NULL, NULL, 0) == -1);
    CHECK(orv_aja_output_start(NULL) == -1);
    orv_aja_output_stop(NULL);
    CHECK(orv_aja_output_stream_time(NULL, &position) == -1 && position == -1.0);
    /* This call returns nothing, so its zeroed outputs are the only sign that there is no output
       to report on. */
    orv_aja_output_buffered(NULL, &frames, &samples);
    CHECK(frames == 0 && samples == 0);
    orv_aja_output_close(NULL);

    CHECK(orv_dl_output_row_bytes(NULL) == 0);
    CHECK(orv_dl_output_schedule(NULL, NULL, 0, 0, 0, NULL, 0, NULL) == -1);
    CHECK(orv_dl_output_display_sync(NULL, NULL, 0, NULL, 0, NULL) == -1);
    CHECK(orv_dl_output_schedule_audio(NULL, NULL, 0, 0) == -1);
    CHECK(orv_dl_output_begin_preroll(NULL) == -1);
    CHECK(orv_dl_output_end_preroll(NULL) == -1);
    CHECK(orv_dl_output_start(NULL, 0) == -1);
    CHECK(orv_dl_output_stop(NULL) == -1);
    CHECK(orv_dl_output_stream_time(NULL, &position) == -1);
    CHECK(orv_dl_output_buffered(NULL, &frames, &samples) == -1);
    orv_dl_output_close(NULL);
    orv_dl_input_close(NULL);
}

/* No card driver: no cards, version texts that pose as no vendor's. */
static void check_shipped(void)
{
    char text[128];
    char err[256];
    AjaDeviceInfo info;
    AjaFormatInfo format;
    DlDeviceInfo dl_info;
    DlModeInfo mode;
    /* Filling the buffer with nonzero bytes means that strlen below finds an end only if the
       library wrote the terminator itself. */
    memset(text, 'x', sizeof text);
    CHECK(orv_aja_sdk_version(text, (int32_t)sizeof text) > 0 && strlen(text) > 0);
    /* The SDK's own text reads "v" and version numbers; ours must not. */
    CHECK(!(text[0] == 'v' && text[1] >= '0' && text[1] <= '9'));
    CHECK(strstr(text, "without") != NULL);
    CHECK(orv_aja_device_count() == 0);
    CHECK(orv_aja_device_info(0, &info) == -1);
    CHECK(orv_aja_formats(0, &format, 1) == -1);
    memset(err, 0, sizeof err);
    /* A failed open must give both NULL and a reason in err. The buffer is cleared before each
       such call, so a message left by an earlier open cannot satisfy the comparison. */
    CHECK(orv_aja_output_open(0, 1, 0, 0, NULL, NULL, err, (int32_t)sizeof err) == NULL);
    CHECK(strcmp(err, "AJA device not found") == 0);

    /* Here the result is 0 with an empty string, unlike the AJA call above, which returns a
       positive value and a text. The buffer still holds that AJA text, so the empty string proves
       that this call wrote to it. */
    CHECK(orv_dl_api_version(text, (int32_t)sizeof text) == 0 && text[0] == '\0');
    CHECK(orv_dl_enumerate(&dl_info, 1) == 0);
    CHECK(orv_dl_modes(0, 1, &mode, 1) == 0);
    memset(err, 0, sizeof err);
    CHECK(orv_dl_output_open(0, 0x48693539u, 0, 0, NULL, NULL, err, (int32_t)sizeof err) == NULL);
    CHECK(strcmp(err, "DeckLink device not found") == 0);
    memset(err, 0, sizeof err);
    CHECK(orv_dl_input_open(0, 0x48693539u, 0, 0, NULL, NULL, NULL, err, (int32_t)sizeof err) == NULL);
    CHECK(strcmp(err, "DeckLink device not found") == 0);
}

/* The simulated run passes its address as the user pointer to both outputs, so the total covers
   both. Static storage keeps the address valid for the whole program. */
static uint64_t completions = 0;

static void count_completion(void* user, uint64_t token, uint32_t status)
{
    (void)token;
    (void)status;
    /* The user pointer must be the uint64_t address given at open; any other type would be misread
       here. */
    ++*(uint64_t*)user;
}

static void on_input_frame(void* user, const DlInputFrame* frame)
{
    (void)user;
    (void)frame;
}

static void on_format_change(void* user, uint32_t mode)
{
    (void)user;
    (void)mode;
}

/* One full pass of every function on the simulated cards. */
static void check_simulated(void)
{
    char text[128];
    char err[256];
    AjaDeviceInfo info;
    AjaFormatInfo formats[64];
    DlDeviceInfo dl_info[4];
    DlModeInfo modes[64];
    int32_t count, i, rb;
    /* Holds the larger of the two audio lengths used below: 1602 sample frames of two channels,
       3204 values. */
    int32_t samples[1602 * 2];
    double position = -1.0;
    uint32_t frames = 0, buffered = 0;
    AncItem item;
    TimecodeArg tc = {1, 0, 0, 0, ORV_TIMECODE_DROP_FRAME};
    const uint8_t payload[3] = {0x96, 0x69, 0x03};
    AjaOutput* aja;
    orv_dl_output* dl;
    orv_dl_input* in;

    memset(samples, 0, sizeof samples);
    item.did = 0x61;
    item.sdid = 0x01;
    item.line = 0;
    /* The item stores only the address of the local array, which stays alive until the function
       returns and so outlasts both outputs that are handed the item. */
    item.payload = payload;
    item.payload_len = sizeof payload;

    /* With room for 4 bytes the text is cut to three characters and a terminator, yet the result
       is the full length, 27. A caller can compare the result with its capacity to detect
       truncation. */
    CHECK(orv_aja_sdk_version(text, 4) == (int32_t)strlen("simulated card (test build)") &&
          strlen(text) == 3);
    CHECK(orv_aja_device_count() == 2);
    CHECK(orv_aja_device_info(0, &info) == 0 && info.index == 0 && info.has_yuv10_frame_buffers == 1);
    CHECK(orv_aja_device_info(-1, &info) == -1 && orv_aja_device_info(0, NULL) == -1);
    /* A NULL array with capacity 0 asks only for the count. The second call then has to fill the
       array and return the same number. */
    count = orv_aja_formats(0, NULL, 0);
    CHECK(count > 0 && count <= 64 && orv_aja_formats(0, formats, 64) == count);
    for (i = 0; i < count; ++i) {
        CHECK(formats[i].rate_numerator > 0 && formats[i].rate_denominator > 0);
        /* Strictly rising ids also rule out duplicates. The i == 0 test comes first so that
           formats[-1] is never read. */
        CHECK(i == 0 || formats[i - 1].format_id < formats[i].format_id);
    }

    memset(err, 0, sizeof err);
    aja = orv_aja_output_open(0, (uint32_t)formats[1].format_id, ORV_OUTPUT_FLAG_ANC | ORV_OUTPUT_FLAG_RP188,
                              2, count_completion, &completions, err, (int32_t)sizeof err);
    CHECK(aja != NULL);
    if (aja != NULL) {
        rb = orv_aja_output_row_bytes(aja);
        /* Integer division rounds the width up to whole groups of 48 pixels, each taking 128
           bytes. A width of 1920 gives 1967 / 48 = 40 groups and 5120 bytes; 1280 gives 27 groups
           and 3456 bytes. */
        CHECK(rb == (formats[1].width + 47) / 48 * 128);
        /* The order of calls is part of the test: audio is refused with -2, distinct from the -1
           for a null handle, until a frame has been staged. The same call succeeds two lines down
           and returns the number of sample frames taken. */
        CHECK(orv_aja_output_audio(aja, samples, 1601) == -2); /* nothing staged */
        CHECK(orv_aja_output_stage(aja, NULL, 0, 0, &item, 1, &tc) == 0);
        CHECK(orv_aja_output_audio(aja, samples, 1601) == 1601);
        CHECK(orv_aja_output_stream_time(aja, &position) == -1); /* not running */
        CHECK(orv_aja_output_start(aja) == 0);
        CHECK(orv_aja_output_stream_time(aja, &position) == 0 && position >= 0.0);
        orv_aja_output_buffered(aja, &frames, &buffered);
        /* One frame was staged and the output is already running, so it may or may not still be
           queued; both 0 and 1 are accepted. */
        CHECK(frames <= 1);
        orv_aja_output_stop(aja);
        orv_aja_output_close(aja);
    }

    CHECK(orv_dl_api_version(text, (int32_t)sizeof text) == 1 && strlen(text) > 0);
    /* Both forms return the number of cards, not the capacity: 2 even when there is room for 4. */
    CHECK(orv_dl_enumerate(NULL, 0) == 2 && orv_dl_enumerate(dl_info, 4) == 2);
    CHECK(dl_info[0].supports_playback == 1 && dl_info[1].persistent_id == -1);
    count = orv_dl_modes(0, 1, modes, 64);
    CHECK(count > 0 && count <= 64);
    /* The second argument picks the direction: 1 lists output modes, as in the call above, and 0
       lists input modes. */
    CHECK(orv_dl_modes(0, 0, NULL, 0) > 0 && orv_dl_modes(1, 0, NULL, 0) == 0); /* device 1 has no input */

    memset(err, 0, sizeof err);
    dl = orv_dl_output_open(0, 0x48693539u /* Hi59 */, ORV_OUTPUT_FLAG_ANC | ORV_OUTPUT_FLAG_RP188, 2,
                            count_completion, &completions, err, (int32_t)sizeof err);
    CHECK(dl != NULL);
    if (dl != NULL) {
        CHECK(orv_dl_output_row_bytes(dl) == 5120);
        CHECK(orv_dl_output_display_sync(dl, NULL, 0, NULL, 0, NULL) == 0);
        /* Video and audio are queued between begin and end of preroll, and playback starts only
           afterwards. */
        CHECK(orv_dl_output_begin_preroll(dl) == 0);
        CHECK(orv_dl_output_schedule(dl, NULL, 0, 0, 0, &item, 1, &tc) == 0);
        CHECK(orv_dl_output_schedule_audio(dl, samples, 1602, 0) == 1602);
        CHECK(orv_dl_output_end_preroll(dl) == 0);
        /* Nothing has played yet, so the counts are exact: the one frame and all 1602 sample
           frames. After the start they could only be bounded, as in the AJA pass. */
        CHECK(orv_dl_output_buffered(dl, &frames, &buffered) == 0 && frames == 1 && buffered == 1602);
        CHECK(orv_dl_output_start(dl, 0) == 0);
        CHECK(orv_dl_output_stream_time(dl, &position) == 0 && position >= 0.0);
        CHECK(orv_dl_output_stop(dl) == 0);
        orv_dl_output_close(dl);
    }

    memset(err, 0, sizeof err);
    in = orv_dl_input_open(0, 0x48693539u, 1, 2, on_input_frame, on_format_change, NULL, err,
                           (int32_t)sizeof err);
    CHECK(in != NULL);
    /* Needs no NULL test, since closing a null input is allowed, as check_null_handles exercises. */
    orv_dl_input_close(in);
}

/* Layouts and null handles are checked in both modes because they do not depend on which libraries
   the loader found. The argument only selects the expectations: "simulated" without the test
   builds loaded, or the reverse, makes checks fail. */
int main(int argc, char** argv)
{
    check_layouts();
    check_null_handles();
    if (argc > 1 && strcmp(argv[1], "simulated") == 0) {
        check_simulated();
    } else {
        check_shipped();
    }
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
